#pragma once

#include "camera/camera_models.h"

// A hue/saturation map of 90 hue, 30 saturation and 1 value divisions.
constexpr int kHueSatHueDivisions = 90;
constexpr int kHueSatSatDivisions = 30;
constexpr int kHueSatValDivisions = 1;
constexpr int kHueSatMapDoubles = kHueSatHueDivisions * kHueSatSatDivisions * kHueSatValDivisions * 3;

// Hue shift of the map curve at hue division h (4h degrees), the same for every map.
double hueSatHueShift(int h);

// Fills out[0 .. kHueSatMapDoubles) with the map of these parameters: a common hue-shift curve, a
// chroma gain 1/d about the weighted grey, and an output saturation softly compressed above 0.8 so
// that full input saturation stays at 1.
void buildHueSatMap(const HueSatMapParams &params, double *out);
