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
