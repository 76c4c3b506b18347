// The reader's file stream over an open descriptor: it reads the file that was opened, whatever is
// at its path by then, never moves the descriptor's offset, so two threads read one file through
// duplicates at once, and refuses what is no regular file with the reason.

#include "cr2/cr2_fixture.h"
#include "io/datastream.h"
#include "korvel.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (uint8_t &b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

void writeFile(const QString &path, const std::vector<uint8_t> &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

int openRead(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

void renameOver(const QString &from, const QString &to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

TEST(FileDatastream, ReadsAtEveryPlaceAsTheFileHoldsThemAndLeavesTheDescriptorsOffset)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data");
    const size_t size = 200000; // three buffers and a part
    const std::vector<uint8_t> bytes = pattern(size, 7);
    writeFile(path, bytes);
    const int fd = openRead(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);

    Korvel_file_datastream s(fd);
    ASSERT_TRUE(s.valid()) << s.refusal().reason();
    EXPECT_EQ(s.streamSize(), int64_t(size));
    struct Read
    {
        int64_t at;
        uint64_t size, count;
        int64_t whole; // elements delivered
    };
    const Read reads[] = {
        {0, 1, 16, 16},
        {65530, 1, 12, 12},           // across the end of the first buffer
        {65536, 4, 3, 3},
        {10, 1, 100000, 100000},      // larger than the buffer: read past it
        {65000, 1, 70000, 70000},     // partly buffered, the rest past the buffer
        {199990, 1, 10, 10},          // the last bytes
        {199990, 4, 5, 2},            // two whole elements and a part
        {199995, 1, 100, 5},
        {int64_t(size), 1, 1, 0},     // at the end
        {int64_t(size) + 50, 1, 1, 0},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(testing::Message() << "at " << r.at << ", " << r.count << " of " << r.size);
        ASSERT_EQ(s.seekTo(r.at, SEEK_SET), 0);
        std::vector<uint8_t> got(r.size * r.count, 0xEE);
        EXPECT_EQ(s.readBlock(got.data(), r.size, r.count), r.whole);
        const size_t delivered = size_t(std::min<int64_t>(int64_t(r.size * r.count), std::max<int64_t>(0, int64_t(size) - r.at)));
        EXPECT_EQ(s.streamPosition(), r.at + int64_t(delivered));
        for (size_t i = 0; i < got.size(); ++i) {
            const uint8_t want = i < delivered ? bytes[size_t(r.at) + i] : 0xEE;
            if (got[i] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int(got[i]) << ", not " << int(want);
                break;
            }
        }
    }
    // Byte by byte across a buffer's end, after a seek back into bytes already read.
    ASSERT_EQ(s.seekTo(65534, SEEK_SET), 0);
    for (size_t i = 65534; i < 65540; ++i)
        EXPECT_EQ(s.readByte(), int(bytes[i])) << i;
    ASSERT_EQ(s.seekTo(-2, SEEK_END), 0);
    EXPECT_EQ(s.readByte(), int(bytes[size - 2]));
    EXPECT_EQ(s.readByte(), int(bytes[size - 1]));
    EXPECT_EQ(s.readByte(), -1);
    EXPECT_NE(s.seekTo(-1, SEEK_SET), 0);

    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123) << "the caller's descriptor offset moved";
    ::close(fd);
}

Cr2Fixture cr2(uint32_t seed)
{
    Cr2FixtureOptions options;
    options.seed = seed;
    Cr2Fixture fixture;
    std::string error;
    EXPECT_TRUE(makeCr2Fixture(options, fixture, error)) << error;
    return fixture;
}

TEST(FileDatastream, TheReaderDecodesTheFileItsDescriptorOpenedWhateverIsAtThePathNow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0001.CR2"), other = dir.filePath("other.CR2");
    const Cr2Fixture first = cr2(1), second = cr2(9);
    ASSERT_NE(first.frames.at(1), second.frames.at(1));
    writeFile(path, first.file);
    const int fd = openRead(path);
    ASSERT_GE(fd, 0);
    writeFile(other, second.file);
    renameOver(other, path);

    Korvel reader;
    for (int frame : {1, 0}) {
        SCOPED_TRACE(frame);
        reader.recycle();
        reader.imgdata.params.frame_selector = frame;
        ASSERT_EQ(reader.open_descriptor(fd), KORVEL_SUCCESS) << reader.refusal_reason();
        ASSERT_EQ(reader.unpack(), KORVEL_SUCCESS) << reader.refusal_reason();
        const korvel_sizes_t &sizes = reader.imgdata.sizes;
        ASSERT_EQ(size_t(sizes.raw_width) * sizes.raw_height, first.frames.at(size_t(frame)).size());
        ASSERT_EQ(sizes.raw_pitch, sizes.raw_width * 2u);
        const std::vector<uint16_t> plane(reader.imgdata.rawdata.raw_plane,
                                          reader.imgdata.rawdata.raw_plane + first.frames.at(size_t(frame)).size());
        EXPECT_TRUE(plane == first.frames.at(size_t(frame))) << "frame " << frame << " is not the opened file's";
    }
    reader.recycle();
    // The caller's descriptor stays its own: open, and still the first file.
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), first.file.size());
    ::close(fd);
}

TEST(FileDatastream, TwoThreadsReadOneFileThroughDuplicatesOfOneDescriptor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data");
    const std::vector<uint8_t> bytes = pattern(1 << 20, 3);
    writeFile(path, bytes);
    const int fd = openRead(path);
    ASSERT_GE(fd, 0);
    // Each thread reads the whole file in steps of its own size, seeking before each, so that
    // a shared offset would hand one thread bytes from the other's place.
    const auto readAll = [&](uint64_t step, bool &same) {
        Korvel_file_datastream s(fd);
        std::vector<uint8_t> got(bytes.size(), 0);
        same = s.valid();
        for (uint64_t at = 0; same && at < bytes.size(); at += step) {
            const uint64_t n = std::min<uint64_t>(step, bytes.size() - at);
            same = s.seekTo(int64_t(at), SEEK_SET) == 0 && s.readBlock(got.data() + at, 1, n) == int64_t(n);
        }
        same = same && got == bytes;
    };
    for (int round = 0; round < 8; ++round) {
        bool a = false, b = false;
        std::thread one([&] { readAll(4093, a); });
        std::thread two([&] { readAll(70001, b); });
        one.join();
        two.join();
        ASSERT_TRUE(a && b) << "round " << round;
    }
    ::close(fd);
}

TEST(FileDatastream, WhatIsNoOpenRegularFileIsRefusedWithTheReason)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // Above every descriptor number the kernel gives out.
    const int closed = INT_MAX;
    struct Case
    {
        const char *what;
        std::function<int()> open;
        const char *reason;
    };
    const Case cases[] = {
        {"no descriptor", [] { return -1; }, "no descriptor"},
        {"a number no file is open at", [closed] { return closed; }, "Bad file descriptor"},
        {"a folder", [&] { return ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_CLOEXEC); },
         "not a regular file"},
        {"a pipe", [&] { return ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC); },
         "not a regular file"},
    };
    for (const Case &c : cases) {
        const int fd = c.open();
        Korvel reader;
        EXPECT_EQ(reader.open_descriptor(fd), KORVEL_ERROR_OPEN) << c.what;
        EXPECT_NE(std::strstr(reader.refusal_reason(), c.reason), nullptr) << c.what << ": " << reader.refusal_reason();
        if (fd >= 0 && fd != closed) {
            EXPECT_EQ(::close(fd), 0) << c.what << ": the caller's descriptor was closed";
        }
    }
}

} // namespace
