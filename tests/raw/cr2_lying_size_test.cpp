// Lengths a CR2 file states but its data cannot need. A sparse file makes them cheap: it claims
// gigabytes on a few blocks of disk, so the file's length bounds nothing. Each lying length is
// refused (or its entry left out) before anything is allocated for it, and the peak memory of
// the reading process stays far below the claim.

#include "../camera/all_profiles.h"
#include "codec/lossless_jpeg.h"
#include "cr2/ljpeg_encoder.h"
#include "cr2_test_support.h"
#include "engine/raw/korvel_exif.h"
#include "lying_size_support.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>

namespace {

size_t chainIfd(const std::vector<uint8_t> &b, int index) { return ifdChain(b)[size_t(index)]; }
size_t exifIfd(const std::vector<uint8_t> &b) { return le32(b, entryOf(b, chainIfd(b, 0), 0x8769) + 8); }
uint32_t valueOf(const std::vector<uint8_t> &b, size_t ifd, uint16_t tag) { return le32(b, entryOf(b, ifd, tag) + 8); }

// Sets the one-LONG StripByteCounts of a directory; returns the end of the strip it claims.
uint64_t claimStrip(std::vector<uint8_t> &b, size_t ifd, uint32_t length)
{
    const size_t entry = entryOf(b, ifd, 0x117);
    EXPECT_EQ(le32(b, entry + 4), 1u) << "one strip";
    setLe32(b, entry + 8, length);
    return uint64_t(valueOf(b, ifd, 0x111)) + length;
}

// Reads the file through the engine's reader in a child; `kept` is the maker note's length.
ReadOutcome readCr2InChild(const std::string &path, int frame)
{
    Korvel_EXIF reader(0);
    return readInChild(reader, path, frame, [&reader] { return reader.exifStore.makerNote.size(); });
}

Cr2Fixture dualPixelFixture()
{
    Cr2FixtureOptions options;
    options.width = 1024;
    options.height = 512;
    return makeFixture(options);
}

TEST(Cr2LyingSize, RefusedBeforeAllocatingWithPeakMemoryFarBelowTheClaim)
{
    struct Lie {
        const char *name;
        // Makes the lie in the bytes; returns the end of the data it claims.
        std::function<uint64_t(std::vector<uint8_t> &)> make;
        int frame;
        int open, unpack, thumb;
        const char *reason;
        long long makerNote = -1; // expected maker-note bytes kept, -1 for any
    };
    const Lie lies[] = {
        {"IFD3 raw strip of 0xFFFFFF00 bytes",
         [](auto &b) { return claimStrip(b, chainIfd(b, 3), 0xFFFFFF00u); }, 0, KORVEL_ERROR_TOO_BIG, -100, -100,
         "raw strip of 4294967040 bytes is above the "},
        {"IFD4 raw strip of 2 GiB, second frame",
         [](auto &b) { return claimStrip(b, chainIfd(b, 4), 0x80000000u); }, 1, KORVEL_ERROR_TOO_BIG, -100, -100,
         "raw strip of 2147483648 bytes is above the "},
        {"IFD0 thumbnail of 0xFFFFFF00 bytes",
         [](auto &b) { return claimStrip(b, chainIfd(b, 0), 0xFFFFFF00u); }, 0, KORVEL_SUCCESS, KORVEL_SUCCESS,
         KORVEL_ERROR_TOO_BIG, "thumbnail of 4294967040 bytes is above the 33554432 bytes the thumbnail cap allows"},
        {"maker note of 2 GiB",
         [](auto &b) {
             const size_t entry = entryOf(b, exifIfd(b), 0x927C);
             setLe32(b, entry + 4, 0x7FFFFF00u);
             return uint64_t(le32(b, entry + 8)) + 0x7FFFFF00u;
         },
         0, KORVEL_SUCCESS, KORVEL_SUCCESS, KORVEL_SUCCESS, "", 0},
    };
    const Cr2Fixture fixture = dualPixelFixture();
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> bytes = fixture.file;
        const uint64_t end = lie.make(bytes);
        ASSERT_GT(end, uint64_t(1) << 31);
        const std::string path = writeSparse("lying.CR2", bytes, end);
        const ReadOutcome o = readCr2InChild(path, lie.frame);
        std::remove(path.c_str());
        expectOutcome(o, lie.open, lie.unpack, lie.thumb, lie.reason);
        if (lie.makerNote >= 0) {
            EXPECT_EQ(o.kept, lie.makerNote);
        }
    }

    // The measure sees what a read takes: the honest file's decode maps its 1 MiB raw plane.
    const std::string path = writeSparse("honest.CR2", fixture.file, 0);
    const ReadOutcome o = readCr2InChild(path, 0);
    std::remove(path.c_str());
    EXPECT_EQ(o.open, KORVEL_SUCCESS);
    EXPECT_EQ(o.unpack, KORVEL_SUCCESS);
    EXPECT_EQ(o.thumb, KORVEL_SUCCESS);
    EXPECT_GT(o.kept, 100);
    EXPECT_GT(o.peakRise, 1024ll * 512 * 2);
}

