#pragma once

#include <QString>
#include <cstdint>

// One built-in camera profile: identity, raw-frame geometry, the two calibration illuminants with
// their colour and forward matrices, and the standard profile's hue/saturation maps and look table.
//
// Matrices are 3 x 3, row-major (element 3r + c is row r, column c). Each data block is a list of
// triplets (hue shift in degrees, saturation scale, value scale), value division slowest, then hue,
// saturation fastest; only the first divisions x 3 doubles carry data, the rest of the block is zero.
struct CR2_camera_profile
{
    QString make;
    QString model;
    int32_t rawWidth;
    int32_t rawHeight;
    int32_t activeTop;
    int32_t activeLeft;
    int32_t activeBottom;
    int32_t activeRight;
    int32_t cropOriginH;
    int32_t cropOriginV;
    int32_t cropSizeH;
    int32_t cropSizeV;
    int32_t illuminant1;
    float colorMatrix1[9];
    float forwardMatrix1[9];
    int32_t illuminant2;
    float colorMatrix2[9];
    float forwardMatrix2[9];
    int32_t lookTableHueDivisions;
    int32_t lookTableSatDivisions;
    int32_t lookTableValDivisions;
    int32_t hueSatHueDivisions;
    int32_t hueSatSatDivisions;
    int32_t hueSatValDivisions;
    int32_t hueSatDeltas1Count;
    double hueSatDeltas1[16200];
    int32_t hueSatDeltas2Count;
    double hueSatDeltas2[16200];
    int32_t lookTableCount;
    double lookTable[27648];
};

// The ten built-in profiles in three arrays, searched in the order A, B, C. They are filled before
// main runs and never written afterwards, so any thread may read them without a lock.
extern const CR2_camera_profile (&cameraProfilesA)[3]; // EOS R5 Mark II, EOS R5, EOS R5 C
extern const CR2_camera_profile (&cameraProfilesB)[4]; // EOS R6 Mark II, EOS R6 Mark III, EOS 5D Mark IV, EOS R7
extern const CR2_camera_profile (&cameraProfilesC)[3]; // EOS R8, EOS R10, EOS R
extern const int32_t cameraProfileCountA;
extern const int32_t cameraProfileCountB;
extern const int32_t cameraProfileCountC;

// The first profile, in table order, whose lower-cased model the lower-cased camera key ends with;
// null when there is none (the camera is then unsupported). The record stays valid until exit.
const CR2_camera_profile *findCameraProfile(const QString &cameraKey);
