// Sample sizes a CR3 file states but its frames cannot need. A sparse file claims gigabytes on a
// few blocks of disk, so the file's length bounds nothing: each lying size is refused before
// anything is allocated for it, and the peak memory of the reading process stays far below it.

#include "../raw/lying_size_support.h"
#include "bmff/bmff_box.h"
#include "cr3/cr3_container.h"
#include "cr3_box_bytes.h"
#include "cr3_fixture.h"
#include "crx/crx_header.h"
#include "crx_fixture_encoder.h"
#include "crx_fixture_header.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace cr3 = fixture::cr3;

namespace {

const cr3::Result &dualPixelFixture()
{
    static const cr3::Result r = [] {
        cr3::Options o;
        o.colorData = cr3::ColorDataPlace::TimedMetadata;
        return cr3::build(o);
    }();
    return r;
}

size_t trakAt(const std::vector<uint8_t> &f, int ordinal)
{
    size_t at = boxAt(f, "trak");
    for (int i = 1; i < ordinal; ++i)
        at = boxAt(f, "trak", at + 8);
    return at;
}

// Sets the one sample size of a track (stsz, no table); returns the end of the sample it claims.
uint64_t claimSample(std::vector<uint8_t> &f, int track, uint32_t size)
{
    const size_t stsz = boxAt(f, "stsz", trakAt(f, track)), co64 = boxAt(f, "co64", trakAt(f, track));
    putBe32(f, stsz + 12, size);
    return (uint64_t(getBe32(f, co64 + 16)) << 32 | getBe32(f, co64 + 20)) + size;
}

korvel::crx::ImageHeader mainHeader(const std::vector<uint8_t> &file)
{
    korvel::bmff::MemorySource source(file.data(), file.size());
    korvel::cr3::Container box;
    EXPECT_EQ(korvel::cr3::parseContainer(source, box), korvel::cr3::ParseResult::Ok);
    const korvel::cr3::Track *main = box.mainRaw();
    EXPECT_NE(main, nullptr);
    return main ? main->crx : korvel::crx::ImageHeader();
}

} // namespace

TEST(Cr3LyingSize, RefusedBeforeAllocatingWithPeakMemoryFarBelowTheClaim)
{
    struct Lie {
        const char *name;
        int track;
        uint32_t claim;
        int frame;
        int open, unpack, thumb;
        const char *reason;
    };
    const Lie lies[] = {
        {"track 3 (main raw) sample of 0xFFFFFF00 bytes", 3, 0xFFFFFF00u, 0, KORVEL_ERROR_TOO_BIG, -100, -100,
         "track 3 sample of 4294967040 bytes is above the "},
        {"track 5 (dual-pixel raw) sample of 2 GiB", 5, 0x80000000u, 1, KORVEL_ERROR_TOO_BIG, -100, -100,
         "track 5 sample of 2147483648 bytes is above the "},
        // The colour is in the timed metadata here; its sample is read only within its cap.
        {"track 4 (timed metadata) sample of 0xFFFFFF00 bytes", 4, 0xFFFFFF00u, 0, KORVEL_SUCCESS, KORVEL_SUCCESS,
         KORVEL_SUCCESS, ""},
    };
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> bytes = dualPixelFixture().file;
        const std::string path = writeSparse("lying.CR3", bytes, claimSample(bytes, lie.track, lie.claim));
        Korvel reader;
        const ReadOutcome o = readInChild(reader, path, lie.frame);
        std::remove(path.c_str());
        expectOutcome(o, lie.open, lie.unpack, lie.thumb, lie.reason);
    }
}

TEST(Cr3LyingSize, SampleAsLongAsItsCodingCanTakeIsStillRead)
{
    const std::vector<uint8_t> &file = dualPixelFixture().file;
    expectBoundIsTheEdge(
        korvel::crx::mostSampleBytes(mainHeader(file)),
        [&](uint64_t claim) {
            std::vector<uint8_t> bytes = file;
            return writeSparse("padded.CR3", bytes, claimSample(bytes, 3, uint32_t(claim)));
        },
        "track 3 sample", "its frame's lossless coding can take");
}

TEST(Cr3LyingSize, TheBoundHoldsTheHardestDataTheEncoderCodes)
{
    // Noise over the whole range escapes nearly every sample; one tile and two across.
    std::mt19937 random(11);
    for (int bits : {10, 14, 16})
        for (uint32_t tiles : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(tiles) + " tiles");
            fixture::crx::FrameGeometry g;
            g.width = 128;
            g.height = 32;
            g.tileWidth = g.width / tiles;
            g.tileHeight = g.height;
            g.bits = bits;
            std::vector<uint16_t> cfa(size_t(g.width) * g.height);
            for (uint16_t &v : cfa)
                v = uint16_t(random() & ((1u << bits) - 1));
            const std::vector<uint8_t> sample = fixture::crx::encodeFrame(g, cfa);
            EXPECT_LE(sample.size(), korvel::crx::mostSampleBytes(fixture::crx::imageHeaderFor(g)));
        }
}