// Makes the raw directory, its slices and its lossless JPEG claim a frame of width x height
// (the fixture's layout: two components, the JPEG twice as wide and half as high); returns the
// longest strip that coding can take.
uint64_t claimFrame(std::vector<uint8_t> &b, size_t ifd, uint16_t width, uint16_t height)
{
    setLe16(b, entryOf(b, ifd, 0x100) + 8, width);
    setLe16(b, entryOf(b, ifd, 0x101) + 8, height);
    const size_t slices = valueOf(b, ifd, 0xC640);
    setLe16(b, slices, 1);
    setLe16(b, slices + 2, uint16_t(width / 2));
    setLe16(b, slices + 4, uint16_t(width - width / 2));
    const size_t strip = valueOf(b, ifd, 0x111);
    size_t sof = strip;
    while (sof + 10 < b.size() && !(b[sof] == 0xFF && b[sof + 1] == 0xC3))
        ++sof;
    EXPECT_EQ(b[sof + 9], 2) << "two components";
    const auto setBe16 = [&b](size_t at, unsigned v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    };
    setBe16(sof + 5, height / 2u);
    setBe16(sof + 7, width);
    korvel::LosslessJpegHeader header;
    EXPECT_EQ(korvel::parseLosslessJpegHeader(b.data() + strip, b.size() - strip, header), korvel::LosslessJpegStatus::Ok);
    return korvel::mostLosslessJpegBytes(header);
}

// A frame no body we read has, on a strip as long as its coding could take: refused by the unpack
// before the strip is read.
TEST(Cr2LyingSize, FrameAboveTheLargestBodyIsRefusedBeforeItsStripIsRead)
{
    struct Lie {
        const char *name;
        int ifd, frame;
        uint16_t width, height;
        const char *reason;
    };
    const Lie lies[] = {
        {"IFD3 of 16384 x 8192", 3, 0, 16384, 8192, "frame 0 of 16384 x 8192 is larger than the largest body's 8480 x 5650"},
        {"IFD4 of 16384 x 8192", 4, 1, 16384, 8192, "frame 1 of 16384 x 8192 is larger than the largest body's 8480 x 5650"},
        {"IFD3 one column wider than the largest body", 3, 0, KORVEL_LARGEST_BODY_WIDTH + 2, KORVEL_LARGEST_BODY_HEIGHT,
         "frame 0 of 8482 x 5650 is larger than the largest body's"},
        {"IFD3 two rows higher than the largest body", 3, 0, KORVEL_LARGEST_BODY_WIDTH, KORVEL_LARGEST_BODY_HEIGHT + 2,
         "frame 0 of 8480 x 5652 is larger than the largest body's"},
    };
    const Cr2Fixture fixture = dualPixelFixture();
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> bytes = fixture.file;
        const size_t ifd = chainIfd(bytes, lie.ifd);
        const uint64_t longest = claimFrame(bytes, ifd, lie.width, lie.height);
        ASSERT_GT(longest, uint64_t(100) << 20);
        const uint32_t claim = uint32_t(std::min<uint64_t>(longest, 0xFFFFFF00u));
        const std::string path = writeSparse("frame.CR2", bytes, claimStrip(bytes, ifd, claim));
        const ReadOutcome o = readCr2InChild(path, lie.frame);
        std::remove(path.c_str());
        EXPECT_EQ(o.open, KORVEL_SUCCESS) << o.reason;
        EXPECT_EQ(o.unpack, KORVEL_ERROR_TOO_BIG) << o.reason;
        EXPECT_NE(o.reason.find(lie.reason), std::string::npos) << o.reason;
        EXPECT_LT(o.peakRise, 16ll << 20) << "peak memory rose by " << o.peakRise << " bytes, strip claimed at " << claim;
        std::cout << lie.name << ": strip claimed at " << claim << " bytes, peak memory rose by " << o.peakRise
                  << " bytes: " << o.reason << "\n";
    }
}

