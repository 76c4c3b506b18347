/*
 * Declares the fixture loaders and box builders that the thumbnail tests share.
 */
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Bytes of a committed fixture under tests/data/hevc.
QByteArray hevcFixture(const QString &name);
// The expected picture for a fixture, as RGB888; a null image if it cannot be read.
QImage hevcReference(const QString &name);

// Builders of box streams.
std::vector<uint8_t> box(const char (&type)[5], const std::vector<uint8_t> &payload);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
void appendBe32(std::vector<uint8_t> &out, uint32_t value);
void appendBe16(std::vector<uint8_t> &out, uint16_t value);

// The pointer holds only as long as the array lives and is not changed.
inline const uint8_t *bytesOf(const QByteArray &a) { return reinterpret_cast<const uint8_t *>(a.constData()); }
inline uint32_t lengthOf(const QByteArray &a) { return static_cast<uint32_t>(a.size()); }
