#pragma once

#include "common/run_program.h"

#include <QByteArray>
#include <QChar>
#include <QFile>
#include <QList>
#include <QTemporaryFile>
#include <cstdint>
#include <vector>

// A frame of 16-bit samples, row-major.
struct Pgm
{
    int width = 0, height = 0;
    std::vector<uint16_t> samples;
    uint16_t at(int r, int c) const { return samples[size_t(r) * size_t(width) + size_t(c)]; }
};

// A 16-bit binary PGM, as dcraw -4 and rawdump --pgm write it; empty when it is not one or is short.
inline Pgm readPgm(const QByteArray &bytes)
{
    Pgm pgm;
    QList<QByteArray> header;
    int pos = 0;
    while (header.size() < 4 && pos < bytes.size()) {
        while (pos < bytes.size() && QChar(bytes[pos]).isSpace())
            ++pos;
        const int start = pos;
        while (pos < bytes.size() && !QChar(bytes[pos]).isSpace())
            ++pos;
        header << bytes.mid(start, pos - start);
    }
    ++pos;
    if (header.size() < 4 || header[0] != "P5")
        return pgm;
    const qint64 count = qint64(header[1].toInt()) * header[2].toInt();
    if (count <= 0 || bytes.size() - pos < count * 2)
        return pgm;
    pgm.width = header[1].toInt();
    pgm.height = header[2].toInt();
    pgm.samples.resize(size_t(count));
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + pos);
    for (qint64 i = 0; i < count; ++i)
        pgm.samples[size_t(i)] = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
    return pgm;
}

// One frame of a raw or DNG file as dcraw reads it: the raw samples, unscaled. dcraw writes into
// a temporary file, since a pipe is slow to read a frame of tens of megabytes through.
inline Pgm dcrawFrame(const QString &file, int frame = 0)
{
    QTemporaryFile out;
    if (!out.open())
        return Pgm();
    runProgram("dcraw", {"-D", "-4", "-t", "0", "-c", "-s", QString::number(frame), file}, nullptr, out.fileName());
    QFile in(out.fileName());
    return in.open(QIODevice::ReadOnly) ? readPgm(in.readAll()) : Pgm();
}