namespace {

struct FrameClaim {
    uint32_t width, height, tileWidth, tileHeight;
};

// Makes the CMP1 header of a raw track claim another frame.
void claimFrame(std::vector<uint8_t> &f, int track, const FrameClaim &c)
{
    const size_t payload = boxAt(f, "CMP1", trakAt(f, track)) + 8;
    putBe32(f, payload + 8, c.width);
    putBe32(f, payload + 12, c.height);
    putBe32(f, payload + 16, c.tileWidth);
    putBe32(f, payload + 20, c.tileHeight);
}

korvel::crx::ImageHeader trackHeader(const std::vector<uint8_t> &file, int track)
{
    korvel::bmff::MemorySource source(file.data(), file.size());
    korvel::cr3::Container box;
    EXPECT_EQ(korvel::cr3::parseContainer(source, box), korvel::cr3::ParseResult::Ok);
    for (const korvel::cr3::Track &t : box.tracks)
        if (t.ordinal == uint32_t(track))
            return t.crx;
    ADD_FAILURE() << "no track " << track;
    return korvel::crx::ImageHeader();
}

} // namespace

// Frames no body we read has, on samples as long as their coding could take: the reader refuses
// them before reading the sample, and a sample whose own records do not describe the claimed
// frame is refused from those records before the rest of it is read.
TEST(Cr3LyingSize, FrameAboveTheLargestBodyOrSampleHeaderAgainstItsTrackRefusedBeforeTheSampleIsRead)
{
    struct Lie {
        const char *name;
        std::vector<int> tracks; // whose CMP1 claims the frame; the last one's sample is claimed long
        FrameClaim frame;
        int selector;
        int unpack;
        const char *reason;
        long long most; // peak memory, bytes
    };
    const long long largestPlane = 2ll * KORVEL_LARGEST_BODY_WIDTH * KORVEL_LARGEST_BODY_HEIGHT;
    const Lie lies[] = {
        {"main track of 16384 x 8192", {3}, {16384, 8192, 8192, 8192}, 0, KORVEL_ERROR_TOO_BIG,
         "frame 0 of 16384 x 8192 is larger than the largest body's 8480 x 5650", 16ll << 20},
        {"both raw tracks of 16384 x 8192, second frame", {3, 5}, {16384, 8192, 8192, 8192}, 1, KORVEL_ERROR_TOO_BIG,
         "frame 1 of 16384 x 8192 is larger than the largest body's 8480 x 5650", 16ll << 20},
        // One tile claimed, the records name two: the 216-byte header says so.
        {"largest body's frame in one tile", {3}, {8480, 5650, 8480, 5650}, 0, KORVEL_ERROR_CORRUPT,
         "sample header byte 108 after the records is not padding", 16ll << 20},
        // The records hold, but their tiles take a few kilobytes of the claimed sample.
        {"largest body's frame in two tiles", {3}, {8480, 5650, 4240, 5650}, 0, KORVEL_ERROR_CORRUPT, "",
         largestPlane + (16ll << 20)},
    };
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> bytes = dualPixelFixture().file;
        for (int track : lie.tracks)
            claimFrame(bytes, track, lie.frame);
        const uint64_t longest = korvel::crx::mostSampleBytes(trackHeader(bytes, lie.tracks.back()));
        ASSERT_GT(longest, uint64_t(100) << 20);
        const uint32_t claim = uint32_t(std::min<uint64_t>(longest, 0xFFFFFF00u));
        const std::string path = writeSparse("frame.CR3", bytes, claimSample(bytes, lie.tracks.back(), claim));
        Korvel reader;
        const ReadOutcome o = readInChild(reader, path, lie.selector);
        std::remove(path.c_str());
        EXPECT_EQ(o.open, KORVEL_SUCCESS) << o.reason;
        EXPECT_EQ(o.unpack, lie.unpack) << o.reason;
        EXPECT_NE(o.reason.find(lie.reason), std::string::npos) << o.reason;
        EXPECT_LT(o.peakRise, lie.most) << "peak memory rose by " << o.peakRise << " bytes reading a sample claimed at "
                                        << claim << " bytes";
        std::cout << lie.name << ": sample claimed at " << claim << " bytes, peak memory rose by " << o.peakRise
                  << " bytes: " << o.reason << "\n";
    }
}
