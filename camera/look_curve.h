#pragma once

// The tone curve of the standard look: given at x = n/90, n = 0 to 90, and a natural cubic spline
// between those points. Strictly increasing from c(0) = 0 to c(1) = 1.
class LookCurve
{
public:
    static constexpr int kIntervals = 90;

    LookCurve();

    double operator()(double x) const;
    // The x in [0, 1] with c(x) = y (y clamped to [0, 1]).
    double inverse(double y) const;

private:
    double fSecond[kIntervals + 1]; // second derivative at each knot
};
