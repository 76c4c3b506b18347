// bench_raw_cr2 [--runs N] [--keep FILE]
// Times open_file + unpack of one 6880 x 4544 14-bit Dual Pixel CR2 frame against
// `dcraw -D -4 -c FILE > /dev/null` on the same file, and reports the peak memory of one open file.

#include "korvel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The high-water mark, in KiB on Linux, never falls while the process lives. Two readings
// subtracted give only the growth past the earlier peak, and RUSAGE_SELF leaves out child
// processes, so the fixture maker and dcraw don't count.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sorts its own copy. An even count gives the upper middle value: of four times, v[2]. The vector
// must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    std::string file = "/tmp/ombrelix_bench_" + std::to_string(getpid()) + ".CR2";
    bool keep = false;
    // Options are read in pairs, so a last word without a value is ignored and an unknown option
    // is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--keep") {
            file = argv[i + 1];
            keep = true;
        }
    }
    const int width = 6880, height = 4544;
    const std::string make = std::string(OMBRELIX_TOOLS_DIR) + "/rawfixture cr2 " + file + " --frames 2 --width " +
        std::to_string(width) + " --height " + std::to_string(height) + " --seed 1";
    auto t0 = Clock::now();
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_raw_cr2: cannot make the fixture (%s)\n", make.c_str());
        return 1;
    }
    std::printf("fixture: %s, %dx%d 14-bit, 2 frames, made in %.2f s\n", file.c_str(), width, height,
                seconds(t0, Clock::now()));

    const long rssBefore = peakRssKiB();
    std::vector<double> ours;
    size_t stripBytes = 0;
    for (int frame = 0; frame < 2; ++frame)
        for (int run = 0; run < runs; ++run) {
            // A new reader for each run, built before the clock starts and destroyed after it
            // stops, so neither step is in the time.
            Korvel raw;
            raw.imgdata.params.frame_selector = frame;
            const auto start = Clock::now();
            const int opened = raw.open_file(file.c_str());
            // An open error is carried over and unpack is skipped, so one check covers both calls.
            const int unpacked = opened ? opened : raw.unpack();
            const auto end = Clock::now();
            if (unpacked) {
                std::fprintf(stderr, "bench_raw_cr2: decode failed: %s\n", Korvel::strerror(unpacked));
                return 1;
            }
            // Frame 1 is decoded too, so it can fail the bench and raise the peak memory, but only
            // frame 0 is timed.
            if (frame == 0)
                ours.push_back(seconds(start, end));
            // The file holds two frames, so half its size serves as an estimate of one coded
            // frame.
            stripBytes = std::max<size_t>(stripBytes, size_t(raw.stream()->streamSize()) / 2);
        }
    const long rssAfter = peakRssKiB();

    std::vector<double> dcraw;
    const std::string dcrawCommand = "dcraw -D -4 -c " + file + " > /dev/null";
    for (int run = 0; run < std::min(runs, 3); ++run) {
        const auto start = Clock::now();
        // A failing run, also when the shell finds no dcraw, drops the times taken so far; the
        // empty list then selects the message without a comparison.
        if (std::system(dcrawCommand.c_str()) != 0) {
            dcraw.clear();
            break;
        }
        dcraw.push_back(seconds(start, Clock::now()));
    }

    const double best = *std::min_element(ours.begin(), ours.end());
    const double mpix = double(width) * height / 1e6;
    std::printf("ours  open_file+unpack frame 0: best %.3f s, median %.3f s, %.1f MPix/s\n", best, median(ours),
                mpix / best);
    if (!dcraw.empty()) {
        const double dcrawBest = *std::min_element(dcraw.begin(), dcraw.end());
        std::printf("dcraw -D -4 -c > /dev/null:     best %.3f s, median %.3f s\n", dcrawBest, median(dcraw));
        std::printf("speed-up over dcraw: %.2fx (target at least 2x)\n", dcrawBest / best);
    } else {
        std::printf("dcraw not available: no comparison\n");
    }
    // The raw plane takes two bytes per sample: 6880 x 4544 x 2 = 62,525,440 bytes, or 59.6 MiB.
    std::printf("peak memory of one open file: %.1f MiB (raw plane %.1f MiB + coded frame about %.1f MiB)\n",
                double(rssAfter - rssBefore) / 1024.0, double(width) * height * 2 / 1048576.0,
                double(stripBytes) / 1048576.0);
    if (!keep)
        std::remove(file.c_str());
    return 0;
}
