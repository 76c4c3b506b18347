// Time of one HEVC thumbnail preview: decode, PQ-to-sRGB transform, JPEG encode; compared
// with Debian's command-line decoders (libde265-dec265, ffmpeg) on the same stream.
//
// Usage: bench_thumbnail [iterations]

#include "engine/hevc_image.h"
#include "engine/thumbnail/hevc_boxes.h"
#include "engine/thumbnail/hevc_decoder.h"
#include "engine/thumbnail/hevc_thumbnail.h"
#include "engine/thumbnail/jpeg_encoder.h"
#include "engine/thumbnail/pq_transform.h"
#include "engine/thumbnail/preview_jpeg.h"
#include "platform/desktop/process_setup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

struct Stream
{
    // Printed as the heading and also used to name the Annex B files in the temporary folder, so
    // it must be usable in a file name.
    QString name;
    QByteArray bytes;
};

const uint8_t *bytesOf(const QByteArray &a) { return reinterpret_cast<const uint8_t *>(a.constData()); }

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A camera-sized thumbnail (320 x 320, 10-bit 4:2:2 PQ), made with ffmpeg when it is there.
QByteArray cameraSizedStream(const QTemporaryDir &dir)
{
    const QString mp4 = dir.filePath(QStringLiteral("big.mp4")), out = dir.filePath(QStringLiteral("big.hevcbox"));
    const int made = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x320", "-frames:v", "1", "-pix_fmt", "yuv422p10le",
         "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "pc",
         "-c:v", "libx265", "-x265-params", "info=0:log-level=error", "-tag:v", "hvc1", "-movflags", "+write_colr", mp4});
    // QProcess::execute returns a negative value when the program cannot start or crashes, so this
    // covers a missing ffmpeg as well as one that fails, for example for want of libx265.
    if (made != 0)
        return QByteArray();
    const QString script = QStringLiteral(OMBRELIX_SOURCE_DIR "/tests/data/hevc/make_box_stream.py");
    if (QProcess::execute(QStringLiteral("python3"), {script, mp4, out, "colr", "10"}) != 0)
        return QByteArray();
    return readFile(out);
}

// The stream's parameter sets and picture as an Annex B file, the picture repeated.
bool writeAnnexB(const QByteArray &stream, int pictures, const QString &path)
{
    const std::vector<HevcBox> boxes = parseBoxes(bytesOf(stream), static_cast<uint32_t>(stream.size()));
    // Indexes into boxes, negative when the box is absent. Both are needed: hvcC supplies the
    // parameter sets and IMGD the picture.
    const int32_t h = findBox(boxes, fourCc("hvcC")), i = findBox(boxes, fourCc("IMGD"));
    if (h < 0 || i < 0)
        return false;
    // Swaps the 4-byte big-endian length before each unit for an Annex B start code. A unit stored
    // as 00 00 00 05 and five bytes comes out as 00 00 00 01 and the same five bytes, and the
    // position moves on by 9.
    auto append = [](QByteArray &out, const uint8_t *data, size_t length) {
        for (size_t at = 0; at + 4 <= length;) {
            const uint32_t n = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
            // The explicit length is needed because the literal begins with zero bytes and would
            // otherwise be taken as an empty string.
            out.append("\0\0\0\1", 4);
            out.append(reinterpret_cast<const char *>(data + at + 4), static_cast<int>(n));
            at += 4 + n;
        }
    };
    const std::vector<uint8_t> sets = hvcCToNalStream(boxes[h].payload, boxes[h].payloadSize);
    QByteArray annexB;
    // The parameter sets go in once and first, since a decoder needs them before the pictures that
    // refer to them.
    append(annexB, sets.data(), sets.size());
    for (int p = 0; p < pictures; ++p)
        append(annexB, boxes[i].payload + 4, boxes[i].payloadSize - 4);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(annexB) == annexB.size();
}

