#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Runs the independent readers on files the tests write.
namespace oracle {

bool haveTool(const char *name);
// Output of a command line run through the shell; exitCode gets the exit status.
std::string run(const std::string &command, int *exitCode = nullptr);
std::string quote(const QString &path);

struct Pgm
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> samples;
};
// `dcraw -D -4 -c`: the raw samples of the active area.
bool dcrawRaw(const QString &path, Pgm &out);
// `exiftool -validate -warning -error`: the text it prints (a clean file gives only "Validate : OK").
std::string exiftoolValidate(const QString &path);
// True when exiftool's validation reports nothing but that it skipped decoding large arrays
// (the profile tables), which is a note about exiftool itself, not about the file.
bool validatesClean(const QString &path);
// One tag value printed by `exiftool -s3 -n -TAG`.
std::string exiftoolTag(const QString &path, const std::string &tag, const std::string &extra = "");

// Several tags at once (`exiftool -j -n`), each value as exiftool prints it (arrays joined by spaces).
std::map<std::string, std::string> exiftoolTags(const QString &path, const std::vector<std::string> &tags,
                                                const std::string &extra = "");

} // namespace oracle
