// bench_dng_write [RUNS] [THREADS]
// Encodes the lossless JPEG tiles of one 8192 x 5464 frame on one thread and on THREADS (default:
// one per core) and prints both rates in MPix/s; then writes the frame compressed through the
// frame writer, reads it back with `dcraw -D -4 -c > /dev/null`, and prints both times, their
// ratio, the compressed share and the peak memory of this process.
#include "engine/dng/frame_writer.h"
#include "engine/raw/exif_tag_store.h"
#include "engine/records.h"
#include "platform/desktop/process_setup.h"

#include "dng_exif.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_image_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    const uint32_t width = 8192, height = 5464;
    // atoi gives 0 for text that is no number, which the lower bound turns into one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // hardware_concurrency may return 0 when the count is unknown, so the default is held at one
    // thread too.
    const unsigned threads = argc > 2 ? unsigned(std::max(1, std::atoi(argv[2])))
                                      : std::max(1u, std::thread::hardware_concurrency());
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.dng");
    dng_host host;

    // 14-bit raw-like data: a smooth scene per CFA colour with sensor noise.
    std::unique_ptr<dng_image> image =
        std::make_unique<dng_simple_image>(dng_rect(height, width), 1, ttShort, host.Allocator());
    {
        // The image is held by its base type, so the cast is needed to reach the pixel buffer and
        // fill it in place.
        dng_pixel_buffer buf = static_cast<dng_simple_image &>(*image).GetPixelBuffer();
        // The fixed seed repeats the same noise on each start, which keeps compressed sizes
        // comparable.
        std::mt19937 rng(42);
        std::normal_distribution<double> noise(0.0, 12.0);
        for (uint32_t r = 0; r < height; ++r) {
            uint16_t *row = buf.DirtyPixel_uint16(int32_t(r), 0);
            for (uint32_t c = 0; c < width; ++c) {
                // The product of sine and cosine lies in -1 to 1, so scene runs from 2048 to 8048.
                const double scene = 2048 + 3000.0 * (1.0 + std::sin(c * 0.002) * std::cos(r * 0.003));
                // Gains repeat in 2 x 2 cells: 0.5 and 1.0 on even rows, 1.0 and 0.6 on odd ones.
                const double gain = ((r & 1) ? ((c & 1) ? 0.6 : 1.0) : ((c & 1) ? 1.0 : 0.5));
                // The clamp comes before the cast, since converting a negative double to an
                // unsigned type is undefined. 16383 is the largest 14-bit value and matches
                // whiteLevel below.
                row[c] = uint16_t(std::min(16383.0, std::max(0.0, scene * gain + noise(rng))));
            }
        }
    }

    RawGeometry geometry;
    geometry.rawWidth = int32_t(width);
    geometry.rawHeight = int32_t(height);
    geometry.topMargin = 64;
    geometry.leftMargin = 128;
    // Only the left and top have margins, so the visible area of 8064 x 5400 reaches the right and
    // bottom edges.
    geometry.visibleWidth = int32_t(width) - 128;
    geometry.visibleHeight = int32_t(height) - 64;
    dng_vector neutral(3);
    neutral[0] = 0.5;
    neutral[1] = 1;
    neutral[2] = 0.7;
    dng_matrix calibration(3, 3);
    calibration[0][0] = calibration[1][1] = calibration[2][2] = 1;
    FrameDngValues frame;
    frame.outputPath = path;
    frame.sourceName = "BENCH.CR2";
    frame.options = CR2_OptCompress;
    frame.blackLevels = std::array<int32_t, 4>{2048, 2048, 2048, 2048};
    frame.whiteLevel = 16383;
    frame.orientation = dng_orientation::Normal();
    frame.geometry = geometry;
    frame.cameraKeyUtf8 = "Canon EOS Bench";
    frame.asShotNeutral = neutral;
    frame.cameraCalibration = calibration;

    // Best of the runs, in MPix/s.
    const auto encodeRate = [&](unsigned count) {
        // Starts above any expected time, so the first run replaces it.
        double best = 1e9;
        for (int i = 0; i < runs; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            dng_image_writer::EncodeTiles(*image, count, host.TileStore());
            best = std::min(best, seconds(t0, std::chrono::steady_clock::now()));
        }
        return double(width) * height / best / 1e6;
    };
    const double one = encodeRate(1);
    const double many = encodeRate(threads);
    // 1e3 / rate turns MPix/s into nanoseconds per sample: 100 MPix/s is 10 ns.
    std::printf("tile encode, 1 thread        : %.1f MPix/s (%.2f ns per sample)\n", one, 1e3 / one);
    std::printf("tile encode, %2u threads      : %.1f MPix/s (%.2fx one thread)\n", threads, many, many / one);

    // encodeRate passes its thread count directly, while writeFrameDng is given only the host, so
    // the limit has to be set there before the timed writes.
    host.SetMaxEncodeThreads(threads);
    double bestWrite = 1e9, bestRead = 1e9;
    for (int i = 0; i < runs; ++i) {
        // Each write gets a fresh exif object, made before the clock starts; the image is shared
        // by all runs.
        auto exif = std::make_unique<dng_exif>();
        const auto t0 = std::chrono::steady_clock::now();
        writeFrameDng(frame, image, exif, host);
        const auto t1 = std::chrono::steady_clock::now();
        // The read time includes starting the shell and dcraw, as well as decoding.
        const std::string command = "dcraw -D -4 -c '" + path.toStdString() + "' > /dev/null";
        // A missing dcraw also gives a nonzero status here, and the benchmark ends before the
        // frame results are printed.
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "dcraw failed (is it installed?)\n");
            return 1;
        }
        const auto t2 = std::chrono::steady_clock::now();
        // The two minima are kept apart, so the printed ratio may pair the write of one run with
        // the read of another.
        bestWrite = std::min(bestWrite, seconds(t0, t1));
        bestRead = std::min(bestRead, seconds(t1, t2));
    }

    struct rusage usage;
    // Taken before the one-thread write below, so that write does not count. The peak does cover
    // the tile encoding above, but not dcraw, which runs as a child process.
    getrusage(RUSAGE_SELF, &usage);
    const double fileSize = double(QFileInfo(path).size());
    // Two bytes per sample: 8192 x 5464 x 2 is about 89.5 MB.
    const double rawSize = double(width) * height * 2;
    std::printf("frame %u x %u, lossless JPEG tiles, %u encode threads, best of %d\n", width, height,
                host.MaxEncodeThreads(), runs);
    std::printf("write (writeFrameDng)        : %.3f s\n", bestWrite);
    std::printf("read  (dcraw -D -4 -c)       : %.3f s\n", bestRead);
    std::printf("write / read                 : %.2f\n", bestWrite / bestRead);
    {
        // Runs once, unlike the best-of figures above, and follows the line that prints the host's
        // thread limit because it changes that limit.
        host.SetMaxEncodeThreads(1);
        auto exif = std::make_unique<dng_exif>();
        const auto t0 = std::chrono::steady_clock::now();
        writeFrameDng(frame, image, exif, host);
        std::printf("write on one thread          : %.3f s\n", seconds(t0, std::chrono::steady_clock::now()));
    }
    std::printf("compressed size              : %.1f MB of %.1f MB (%.1f %%)\n", fileSize / 1e6, rawSize / 1e6,
                100.0 * fileSize / rawSize);
    std::printf("peak memory (max RSS)        : %.1f MB (raw image alone %.1f MB)\n", usage.ru_maxrss / 1024.0,
                rawSize / 1e6);
    return 0;
}
