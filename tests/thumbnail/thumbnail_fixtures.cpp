/*
 * Loads the HEVC test files and assembles length-prefixed boxes with big-endian numbers for tests
 * that need hand-made streams.
 */
#include "thumbnail_fixtures.h"

#include <QFile>

static QString fixturePath(const QString &name)
{
    return QStringLiteral(OMBRELIX_SOURCE_DIR "/tests/data/hevc/") + name;
}

QByteArray hevcFixture(const QString &name)
{
    QFile f(fixturePath(name + QStringLiteral(".hevcbox")));
    // A file that cannot be opened gives an empty array, so the fault shows in the test that uses
    // it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage hevcReference(const QString &name)
{
    return QImage(fixturePath(name + QStringLiteral(".png"))).convertToFormat(QImage::Format_RGB888);
}

void appendBe32(std::vector<uint8_t> &out, uint32_t value)
{
    // Highest byte first: 0x12345678 is appended as 12 34 56 78.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendBe16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> box(const char (&type)[5], const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out;
    // The size counts its own 4 bytes and the 4 of the type, so a 4-byte payload gives 12.
    appendBe32(out, static_cast<uint32_t>(payload.size() + 8));
    // The fifth character of type is the closing zero of the literal and is left out.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
