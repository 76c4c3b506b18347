// Sample sizes a CR3 file states but its frames cannot need. A sparse file claims gigabytes on a
// few blocks of disk, so the file's length bounds nothing: each lying size is refused before
// anything is allocated for it, and the peak memory of the reading process stays far below it.

#include "../raw/peak_memory.h"
#include "bmff/bmff_box.h"
#include "cr3/cr3_container.h"
#include "cr3_fixture.h"
#include "crx/crx_header.h"
#include "crx_fixture_encoder.h"
#include "crx_fixture_header.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace cr3 = fixture::cr3;

namespace {

constexpr long long kMemoryBound = 200ll << 20;

const cr3::Result &dualPixelFixture()
{
    static const cr3::Result r = [] {
        cr3::Options o;
        o.colorData = cr3::ColorDataPlace::TimedMetadata;
        return cr3::build(o);
    }();
    return r;
}

uint32_t getBe32(const std::vector<uint8_t> &f, size_t at)
{
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

void putBe32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Position of the first box of `type` (its size field) after `from`.
size_t boxAt(const std::vector<uint8_t> &f, const char *type, size_t from = 0)
{
    for (size_t i = from + 4; i + 4 <= f.size(); ++i)
        if (std::memcmp(&f[i], type, 4) == 0)
            return i - 4;
    ADD_FAILURE() << "no box " << type;
    return 0;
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

std::string writeSparse(const std::vector<uint8_t> &bytes, uint64_t end)
{
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ombrelix_cr3_lying_" +
                             std::to_string(::getpid()) + ".CR3";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (end > bytes.size()) {
        EXPECT_EQ(truncate(path.c_str(), off_t(end)), 0);
    }
    return path;
}

struct Outcome {
    int open = -100, unpack = -100;
    std::string reason;
};

Outcome readInChild(const std::string &path, int frame, long long &peakRise)
{
    const ChildStep step = runInChild([&] {
        Korvel reader;
        reader.imgdata.params.frame_selector = frame;
        reader.imgdata.params.decode_threads = 1;
        Outcome o;
        o.open = reader.open_file(path.c_str());
        if (o.open == KORVEL_SUCCESS)
            o.unpack = reader.unpack();
        o.reason = reader.refusal_reason();
        std::ostringstream out;
        out << o.open << ' ' << o.unpack << '\n' << o.reason;
        return out.str();
    });
    EXPECT_TRUE(step.finished) << "the child did not report";
    peakRise = step.peakRise;
    Outcome o;
    std::istringstream in(step.report);
    in >> o.open >> o.unpack;
    in.ignore(1);
    std::getline(in, o.reason);
    return o;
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
        int open, unpack;
        const char *reason;
    };
    const Lie lies[] = {
        {"track 3 (main raw) sample of 0xFFFFFF00 bytes", 3, 0xFFFFFF00u, 0, KORVEL_ERROR_TOO_BIG, -100,
         "track 3 sample of 4294967040 bytes is above the "},
        {"track 5 (dual-pixel raw) sample of 2 GiB", 5, 0x80000000u, 1, KORVEL_ERROR_TOO_BIG, -100,
         "track 5 sample of 2147483648 bytes is above the "},
        // The colour is in the timed metadata here; its sample is read only within its cap.
        {"track 4 (timed metadata) sample of 0xFFFFFF00 bytes", 4, 0xFFFFFF00u, 0, KORVEL_SUCCESS, KORVEL_SUCCESS, ""},
    };
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> bytes = dualPixelFixture().file;
        const std::string path = writeSparse(bytes, claimSample(bytes, lie.track, lie.claim));
        long long peakRise = 0;
        const Outcome o = readInChild(path, lie.frame, peakRise);
        std::remove(path.c_str());
        EXPECT_EQ(o.open, lie.open) << o.reason;
        EXPECT_EQ(o.unpack, lie.unpack) << o.reason;
        if (*lie.reason) {
            EXPECT_NE(o.reason.find(lie.reason), std::string::npos) << o.reason;
        } else {
            EXPECT_EQ(o.reason, "");
        }
        EXPECT_LT(peakRise, kMemoryBound) << "peak memory rose by " << peakRise << " bytes";
    }
}

TEST(Cr3LyingSize, SampleAsLongAsItsCodingCanTakeIsStillRead)
{
    const std::vector<uint8_t> &file = dualPixelFixture().file;
    const uint64_t most = korvel::crx::mostSampleBytes(mainHeader(file));
    ASSERT_LT(most, uint64_t(64) << 20);
    for (const uint64_t claim : {most, most + 1}) {
        SCOPED_TRACE(claim);
        std::vector<uint8_t> bytes = file;
        const std::string path = writeSparse(bytes, claimSample(bytes, 3, uint32_t(claim)));
        Korvel reader;
        const int open = reader.open_file(path.c_str());
        if (claim == most) {
            EXPECT_EQ(open, KORVEL_SUCCESS) << reader.refusal_reason();
            EXPECT_EQ(reader.unpack(), KORVEL_SUCCESS) << reader.refusal_reason();
        } else {
            EXPECT_EQ(open, KORVEL_ERROR_TOO_BIG);
            EXPECT_EQ(std::string(reader.refusal_reason()),
                      "track 3 sample of " + std::to_string(claim) + " bytes is above the " + std::to_string(most) +
                          " bytes its frame's lossless coding can take");
        }
        std::remove(path.c_str());
    }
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
