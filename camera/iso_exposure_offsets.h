#pragma once

#include <QString>
#include <cstdint>

constexpr int kIsoTableSize = 56;

// The ISO scale that indexes every model's exposure offsets: third and half stops, 32 to 409600.
extern const int32_t isoTable[kIsoTableSize];

// Exposure offsets of one model, in stops, for each step of isoTable.
struct CR2_iso_exposure_offsets
{
    QString model;
    float offsets[kIsoTableSize];
};

constexpr int kIsoExposureOffsetModels = 10;

// Built before main, read-only afterwards. Its own order, not the profile table's.
extern const CR2_iso_exposure_offsets (&isoExposureOffsetList)[kIsoExposureOffsetModels];

constexpr float kNoExposureOffset = -999.0f;
constexpr int kNoIsoIndex = -1;

// Index of the isoTable entry nearest to iso in relative terms (lower index on a tie), or
// kNoIsoIndex when iso lies outside 0.9 x the first to 1.1 x the last entry.
int nearestIsoIndex(int32_t iso);

// Offset of the first model the camera key ends with (case counts) at the nearest ISO step, or
// kNoExposureOffset when no model matches or the ISO has no step.
float isoExposureOffset(float isoSpeed, const QString &cameraKey);
