// CR3 files whose coded planes were not coded by our line coder for that plane, as a camera's
// would be: the reader refuses each with the check that failed, and the conversion writes no DNG
// and logs the reason.

#include "../engine/conversion_run.h"
#include "common/warning_log.h"
#include "cr3_box_bytes.h"
#include "cr3_fixture.h"
#include "engine/progress_codes.h"
#include "korvel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace cr3 = fixture::cr3;

namespace {

struct Span
{
    size_t offset = 0, size = 0;
};

// The coded bytes of one plane of tile 0 in the sample of the n-th track (1 first), found from
// the file's own boxes and CRX records: tile record, then a plane and a subband record per plane,
// the data after the records rounded up to 8 bytes.
Span planeOf(const std::vector<uint8_t> &f, int track, int plane)
{
    size_t trak = boxAt(f, "trak");
    for (int i = 1; i < track; ++i)
        trak = boxAt(f, "trak", trak + 8);
    const size_t sample = getBe32(f, boxAt(f, "co64", trak) + 20);
    std::vector<uint32_t> planeSizes;
    size_t pos = sample;
    for (;;) {
        const uint32_t marker = uint32_t(f[pos]) << 8 | f[pos + 1];
        if (marker != 0xFF01 && marker != 0xFF02 && marker != 0xFF03)
            break;
        if (marker == 0xFF02)
            planeSizes.push_back(getBe32(f, pos + 4));
        pos += 4 + (uint32_t(f[pos + 2]) << 8 | f[pos + 3]);
    }
    Span s;
    s.offset = sample + (pos - sample + 7) / 8 * 8;
    for (int p = 0; p < plane; ++p)
        s.offset += planeSizes[size_t(p)];
    s.size = planeSizes[size_t(plane)];
    return s;
}

cr3::Result fixtureWithSeed(uint32_t seed)
{
    cr3::Options o;
    o.seed = seed;
    return cr3::build(o);
}

} // namespace

TEST(Cr3CameraPlanes, PlanesNotCodedForTheirRecordAreRefusedWithTheReasonAndNoDng)
{
    const cr3::Result good = fixtureWithSeed(1), other = fixtureWithSeed(2);
    const int dualTrack = 5, plane = 1;
    const Span ours = planeOf(good.file, dualTrack, plane), theirs = planeOf(other.file, dualTrack, plane);
    // The other fixture's plane codes a picture of the same size, in a length of its own.
    ASSERT_GE(std::max(ours.size, theirs.size) - std::min(ours.size, theirs.size), 8u);
    const std::vector<uint8_t> &shorter = ours.size < theirs.size ? good.file : other.file;
    const std::vector<uint8_t> &longer = ours.size < theirs.size ? other.file : good.file;
    const Span shortSpan = planeOf(shorter, dualTrack, plane), longSpan = planeOf(longer, dualTrack, plane);

    using Edit = std::function<void(uint8_t *coded, size_t size)>;
    struct Case
    {
        const char *name;
        const std::vector<uint8_t> &file;
        Edit edit;
        const char *reason;  // what the refusal names after the plane; empty: the file converts
    } cases[] = {
        {"untouched", good.file, [](uint8_t *, size_t) {}, ""},
        {"random bytes", good.file,
         [](uint8_t *p, size_t n) {
             std::mt19937 rng(5);
             std::generate(p, p + n, [&] { return uint8_t(rng()); });
         },
         "plane "},
        {"a camera's plane start", good.file,
         [](uint8_t *p, size_t n) {
             std::mt19937 rng(6);
             std::generate(p, p + n, [&] { return uint8_t(rng()); });
             const uint8_t start[6] = {0, 0, 0, 0, 0, 0x20};
             std::memcpy(p, start, sizeof start);
         },
         "row 0: run at column 0"},
        // A shorter plane of the other fixture in the longer plane's record, zeros after it: it
        // decodes to its end, a whole picture, but not the one coded for this record.
        {"another fixture's shorter plane", longer,
         [&](uint8_t *p, size_t n) {
             std::fill(p, p + n, 0);
             std::memcpy(p, &shorter[shortSpan.offset], shortSpan.size);
         },
         "bytes before the end of its"},
        {"another fixture's longer plane, cut to the record", shorter,
         [&](uint8_t *p, size_t n) { std::memcpy(p, &longer[longSpan.offset], n); }, "plane "},
        {"plane one byte late", good.file,
         [](uint8_t *p, size_t n) {
             std::memmove(p, p + 1, n - 1);
             p[n - 1] = 0;
         },
         "plane "},
        {"plane one byte early", good.file,
         [](uint8_t *p, size_t n) {
             std::memmove(p + 1, p, n - 1);
             p[0] = p[-1];
         },
         "plane "},
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.file;
        const Span span = planeOf(bytes, dualTrack, plane);
        c.edit(&bytes[span.offset], span.size);

        Korvel reader;
        reader.imgdata.params.frame_selector = 1;
        ASSERT_EQ(reader.open_buffer(bytes.data(), bytes.size()), KORVEL_SUCCESS) << reader.refusal_reason();
        const int unpacked = reader.unpack();
        const std::string reason = reader.refusal_reason();
        if (!*c.reason) {
            EXPECT_EQ(unpacked, KORVEL_SUCCESS) << reason;
        } else {
            EXPECT_EQ(unpacked, KORVEL_ERROR_CORRUPT);
            EXPECT_EQ(reason.rfind("tile 0 plane 1: ", 0), 0u) << reason;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }

        const QString folder = dir.filePath(QString::number(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString source = folder + "/IMG_0001.CR3";
        ASSERT_TRUE(writeBytes(source, bytes));
        // The raw reader's refusals, logged from every thread while the conversion runs.
        QStringList warnings;
        std::vector<int> codes;
        {
            const WarningLog log;
            codes = convert({jobFor(source, folder, 0)}).codes[3];
            warnings = log.lines().filter(QRegularExpression("^Raw reader: "));
        }
        const bool written = QFile::exists(folder + "/IMG_0001-2.dng");
        if (!*c.reason) {
            EXPECT_TRUE(written);
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        } else {
            EXPECT_FALSE(written);
            EXPECT_NE(std::find(codes.begin(), codes.end(), int(ProgressCannotDecode)), codes.end());
            ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
            EXPECT_TRUE(warnings[0].contains("unpack of"));
            EXPECT_TRUE(warnings[0].contains(QString::fromStdString(reason))) << warnings[0].toStdString();
        }
        // Nothing else is left behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), written ? 2 : 1);
    }
}
