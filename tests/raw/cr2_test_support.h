/*
 * Builds CR2 fixtures in memory, reads and patches little-endian fields in them, and moves bytes
 * to and from temporary files. ifdChain starts from the offset stored at byte 4 and follows the
 * link that nextIfdLink locates behind each directory; entryOf then finds a tag within one of
 * them. The accessors do not check positions, so callers must pass offsets that lie inside the
 * bytes.
 */
#pragma once
// Shared helpers of the CR2 reader tests: fixtures made in memory and small byte accessors.

#include "cr2/cr2_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

inline Cr2Fixture makeFixture(const Cr2FixtureOptions &options = Cr2FixtureOptions())
{
    Cr2Fixture fixture;
    std::string error;
    // A failure is recorded but does not stop the test, so the fixture is returned even then.
    EXPECT_TRUE(makeCr2Fixture(options, fixture, error)) << error;
    return fixture;
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
inline uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline void setLe32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void setLe16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Position of the 12-byte entry of `tag` in the directory at `ifd`, or 0.
inline size_t entryOf(const std::vector<uint8_t> &b, size_t ifd, uint16_t tag)
{
    // A 16-bit count comes before the entries, so entry 3 starts at ifd + 2 + 36.
    const uint16_t n = le16(b, ifd);
    for (size_t i = 0; i < n; ++i)
        if (le16(b, ifd + 2 + i * 12) == tag)
            return ifd + 2 + i * 12;
    return 0;
}
inline size_t nextIfdLink(const std::vector<uint8_t> &b, size_t ifd) { return ifd + 2 + size_t(le16(b, ifd)) * 12; }

// Directory positions of the fixture's chain: IFD0 ... IFD3 (IFD4).
inline std::vector<size_t> ifdChain(const std::vector<uint8_t> &b)
{
    std::vector<size_t> chain;
    // A zero link ends the chain, and the limit of 8 ends one that loops back on itself.
    for (size_t at = le32(b, 4); at && chain.size() < 8; at = le32(b, nextIfdLink(b, at)))
        chain.push_back(at);
    return chain;
}

inline std::string tempPath(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    // The process id keeps test runs in parallel processes from sharing files.
    return std::string(dir && *dir ? dir : "/tmp") + "/ombrelix_raw_" + std::to_string(::getpid()) + "_" + name;
}

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