// Every CR2 comes from the 5D Mark IV: a frame within the largest body's but larger than the 5D
// Mark IV's, on a strip as long as its coding could take, is refused by the unpack before the strip
// is read, whatever body the file names. The 5D Mark IV's own frame is read.
TEST(Cr2LyingSize, FrameLargerThanThe5DMarkIVsIsRefusedBeforeItsStripIsRead)
{
    const CR2_camera_profile *body = findCameraProfile("Canon EOS 5D Mark IV");
    ASSERT_NE(body, nullptr);
    const uint16_t width = uint16_t(body->rawWidth), height = uint16_t(body->rawHeight);
    struct Lie {
        const char *name;
        const char *model; // the body the file names
        int ifd, frame;
        uint16_t width, height;
        int unpack;
    };
    const Lie lies[] = {
        {"IFD3 two columns wider", "EOS 5D Mark IV", 3, 0, uint16_t(width + 2), height, KORVEL_ERROR_TOO_BIG},
        {"IFD4 two rows higher", "EOS 5D Mark IV", 4, 1, width, uint16_t(height + 2), KORVEL_ERROR_TOO_BIG},
        {"IFD3 of the largest body, the file naming it", "EOS R5 Mark II", 3, 0,
         uint16_t(KORVEL_LARGEST_BODY_WIDTH), uint16_t(KORVEL_LARGEST_BODY_HEIGHT), KORVEL_ERROR_TOO_BIG},
        {"IFD4 of the EOS R's frame, the file naming it", "EOS R", 4, 1, 6888, 4546, KORVEL_ERROR_TOO_BIG},
        {"IFD3 of the 5D Mark IV's own frame", "EOS 5D Mark IV", 3, 0, width, height, KORVEL_ERROR_CORRUPT},
    };
    for (const Lie &lie : lies) {
        SCOPED_TRACE(lie.name);
        Cr2FixtureOptions options;
        options.width = 1024;
        options.height = 512;
        options.model = lie.model;
        std::vector<uint8_t> bytes = makeFixture(options).file;
        const size_t ifd = chainIfd(bytes, lie.ifd);
        const uint64_t longest = claimFrame(bytes, ifd, lie.width, lie.height);
        // The frame that is read is claimed on a strip of two bits a sample, its data a hole.
        const uint32_t claim = lie.unpack == KORVEL_ERROR_TOO_BIG ? uint32_t(std::min<uint64_t>(longest, 0xFFFFFF00u))
                                                                  : uint32_t(lie.width) * lie.height / 4;
        const std::string path = writeSparse("body.CR2", bytes, claimStrip(bytes, ifd, claim));
        const ReadOutcome o = readCr2InChild(path, lie.frame);
        std::remove(path.c_str());
        EXPECT_EQ(o.open, KORVEL_SUCCESS) << o.reason;
        EXPECT_EQ(o.unpack, lie.unpack) << o.reason;
        if (lie.unpack == KORVEL_ERROR_TOO_BIG) {
            const std::string reason = "frame " + std::to_string(lie.frame) + " of " + std::to_string(lie.width) +
                                       " x " + std::to_string(lie.height) + " is larger than the EOS 5D Mark IV's raw size " +
                                       std::to_string(width) + " x " + std::to_string(height);
            EXPECT_NE(o.reason.find(reason), std::string::npos) << o.reason;
            EXPECT_LT(o.peakRise, 16ll << 20) << "peak memory rose by " << o.peakRise << " bytes, strip claimed at "
                                              << claim;
        } else {
            EXPECT_EQ(o.reason.find("is larger than"), std::string::npos) << o.reason;
        }
    }
}

// The reader's largest body is the largest raw frame of the built-in profiles.
TEST(Cr2LyingSize, TheLargestBodyIsTheLargestBuiltInProfilesFrame)
{
    int32_t width = 0, height = 0;
    for (const CR2_camera_profile *p : allProfiles()) {
        width = std::max(width, p->rawWidth);
        height = std::max(height, p->rawHeight);
    }
    EXPECT_EQ(uint32_t(width), KORVEL_LARGEST_BODY_WIDTH);
    EXPECT_EQ(uint32_t(height), KORVEL_LARGEST_BODY_HEIGHT);
}

TEST(Cr2LyingSize, StripAsLongAsItsCodingCanTakeIsStillRead)
{
    const Cr2Fixture fixture = dualPixelFixture();
    const std::vector<uint8_t> &file = fixture.file;
    const size_t raw = chainIfd(file, 3);
    const uint32_t at = valueOf(file, raw, 0x111), length = valueOf(file, raw, 0x117);
    korvel::LosslessJpegHeader header;
    ASSERT_EQ(korvel::parseLosslessJpegHeader(file.data() + at, length, header), korvel::LosslessJpegStatus::Ok);
    ASSERT_GT(korvel::mostLosslessJpegBytes(header), length);
    expectBoundIsTheEdge(
        korvel::mostLosslessJpegBytes(header),
        [&](uint64_t claim) {
            std::vector<uint8_t> bytes = file;
            return writeSparse("padded.CR2", bytes, claimStrip(bytes, raw, uint32_t(claim)));
        },
        "raw strip", "its lossless JPEG coding can take");
}

TEST(Cr2LyingSize, TheBoundHoldsTheHardestDataTheEncoderCodes)
{
    // Noise over the whole range and alternating extremes give the longest codes there are.
    std::mt19937 random(7);
    for (int precision : {12, 14, 16})
        for (int components : {2, 4})
            for (bool noise : {true, false}) {
                SCOPED_TRACE(std::to_string(precision) + " bits, " + std::to_string(components) + " components" +
                             (noise ? ", noise" : ", extremes"));
                const int width = 64, lines = 24;
                std::vector<uint16_t> samples(size_t(width * lines * components));
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = uint16_t(noise ? random() & ((1u << precision) - 1)
                                                : ((i / size_t(components)) % 2 ? (1u << precision) - 1 : 0));
                const std::vector<uint8_t> stream =
                    fixture::encodeLosslessJpeg(samples, width, lines, components, precision);
                korvel::LosslessJpegHeader header;
                ASSERT_EQ(korvel::parseLosslessJpegHeader(stream.data(), stream.size(), header),
                          korvel::LosslessJpegStatus::Ok);
                EXPECT_LE(stream.size(), korvel::mostLosslessJpegBytes(header));
            }
}

} // namespace
