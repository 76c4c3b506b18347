// Decoding one 8192 x 5464 lossless CRX frame (EOS R5 size) from a CR3 file in memory: open,
// unpack, MPix/s and the peak memory the decode adds; then the codec alone on 1 to 8 threads.
// Run a Release build: bench_raw_cr3

#include "cr3_fixture.h"
#include "crx_fixture_header.h"
#include "crx/crx_frame_decoder.h"
#include "korvel.h"
#include "platform/desktop/process_setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Resident-set peak in KiB since the last reset.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long currentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

// Child process: opens the file, decodes the frame and reports time and peak memory, measured
// from a fresh process so that only the reader's own memory counts.
int decodeFile(const char *path)
{
    const long baseline = currentKiB();
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        Korvel reader;
        const auto t0 = std::chrono::steady_clock::now();
        if (reader.open_file(path) != KORVEL_SUCCESS || reader.unpack() != KORVEL_SUCCESS) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
        best = std::min(best, seconds(t0));
    }
    std::printf("%.6f %ld\n", best, peakKiB() - baseline);
    return 0;
}

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    if (argc == 3 && std::string(argv[1]) == "--decode")
        return decodeFile(argv[2]);
    fixture::cr3::Options options;
    options.width = 8192;
    options.height = 5464;
    options.frames = 1;
    auto t0 = std::chrono::steady_clock::now();
    const fixture::cr3::Result file = fixture::cr3::build(options);
    std::printf("fixture: %u x %u, %.1f MB CR3 (made in %.1f s)\n", options.width, options.height,
                file.file.size() / 1e6, seconds(t0));
    const double mpix = options.width * double(options.height) / 1e6;

    const std::string path = "/tmp/bench_raw_cr3_" + std::to_string(getpid()) + ".CR3";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(file.file.data()), std::streamsize(file.file.size()));
    }
    const std::string command = "'" + std::string(argv[0]) + "' --decode '" + path + "'";
    FILE *child = popen(command.c_str(), "r");
    double best = 0;
    long peak = 0;
    const int got = child ? std::fscanf(child, "%lf %ld", &best, &peak) : 0;
    const int status = child ? pclose(child) : -1;
    std::remove(path.c_str());
    if (got != 2 || status != 0) {
        std::fprintf(stderr, "decoding the file failed\n");
        return 1;
    }
    std::printf("open_file + unpack (%u threads), best of 3: %.3f s, %.1f MPix/s\n",
                std::thread::hardware_concurrency(), best, mpix / best);
    std::printf("peak memory of the open file: %.1f MB (raw plane %.1f MB, coded sample %.1f MB)\n",
                peak / 1024.0, mpix * 2, file.file.size() / 1e6);

    // The codec alone on one thread and on all, for the per-core figure and the scaling.
    const fixture::crx::FrameGeometry g{options.width, options.height, options.width / 2, options.height, 14, false};
    const std::vector<uint8_t> sample = fixture::crx::encodeFrame(g, file.frames[0]);
    const korvel::crx::ImageHeader h = fixture::crx::imageHeaderFor(g);
    std::vector<uint16_t> raw(size_t(g.width) * g.height);
    std::printf("coded: %.2f bits per sample\n", sample.size() * 8.0 / (mpix * 1e6));
    // Read as the reader reads a file's sample: through an input stream, piece by piece.
    Korvel_buffer_datastream stream(sample.data(), sample.size());
    korvel::ByteSource source(stream);
    for (unsigned n : {1u, 2u, 4u, 8u}) {
        double fastest = 1e9;
        for (int round = 0; round < 3; ++round) {
            t0 = std::chrono::steady_clock::now();
            korvel::crx::SampleLayout layout;
            if (korvel::crx::readSampleLayout(h, source, sample.size(), layout) != korvel::crx::CrxStatus::Ok ||
                korvel::crx::decodeFrame(h, layout, source, raw.data(), g.width, n) != korvel::crx::CrxStatus::Ok) {
                std::fprintf(stderr, "codec decode failed\n");
                return 1;
            }
            fastest = std::min(fastest, seconds(t0));
        }
        std::printf("CRX decode, %u thread(s): %.3f s, %.1f MPix/s\n", n, fastest, mpix / fastest);
    }
    return 0;
}
