// Stand-alone writer until the cr3 mode joins rawfixture: cr3fixture OUT.CR3 [options]
#include "cr3_fixture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

// Exit status 2 covers a missing path, rejected arguments and any standard exception from build; 1
// means the output could not be written.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.CR3 [--frames 1|2] [--width W --height H] [--seed N] [--model M] "
                             "[--thumbnail jpeg|hevc] [--colordata makernote|ctmd] [--v2] [--craw]\n", argv[0]);
        return 2;
    }
    fixture::cr3::Options options;
    std::string error;
    // The argc check above makes argv + 2 valid; with just the output path the range is empty and
    // the defaults apply.
    if (!fixture::cr3::parseArguments(std::vector<std::string>(argv + 2, argv + argc), options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    try {
        const fixture::cr3::Result r = fixture::cr3::build(options);
        std::ofstream out(argv[1], std::ios::binary);
        out.write(reinterpret_cast<const char *>(r.file.data()), std::streamsize(r.file.size()));
        // A failed open or write leaves the stream in a failed state, so this one test after the
        // flush covers both.
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
