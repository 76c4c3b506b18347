#pragma once

// The standard look table: 36 hue, 8 saturation and 16 value divisions.
constexpr int kLookTableHueDivisions = 36;
constexpr int kLookTableSatDivisions = 8;
constexpr int kLookTableValDivisions = 16;
constexpr int kLookTableDoubles = kLookTableHueDivisions * kLookTableSatDivisions * kLookTableValDivisions * 3;

// Fills out[0 .. kLookTableDoubles) with the look table: the hue changes that the look curve causes
// when applied to each channel (sector by sector), and in the dark rows a saturation scale that keeps
// only a hue-dependent share of the saturation rise the curve would cause. Value scales are 1.
void buildLookTable(double *out);

// The first value division from 1 to 15 at which the red-yellow sector's hue shift turns positive,
// for saturation division s (1 to 7) and position k (1 to 5) inside the sector; 16 when none does.
int lookTableTurningIndex(int s, int k);
