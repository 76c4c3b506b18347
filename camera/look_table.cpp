/*
 * Builds the look table by working out what the tone curve would do to a colour's largest, middle
 * and smallest channel. The hue changes are computed first for all value rows, saturations and
 * positions within a sector, then adapted to each of the six hue sectors; saturation scales come
 * from the curve and its inverse. Value row 0 is copied from row 1, so it is filled last.
 */
#include "camera/look_table.h"

#include "camera/look_curve.h"
#include "camera/table_number.h"

#include <cmath>

namespace {

constexpr int H = kLookTableHueDivisions;
constexpr int S = kLookTableSatDivisions;
constexpr int V = kLookTableValDivisions;
constexpr int kTopRow = V - 1;
constexpr int kFullSat = S - 1;

// Share of the curve's saturation rise that is kept, at the six corner hues.
constexpr double kCornerShare[7] = {0.5, 0.25, 0.5, 0.33, 0.30, 0.10, 0.5};
// Weight of the red-yellow sector's moves towards red.
constexpr double kRedPull = 0.33;

double smoothStep(double u)
{
    return u * u * (3.0 - 2.0 * u);
}

// Six hue divisions of 10 degrees make a sector. At h = 3 the blend is halfway from 0.5 to 0.25,
// giving 0.375.
double keptShare(int h)
{
    const int j = h / 6;
    const int k = h % 6;
    return kCornerShare[j] + (kCornerShare[j + 1] - kCornerShare[j]) * smoothStep(k / 6.0);
}

// Hue change, in degrees, that the curve causes at value row v and saturation s for a middle channel
// at k/6 of the way from the smallest to the largest channel.
struct BaseHueShift
{
    double t[V][S][6] = {};
    int turning[S][6] = {};

    explicit BaseHueShift(const LookCurve &c)
    {
        // Starting at 1 avoids a zero divisor: at v = 0 or s = 0 the largest and smallest channels
        // are equal.
        for (int v = 1; v < V; ++v)
            for (int s = 1; s < S; ++s)
                for (int k = 1; k <= 5; ++k) {
                    const double M = v / double(kTopRow);
                    const double m = M * (1.0 - s / double(kFullSat));
                    const double mid = m + (k / 6.0) * (M - m);
                    // Position of the middle channel between the other two after the curve; its
                    // change from k/6, times 60, is the hue change in degrees.
                    const double F = (c(mid) - c(m)) / (c(M) - c(m));
                    t[v][s][k] = 60.0 * (F - k / 6.0);
                }
        for (int s = 1; s < S; ++s)
            for (int k = 1; k <= 5; ++k) {
                // V stands for a shift that never turns positive.
                int z = V;
                for (int v = 1; v < V; ++v)
                    if (t[v][s][k] > 0.0) {
                        z = v;
                        break;
                    }
                turning[s][k] = z;
            }
    }
};

double hueShift(const BaseHueShift &base, int v, int h, int s)
{
    const int j = h / 6;
    const int k = h % 6;
    // At a corner hue the middle channel equals one of the others, so the curve cannot move the
    // hue.
    if (k == 0)
        return 0.0;
    switch (j) {
    case 1:
    case 3:
    case 5:
        // In odd sectors the middle channel falls as hue rises, so position and sign are mirrored:
        // h = 8 uses minus the shift at k = 4.
        return -base.t[v][s][6 - k];
    case 2:
        return base.t[v][s][k];
    case 4:
        return base.t[v][s][k] < 0.0 ? base.t[v][s][k] : 0.0;
    default: {
        const double t = base.t[v][s][k];
        const int z = base.turning[s][k];
        if (v < z)
            return t * kRedPull * s / double(kFullSat);
        // This leaves z = 15 at v = 15, where the divisor below would be zero.
        if (z >= kTopRow)
            return 0.0;
        // Fades in from zero at the turning row to the full shift at the top: with z = 7 and v =
        // 11 the factor is the root of 4/8, about 0.71.
        return t * std::sqrt(double(v - z) / double(kTopRow - z));
    }
    }
}

double saturationScale(const LookCurve &c, int v, int h, int s)
{
    if (s == kFullSat)
        return 1.0;
    const double M = v / double(kTopRow);
    const double m = M * (1.0 - s / double(kFullSat));
    // Smallest channel that would keep the saturation unchanged after the curve. If the curve
    // leaves it no lower than this, saturation does not rise and there is nothing to hold back.
    const double g = c(M) * m / M;
    const double cm = c(m);
    if (g <= cm)
        return 1.0;
    const double p = keptShare(h);
    const double target = (1.0 - p) * g + p * cm;
    // Finds the input that the curve maps to the target; the ratio below is the new saturation
    // over the old.
    const double landed = c.inverse(target);
    return (M - landed) / (M - m);
}

} // namespace

int lookTableTurningIndex(int s, int k)
{
    if (s < 1 || s > kFullSat || k < 1 || k > 5)
        return V;
    const BaseHueShift base{LookCurve()};
    return base.turning[s][k];
}

void buildLookTable(double *out)
{
    const LookCurve c;
    const BaseHueShift base(c);
    auto entry = [out](int v, int h, int s) { return out + 3 * ((v * H + h) * S + s); };
    for (int v = 1; v < V; ++v)
        for (int h = 0; h < H; ++h) {
            for (int s = 1; s < S; ++s) {
                double *e = entry(v, h, s);
                e[0] = tableNumber(hueShift(base, v, h, s));
                e[1] = tableNumber(saturationScale(c, v, h, s));
                e[2] = 1.0;
            }
            double *first = entry(v, h, 0);
            // Taken from the neighbouring column, so this must follow the loop above.
            first[0] = entry(v, h, 1)[0];
            first[1] = 1.0;
            first[2] = 1.0;
        }
    for (int h = 0; h < H; ++h) {
        double *first = entry(0, h, 0);
        first[0] = 0.0;
        first[1] = 1.0;
        first[2] = 1.0;
        for (int s = 1; s < S; ++s)
            for (int m = 0; m < 3; ++m)
                entry(0, h, s)[m] = entry(1, h, s)[m];
    }
}
