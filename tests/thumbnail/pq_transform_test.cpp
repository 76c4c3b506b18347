/*
 * Checks the conversion of 8-bit PQ-coded RGB bytes to sRGB and the ICC profile behind it. The
 * colour tests load the default profile and probe a few codes, and the failure test gives separate
 * transforms a missing, a short and a junk file, then repairs the last one. The final test runs
 * the generator program and compares its output byte for byte with the committed profile.
 */
#include "engine/thumbnail/pq_transform.h"
#include "resources/resources.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Takes the pixels by value, so a test can pass a literal list and get the converted copy back.
std::vector<uint8_t> transformed(PqToSrgbTransform &t, std::vector<uint8_t> rgb)
{
    EXPECT_TRUE(t.apply(rgb));
    return rgb;
}

// 8-bit full-range PQ codes: 148 is PQ reference white (203 cd/m2), 130 about 100 cd/m2.
TEST(PqTransform, ReferenceWhiteBecomesSrgbWhite)
{
    PqToSrgbTransform t;
    EXPECT_FALSE(t.hasContext());
    t.createPqTransform();
    ASSERT_TRUE(t.hasTransform());
    // Five grey pixels in one buffer, three bytes each: code 148 starts at byte 3, 130 at 6, 255
    // at 9 and 20 at 12.
    const std::vector<uint8_t> out = transformed(t, {0, 0, 0, 148, 148, 148, 130, 130, 130, 255, 255, 255, 20, 20, 20});
    EXPECT_EQ(out[0], 0);
    for (int i = 3; i < 6; ++i)
        EXPECT_GE(out[i], 253) << i;
    for (int i = 6; i < 9; ++i) {
        EXPECT_GT(out[i], 170) << i;
        EXPECT_LT(out[i], 205) << i;
    }
    EXPECT_EQ(out[9], 255);
    EXPECT_GT(out[12], 0); // shadows are not crushed to black
    EXPECT_LT(out[12], 40);
}

TEST(PqTransform, WideGamutPrimariesMapIntoSrgb)
{
    PqToSrgbTransform t;
    t.createPqTransform();
    // Pure red of the wide gamut lies outside sRGB, so green and blue must end near 0.
    const std::vector<uint8_t> red = transformed(t, {120, 0, 0});
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 10);
    EXPECT_LT(red[2], 10);
}

TEST(PqTransform, UnusableProfilesLeaveNoTransform)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shortFile = dir.filePath(QStringLiteral("short.icc"));
    const QString junkFile = dir.filePath(QStringLiteral("junk.icc"));
    {
        // Leaving this scope closes both files, which flushes the bytes before a transform reads
        // them.
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(99, 'x'));
        QFile g(junkFile);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(QByteArray(100, 'x'));
    }
    PqToSrgbTransform missing(dir.filePath(QStringLiteral("none.icc")));
    missing.createPqTransform();
    EXPECT_FALSE(missing.hasTransform());
    EXPECT_FALSE(missing.hasContext());

    PqToSrgbTransform tooShort(shortFile);
    tooShort.createPqTransform();
    EXPECT_FALSE(tooShort.hasTransform());
    EXPECT_FALSE(tooShort.hasContext());
    // A refused apply must leave the pixels as they were.
    std::vector<uint8_t> pixels = {1, 2, 3};
    EXPECT_FALSE(tooShort.apply(pixels));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3}));

    // 100 bytes reach Little CMS, which refuses them; the context stays.
    PqToSrgbTransform junk(junkFile);
    junk.createPqTransform();
    EXPECT_FALSE(junk.hasTransform());
    EXPECT_TRUE(junk.hasContext());

    // A later try reads the file again.
    QFile::remove(junkFile);
    ombrelixInitResources();
    // QFile::copy does not overwrite, so the junk file has to be gone first.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/icc/ITUR_2100_PQ_FULL.ICC"), junkFile));
    junk.createPqTransform();
    EXPECT_TRUE(junk.hasTransform());
}

TEST(PqTransform, GeneratorWritesTheCommittedProfile)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("pq.icc"));
    ASSERT_EQ(QProcess::execute(QStringLiteral(MAKE_PQ_PROFILE), {out}), 0);
    QFile generated(out), committed(QStringLiteral(OMBRELIX_SOURCE_DIR "/resources/icc/ITUR_2100_PQ_FULL.ICC"));
    ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    const QByteArray bytes = generated.readAll();
    EXPECT_EQ(bytes, committed.readAll());
    // ICC header: display class, RGB data, XYZ connection space, version 4.2.
    EXPECT_EQ(bytes.mid(12, 4), QByteArray("mntr"));
    EXPECT_EQ(bytes.mid(16, 4), QByteArray("RGB "));
    EXPECT_EQ(bytes.mid(20, 4), QByteArray("XYZ "));
    // Byte 8 is the major version; the high half of byte 9 is the minor one, so 0x20 reads as .2.
    EXPECT_EQ(bytes.at(8), 4);
    EXPECT_EQ(bytes.at(9), 0x20);
}

} // namespace
