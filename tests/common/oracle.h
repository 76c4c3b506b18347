#pragma once

// The independent readers the tests check our files with (dcraw for raw samples, exiftool for
// tags) and our own test tools (rawfixture, rawdump), each run as a program of its own.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// The folder of rawfixture and rawdump.
QString toolsDir();

// True when the program is on the PATH.
bool haveTool(const char *name);

// Runs one of the test tools; its standard output and error together. status gets the exit code,
// -1 when it crashed or did not finish.
QByteArray runTool(const QString &tool, const QStringList &args, int *status = nullptr);

// A frame of 16-bit samples, row-major.
struct Pgm
{
    int width = 0, height = 0;
    std::vector<uint16_t> samples;
    uint16_t at(int r, int c) const { return samples[size_t(r) * size_t(width) + size_t(c)]; }
    bool empty() const { return samples.empty(); }
};

// A 16-bit binary PGM, as dcraw -4 and rawdump --pgm write it; empty when it is not one or is short.
Pgm readPgm(const QByteArray &bytes);

// One frame of a raw or DNG file as dcraw reads it (-D -4 -t 0): the raw samples, unscaled and
// never turned; of a DNG, its active area. Empty when dcraw fails.
Pgm dcrawFrame(const QString &file, int frame = 0);

// One whole frame as our reader decodes it (rawdump --pgm). Empty when the reader fails.
Pgm rawdumpFrame(const QString &file, int frame);

// Where a written frame lies in its source frame, and the black taken off each sample, by the
// row and column parity of its place in the source.
struct Placement
{
    int top = 0, left = 0;
    int black[2][2] = {{0, 0}, {0, 0}};
};

// Every sample of written equals the source's at its place, less the black (at least 0). Fails
// when either frame is empty or written does not fit in the source there.
::testing::AssertionResult samplesMatch(const Pgm &written, const Pgm &source, const Placement &at = {});

// The tags of one file as one exiftool -j -n call printed them.
class Tags
{
public:
    Tags() = default;
    explicit Tags(QJsonObject object) : object(std::move(object)) {}
    // As text: numbers in their shortest form, lists joined by spaces; "" when absent.
    std::string operator[](const std::string &name) const;
    QString value(const QString &name) const;
    bool has(const std::string &name) const { return object.contains(QString::fromStdString(name)); }
    size_t count(const std::string &name) const { return has(name) ? 1 : 0; }
    bool isEmpty() const { return object.isEmpty(); }
    const QJsonObject &json() const { return object; }

private:
    QJsonObject object;
};

// One exiftool -j -n call over several files: the named tags of each, in the files' order (an
// empty record for a file exiftool did not read). extra holds options such as -G1 or -a.
std::vector<Tags> exiftoolTags(const QStringList &files, const QStringList &tags, const QStringList &extra = {});
Tags exiftoolTags(const QString &file, const QStringList &tags, const QStringList &extra = {});

// All tags of one file (exiftool -j -n plus extra, such as -a -G1 -ee).
Tags exiftoolAll(const QString &file, const QStringList &extra = {});

// The bytes of one binary tag, such as PreviewImage (exiftool -b).
QByteArray exiftoolBinary(const QString &file, const QString &tag);

// `exiftool -validate -warning -error -a -G1`: the text it prints (a clean file gives only
// "Validate : OK").
std::string exiftoolValidate(const QString &file);
// True when exiftool's validation reports nothing but that it skipped decoding large arrays
// (the profile tables), which is a note about exiftool itself, not about the file.
bool validatesClean(const QString &file);

} // namespace oracle
