// rawfixture cr2 OUT.CR2 [--frames 1|2] [--width W --height H] [--seed N] [--model "EOS 5D Mark IV"]
//            [--preview WxH]
//            [--components 2|4] [--layout wide|plain] [--slices N,w,last|none] [--bits B]
//            [--orientation O] [--no-colordata] [--written-model NAME] [--model-id N|none]
//            [--serial TEXT] [--date-time-original "YYYY:MM:DD hh:mm:ss"] [--subsec DIGITS]
// rawfixture cr3 OUT.CR3 [--frames 1|2] [--width W --height H] [--seed N] [--model "EOS R5"]
//            [--thumbnail jpeg|hevc] [--hevc-boxes FILE] [--colordata makernote|ctmd] [--v2] [--craw]
//            [--written-model NAME] [--model-id N|none] [--pgm N OUT.pgm]
// --model names the body; --written-model, the name its Model tags carry after "Canon " (by
// default the body's); --model-id, the maker note's ModelID (by default the body's own, if known);
// --pgm, the coded frame N (0 or 1) as a 16-bit binary PGM beside the file, for tests to compare with.
// Writes a small but complete raw file for tests.

#include "cr2/cr2_fixture.h"
#include "cr3_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rawfixture cr2 OUT.CR2 [--frames 1|2] [--width W --height H] [--seed N] "
                         "[--model NAME] [--components 2|4] [--layout wide|plain] [--slices N,w,last|none] "
                         "[--bits B] [--orientation O] [--no-colordata] [--written-model NAME] "
                         "[--model-id N|none] [--serial TEXT] [--date-time-original TEXT] [--subsec DIGITS] "
                         "[--preview WxH]\n"
                         "       rawfixture cr3 OUT.CR3 [--frames 1|2] [--width W --height H] [--seed N] "
                         "[--model NAME] [--thumbnail jpeg|hevc] [--hevc-boxes FILE] [--colordata makernote|ctmd] "
                         "[--v2] [--craw] [--written-model NAME] [--model-id N|none] [--pgm N OUT.pgm]\n");
    return 2;
}

bool writeFile(const char *path, const std::vector<uint8_t> &bytes)
{
    std::FILE *out = std::fopen(path, "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

int writeCr2(int argc, char **argv)
{
    Cr2FixtureOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--no-colordata") {
            options.colorData = false;
            continue;
        }
        if (!value)
            return usage();
        ++i;
        if (arg == "--frames")
            options.frames = std::atoi(value);
        else if (arg == "--width")
            options.width = std::atoi(value);
        else if (arg == "--height")
            options.height = std::atoi(value);
        else if (arg == "--seed")
            options.seed = uint32_t(std::strtoul(value, nullptr, 10));
        else if (arg == "--model")
            options.model = value;
        else if (arg == "--written-model")
            options.writtenModel = value;
        else if (arg == "--model-id") {
            char *end = nullptr;
            const unsigned long long id = std::strcmp(value, "none") == 0 ? 0 : std::strtoull(value, &end, 0);
            if ((end && (*end || end == value)) || id > 0xFFFFFFFFull)
                return usage();
            options.modelId = int64_t(id);
        } else if (arg == "--components")
            options.components = std::atoi(value);
        else if (arg == "--layout")
            options.wideLayout = std::strcmp(value, "plain") != 0;
        else if (arg == "--bits")
            options.bits = std::atoi(value);
        else if (arg == "--orientation")
            options.orientation = std::atoi(value);
        else if (arg == "--serial")
            options.serial = value;
        else if (arg == "--date-time-original")
            options.dateTimeOriginal = value;
        else if (arg == "--subsec")
            options.subSecTimeOriginal = value;
        else if (arg == "--preview") {
            if (std::sscanf(value, "%dx%d", &options.previewWidth, &options.previewHeight) != 2)
                return usage();
        }
        else if (arg == "--slices") {
            if (std::strcmp(value, "none") == 0) {
                options.sliceTag = false;
            } else {
                int n, w, last;
                if (std::sscanf(value, "%d,%d,%d", &n, &w, &last) != 3)
                    return usage();
                options.sliceLayout = {n, w, last};
            }
        } else
            return usage();
    }
    Cr2Fixture fixture;
    std::string error;
    if (!makeCr2Fixture(options, fixture, error)) {
        std::fprintf(stderr, "rawfixture: %s\n", error.c_str());
        return 1;
    }
    if (!writeFile(argv[2], fixture.file)) {
        std::fprintf(stderr, "rawfixture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// A frame of width x height 16-bit samples as a binary PGM (big-endian samples).
std::vector<uint8_t> pgmOf(const std::vector<uint16_t> &samples, uint32_t width, uint32_t height)
{
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + samples.size() * 2);
    for (uint16_t v : samples) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v & 0xFF));
    }
    return bytes;
}

int writeCr3(int argc, char **argv)
{
    std::vector<std::string> args(argv + 3, argv + argc);
    int pgmFrame = -1;
    std::string pgmPath;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--pgm")
            continue;
        if (i + 2 >= args.size() || (args[i + 1] != "0" && args[i + 1] != "1"))
            return usage();
        pgmFrame = std::atoi(args[i + 1].c_str());
        pgmPath = args[i + 2];
        args.erase(args.begin() + long(i), args.begin() + long(i) + 3);
        break;
    }
    fixture::cr3::Options options;
    std::string error;
    if (!fixture::cr3::parseArguments(args, options, error)) {
        std::fprintf(stderr, "rawfixture: %s\n", error.c_str());
        return usage();
    }
    fixture::cr3::Result result;
    try {
        result = fixture::cr3::build(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rawfixture: %s\n", e.what());
        return 1;
    }
    if (!writeFile(argv[2], result.file)) {
        std::fprintf(stderr, "rawfixture: cannot write %s\n", argv[2]);
        return 1;
    }
    if (pgmFrame >= 0) {
        if (pgmFrame >= options.frames) {
            std::fprintf(stderr, "rawfixture: the file has no frame %d\n", pgmFrame);
            return 1;
        }
        if (!writeFile(pgmPath.c_str(), pgmOf(result.frames[pgmFrame], options.width, options.height))) {
            std::fprintf(stderr, "rawfixture: cannot write %s\n", pgmPath.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    if (std::strcmp(argv[1], "cr2") == 0)
        return writeCr2(argc, argv);
    if (std::strcmp(argv[1], "cr3") == 0)
        return writeCr3(argc, argv);
    return usage();
}