// Best wall time of three runs.
double processMs(const QString &program, const QStringList &arguments)
{
    // A result of -1 means no usable time, here because the program is not installed; callers test
    // for >= 0 before they print.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(program, arguments);
        // One run that fails or takes longer than two minutes discards the earlier times too.
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return -1;
        const double ms = t.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Times the three stages one by one, then makePreviewJpeg as a whole, and last the command-line
// decoders on the same picture. One decoder and one transform serve all passes, so creating them
// is not in the figures.
void benchmark(const Stream &s, int iterations, const QTemporaryDir &dir)
{
    HevcDecoder decoder;
    PqToSrgbTransform transform;
    transform.createPqTransform();
    HevcImage probe;
    // Rejects a stream that does not decode before anything is timed, and supplies the size for
    // the heading.
    if (!decodeHevcThumbnail(decoder, bytesOf(s.bytes), static_cast<uint32_t>(s.bytes.size()), 8, 8, false, probe)) {
        std::printf("%s: does not decode\n", qPrintable(s.name));
        return;
    }

    // Best of five rounds: the machine is shared, and the best round is the least disturbed.
    const int rounds = 5, perRound = std::max(1, iterations / rounds);
    // Start values above any real time, replaced in the first round. Each minimum is kept
    // separately, so the four best times may come from different rounds.
    double decodeNs = 1e300, transformNs = 1e300, encodeNs = 1e300, previewNs = 1e300;
    QElapsedTimer t;
    for (int round = 0; round < rounds; ++round) {
        double decode = 0, convert = 0, encode = 0;
        for (int n = 0; n < perRound; ++n) {
            // A new image for each pass, because the transform changes the pixels in place and the
            // encoder then reads them.
            HevcImage image;
            t.start();
            decodeHevcThumbnail(decoder, bytesOf(s.bytes), static_cast<uint32_t>(s.bytes.size()), 8, 8, false, image);
            decode += t.nsecsElapsed();
            t.start();
            transform.apply(image.pixels);
            convert += t.nsecsElapsed();
            t.start();
            const QByteArray jpeg = encodeJpeg(image);
            encode += t.nsecsElapsed();
            if (jpeg.isEmpty())
                std::printf("encode failed\n");
        }
        // Here the clock spans the whole block of calls, not each call as above.
        t.start();
        for (int n = 0; n < perRound; ++n)
            makePreviewJpeg(ThumbnailHevc, bytesOf(s.bytes), static_cast<uint32_t>(s.bytes.size()), decoder, transform);
        previewNs = std::min(previewNs, double(t.nsecsElapsed()));
        decodeNs = std::min(decodeNs, decode);
        transformNs = std::min(transformNs, convert);
        encodeNs = std::min(encodeNs, encode);
    }

    // Turns nanoseconds per round into microseconds per thumbnail. With 300 iterations a round has
    // 60, so 30,000,000 ns / 60,000 = 500 us.
    const double us = 1e3 * perRound;
    std::printf("%s (%dx%d, %d bytes), best of %d rounds of %d thumbnails:\n", qPrintable(s.name), probe.width,
                probe.height + 8, s.bytes.size(), rounds, perRound);
    std::printf("  decode %.1f us + PQ transform %.1f us + JPEG encode %.1f us; makePreviewJpeg %.1f us per thumbnail\n",
                decodeNs / us, transformNs / us, encodeNs / us, previewNs / us);

    // Enough pictures that decoding, not process start, dominates the command-line runs.
    const int pictures = std::max(iterations, 1000);
    const QString one = dir.filePath(s.name + "_1.h265"), many = dir.filePath(s.name + "_n.h265");
    if (!writeAnnexB(s.bytes, 1, one) || !writeAnnexB(s.bytes, pictures, many))
        return;
    // Each decoder runs on one picture and on many, and the difference cancels the process start:
    // 20 ms for one and 520 ms for 1000 give 500 ms / 999, about 500.5 us per picture.
    const double dec1 = processMs(QStringLiteral("libde265-dec265"), {"-q", "-t", "4", one});
    const double decN = processMs(QStringLiteral("libde265-dec265"), {"-q", "-t", "4", many});
    // The raw stream has no container, so its format is named; the null output discards the
    // frames.
    const QStringList ff = {"-v", "error", "-f", "hevc", "-i"};
    const double ff1 = processMs(QStringLiteral("ffmpeg"), ff + QStringList{one, "-f", "null", "-"});
    const double ffN = processMs(QStringLiteral("ffmpeg"), ff + QStringList{many, "-f", "null", "-"});
    // The difference needs both times; a -1 in either would give a meaningless figure.
    if (dec1 >= 0 && decN >= 0)
        std::printf("  libde265-dec265 -t 4: %.1f ms for one picture (process start included), %.1f us per picture "
                    "over %d (decode only, ours %.1f us)\n",
                    dec1, 1e3 * (decN - dec1) / (pictures - 1), pictures, decodeNs / us);
    if (ff1 >= 0 && ffN >= 0)
        std::printf("  ffmpeg: %.1f ms for one picture (process start included), %.1f us per picture over %d\n", ff1,
                    1e3 * (ffN - ff1) / (pictures - 1), pictures);
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and is reported, as in the program.
    setUpProcess();
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 2, which still gives one thumbnail in
    // each of the five rounds.
    const int iterations = argc > 1 ? std::max(2, atoi(argv[1])) : 300;
    // Holds the generated streams and is deleted with its contents when main returns, so it must
    // outlive the benchmarks.
    QTemporaryDir dir;
    std::vector<Stream> streams;
    for (const char *name : {"yuv420_10bit_pq_full", "yuv422_10bit_pq_full"})
        streams.push_back({QString::fromLatin1(name),
                           readFile(QStringLiteral(OMBRELIX_SOURCE_DIR "/tests/data/hevc/") + name + ".hevcbox")});
    const QByteArray big = cameraSizedStream(dir);
    // Without ffmpeg, python3 or a working conversion the bench goes on with the two stored
    // streams.
    if (!big.isEmpty())
        streams.push_back({QStringLiteral("testsrc2_320x320_10bit_422"), big});
    for (const Stream &s : streams)
        benchmark(s, iterations, dir);
    return 0;
}
