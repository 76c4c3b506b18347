// Sample sizes a CR3 file states but its frames cannot need. A sparse file claims gigabytes on a
// few blocks of disk, so the file's length bounds nothing: each lying size is refused before
// anything is allocated for it, and the peak memory of the reading process stays far below it.

#include "../raw/lying_size_support.h"
#include "bmff/bmff_box.h"
#include "camera/camera_profile.h"
#include "cr3/cr3_container.h"
#include "cr3_box_bytes.h"
#include "cr3_fixture.h"
#include "crx/crx_header.h"
#include "crx_fixture_encoder.h"
#include "crx_fixture_header.h"
#include "korvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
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

// A Dual Pixel file of the body's own name, at the fixture's small frame.
const cr3::Result &bodyFixture(const std::string &model)
{
    static std::map<std::string, cr3::Result> made;
    auto found = made.find(model);
    if (found == made.end()) {
        cr3::Options o;
        o.model = model;
        found = made.emplace(model, cr3::build(o)).first;
    }
    return found->second;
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
    Korvel_buffer_datastream stream(file.data(), file.size());
    korvel::ByteSource source(stream);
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
    Korvel_buffer_datastream stream(file.data(), file.size());
    korvel::ByteSource source(stream);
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
        // The largest body's own file, so that only the frame's records and tiles can refuse it.
        std::vector<uint8_t> bytes = bodyFixture("EOS R5 Mark II").file;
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

namespace {

const CR2_camera_profile &profileOf(const std::string &name)
{
    const CR2_camera_profile *p = findCameraProfile(QString::fromStdString("Canon " + name));
    if (!p || p->model.toStdString() != name) {
        ADD_FAILURE() << "no profile " << name;
        return cameraProfilesA[0];
    }
    return *p;
}

// "the EOS R5's raw size 8352 x 5586", from the camera profile.
std::string bodyRawSize(const std::string &name)
{
    const CR2_camera_profile &p = profileOf(name);
    return "the " + name + "'s raw size " + std::to_string(p.rawWidth) + " x " + std::to_string(p.rawHeight);
}

} // namespace

// A frame within the largest body's but larger than the raw frame of the body the file names, on
// a sample as long as its coding could take: refused by the unpack before the sample is read, with
// the body's name and sizes. A frame of the body's own size is read.
TEST(Cr3LyingSize, FrameLargerThanItsOwnBodysIsRefusedBeforeTheSampleIsRead)
{
    struct Lie {
        const char *model;
        int width, height; // 0: the body's own width or height
        int selector;
        int unpack;
    };
    const Lie lies[] = {
        {"EOS R5", int(KORVEL_LARGEST_BODY_WIDTH), int(KORVEL_LARGEST_BODY_HEIGHT), 0, KORVEL_ERROR_TOO_BIG},
        {"EOS R5", 0, 0, 1, KORVEL_ERROR_CORRUPT},
        {"EOS R5 C", 8354, 0, 0, KORVEL_ERROR_TOO_BIG},
        {"EOS R10", 0, 4062, 1, KORVEL_ERROR_TOO_BIG},
        {"EOS R8", 6192, 4060, 0, KORVEL_ERROR_TOO_BIG},
        {"EOS R", 6888, 4546, 0, KORVEL_ERROR_CORRUPT},
    };
    for (const Lie &lie : lies) {
        const CR2_camera_profile &p = profileOf(lie.model);
        const uint32_t width = uint32_t(lie.width ? lie.width : p.rawWidth);
        const uint32_t height = uint32_t(lie.height ? lie.height : p.rawHeight);
        SCOPED_TRACE(std::string(lie.model) + " frame of " + std::to_string(width) + " x " + std::to_string(height));
        std::vector<uint8_t> bytes = bodyFixture(lie.model).file;
        const int track = lie.selector == 1 ? 5 : 3;
        // Both raw tracks, so that the second stays the first's pair; two tiles across, as the
        // fixture's records are.
        for (int raw : {3, 5})
            claimFrame(bytes, raw, {width, height, (width / 2 + 1) & ~1u, height});
        const uint64_t longest = korvel::crx::mostSampleBytes(trackHeader(bytes, track));
        const uint32_t claim = uint32_t(std::min<uint64_t>(longest, 0xFFFFFF00u));
        const std::string path = writeSparse("body.CR3", bytes, claimSample(bytes, track, claim));
        Korvel reader;
        const ReadOutcome o = readInChild(reader, path, lie.selector);
        std::remove(path.c_str());
        EXPECT_EQ(o.open, KORVEL_SUCCESS) << o.reason;
        EXPECT_EQ(o.unpack, lie.unpack) << o.reason;
        const std::string refusal = "frame " + std::to_string(lie.selector) + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is larger than " + bodyRawSize(lie.model);
        if (lie.unpack == KORVEL_ERROR_TOO_BIG) {
            EXPECT_NE(o.reason.find(refusal), std::string::npos) << o.reason;
            EXPECT_LT(o.peakRise, 16ll << 20) << "peak memory rose by " << o.peakRise << " bytes";
        } else {
            EXPECT_EQ(o.reason.find("is larger than"), std::string::npos) << o.reason;
        }
    }
}

namespace {

// Makes every tile, plane and subband record of a v1 sample claim planeBytes for each plane;
// returns the sample's claimed length.
uint64_t claimPlanes(std::vector<uint8_t> &f, uint64_t sample, const korvel::crx::ImageHeader &h, uint32_t planeBytes)
{
    size_t at = size_t(sample);
    const uint32_t tiles = h.tilesAcross() * h.tilesDown();
    for (uint32_t t = 0; t < tiles; ++t) {
        EXPECT_EQ(getBe32(f, at) >> 16, 0xFF01u) << "tile record";
        putBe32(f, at + 4, planeBytes * h.planes);
        at += 12;
        for (uint32_t p = 0; p < h.planes; ++p) {
            EXPECT_EQ(getBe32(f, at) >> 16, 0xFF02u) << "plane record";
            putBe32(f, at + 4, planeBytes);
            EXPECT_EQ(getBe32(f, at + 12) >> 16, 0xFF03u) << "subband record";
            putBe32(f, at + 16, planeBytes);
            at += 24;
        }
    }
    return h.sampleHeaderSize + uint64_t(tiles) * h.planes * planeBytes;
}

} // namespace

// Tile records that claim as much as the largest body's frame could take cost no more memory
// than an honest file of that frame: the planes are read as they are decoded, not whole first.
TEST(Cr3LyingSize, TileRecordsClaimingTheLongestCodingCostNoMoreThanAnHonestFrame)
{
    cr3::Options o;
    o.frames = 1;
    o.model = "EOS R5 Mark II";
    o.width = KORVEL_LARGEST_BODY_WIDTH;
    o.height = KORVEL_LARGEST_BODY_HEIGHT;
    const std::string honest = [&] {
        const cr3::Result r = cr3::build(o);
        return writeSparse("honest.CR3", r.file, 0);
    }();
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(honest, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Korvel_buffer_datastream stream(bytes.data(), bytes.size());
    korvel::ByteSource source(stream);
    korvel::cr3::Container box;
    ASSERT_EQ(korvel::cr3::parseContainer(source, box), korvel::cr3::ParseResult::Ok);
    ASSERT_NE(box.mainRaw(), nullptr);
    const korvel::cr3::Track main = *box.mainRaw();
    const uint64_t longest = std::min<uint64_t>(korvel::crx::mostSampleBytes(main.crx), 0xFFFFFF00u);
    const uint64_t planes = uint64_t(main.crx.tilesAcross()) * main.crx.tilesDown() * main.crx.planes;
    const uint32_t plane = uint32_t((longest - main.crx.sampleHeaderSize) / planes) & ~7u;
    const uint64_t claim = claimPlanes(bytes, main.sampleOffset, main.crx, plane);
    ASSERT_GT(claim, uint64_t(400) << 20);
    const std::string lying = writeSparse("tiles.CR3", bytes, claimSample(bytes, 3, uint32_t(claim)));
    bytes.clear();
    bytes.shrink_to_fit();

    Korvel reader;
    const ReadOutcome told = readInChild(reader, honest, 0);
    const ReadOutcome lied = readInChild(reader, lying, 0);
    std::remove(honest.c_str());
    std::remove(lying.c_str());
    EXPECT_EQ(told.open, KORVEL_SUCCESS) << told.reason;
    EXPECT_EQ(told.unpack, KORVEL_SUCCESS) << told.reason;
    EXPECT_EQ(lied.open, KORVEL_SUCCESS) << lied.reason;
    EXPECT_EQ(lied.unpack, KORVEL_ERROR_CORRUPT) << lied.reason;
    EXPECT_NE(lied.reason.find("tile 0 plane 0: plane data ends at byte"), std::string::npos) << lied.reason;
    EXPECT_GT(told.peakRise, 2ll * KORVEL_LARGEST_BODY_WIDTH * KORVEL_LARGEST_BODY_HEIGHT);
    EXPECT_LE(lied.peakRise, told.peakRise * 3 / 2)
        << "tiles claimed at " << claim << " bytes: peak memory rose by " << lied.peakRise << " bytes, "
        << told.peakRise << " for the honest file";
    std::cout << "tiles claimed at " << claim << " bytes: peak memory rose by " << lied.peakRise << " bytes, "
              << told.peakRise << " for the honest file\n";
}
