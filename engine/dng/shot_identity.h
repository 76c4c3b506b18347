#pragma once

// What tells one shot's DNG from another's: the source file's name, the body's serial, the
// capture time to the sub-second and the raw size. Read back from a DNG that this program wrote,
// or worked out from the values a DNG would be written from, so that the two can be compared.

#include <QByteArray>
#include <QString>
#include <cstdint>

class dng_exif;
struct dng_path_look;

struct ShotIdentity
{
    QByteArray rawFileName;  // OriginalRawFileName
    QByteArray bodySerial;   // Exif BodySerialNumber
    // The maker note's SerialNumber and SerialNumberFormat entries (0x000C, 0x0015) as stored.
    QByteArray makerSerial;
    QByteArray captureTime;  // Exif DateTimeOriginal
    QByteArray subSeconds;   // Exif SubSecTimeOriginal
    uint32_t width = 0, height = 0; // the raw image
};

// The identity of a DNG written from a source of this name, with this EXIF record and maker note
// (in "II" order, as the DNG carries it), from a raw frame of this size.
ShotIdentity shotIdentityOf(const QString &sourceName, const dng_exif &exif, const QByteArray &makerNote,
                            uint32_t width, uint32_t height);

// Reads the identity of the DNG at path, which looked (dng_look_at) found there just before. A
// link is not followed and a pipe not waited on; every count and offset is checked against the
// file. False, with why, when path is no regular file, is no longer the one looked at, or holds no
// DNG this can read.
bool readShotIdentity(const QString &path, const dng_path_look &looked, ShotIdentity &identity, QString &why);

// What differs, in words ("serial 0123 there, 0456 here"); empty when both are one shot's.
QString shotDifference(const ShotIdentity &there, const ShotIdentity &here);
