/*
 * Computes a hue/saturation map from four integer parameters. For each hue it takes a fixed hue
 * shift and a value slope that depends on the parameters, then derives the value and saturation
 * scales along the saturation axis. Stored numbers pass through tableNumber.
 */
#include "camera/hue_sat_map.h"

#include "camera/table_number.h"

namespace {

constexpr double kKnee = 0.8;

// 45 times the hue shift at hue division h; a whole number on this grid.
int hueShift45(int h)
{
    // The pieces join around the circle: h = 0 gives 90, or 2 degrees, and h = 89 gives 82, one
    // step of 8 short of it.
    if (h <= 11)
        return 90 - 16 * h;
    if (h <= 22)
        return 8 * h - 180;
    if (h <= 45)
        return 0;
    if (h <= 56)
        return 360 - 8 * h;
    if (h <= 67)
        return 8 * h - 540;
    if (h <= 78)
        return 0;
    return 8 * h - 630;
}

// Slope of the value scale over the saturation at hue angle theta, linear between the six corners.
double valueSlope(const HueSatMapParams &p, double theta)
{
    const double d = p.d;
    const double corners[7] = {
        (p.aG + p.aB) / d, // red
        p.aB / d,          // yellow
        (p.aR + p.aB) / d, // green
        p.aR / d,          // cyan
        (p.aR + p.aG) / d, // blue
        p.aG / d,          // magenta
        (p.aG + p.aB) / d, // red again
    };
    int sector = static_cast<int>(theta / 60.0);
    // Keeps sector + 1 inside the seven corners if theta reaches 360.
    if (sector > 5)
        sector = 5;
    const double t = (theta - 60.0 * sector) / 60.0;
    return corners[sector] + t * (corners[sector + 1] - corners[sector]);
}

} // namespace

double hueSatHueShift(int h)
{
    return hueShift45(h) / 45.0;
}

void buildHueSatMap(const HueSatMapParams &params, double *out)
{
    const double d = params.d / 250.0;
    for (int h = 0; h < kHueSatHueDivisions; ++h) {
        const double theta = 4.0 * h;
        const double hueShift = tableNumber(hueSatHueShift(h));
        const double slope = valueSlope(params, theta);
        for (int i = 0; i < kHueSatSatDivisions; ++i) {
            double *entry = out + 3 * (kHueSatSatDivisions * h + i);
            entry[0] = hueShift;
            // A grey has no saturation to scale, so both scales are neutral.
            if (i == 0) {
                entry[1] = 1.0;
                entry[2] = 1.0;
                continue;
            }
            const double s = i / double(kHueSatSatDivisions - 1);
            const double valueScale = 1.0 + slope * s;
            // The chroma gain 1/d divided by the value scale gives the saturation gain.
            const double sigma = 1.0 / (d * valueScale);
            const double x = s * sigma;
            double satScale = sigma;
            if (i == kHueSatSatDivisions - 1) {
                satScale = 1.0;
            } else if (x > kKnee) {
                // x lies between the knee and sigma here, so xi runs from 0 to 1 and y from 0.8 to
                // 1. With sigma 1.2 and x = 1.0, xi is 0.5, y is 0.9, s is 0.8333 and the scale
                // 1.08.
                const double xi = (x - kKnee) / (sigma - kKnee);
                const double y = kKnee + (1.0 - kKnee) * (3.0 * xi * xi - 2.0 * xi * xi * xi);
                satScale = y / s;
            }
            entry[1] = tableNumber(satScale);
            entry[2] = tableNumber(valueScale);
        }
    }
}
