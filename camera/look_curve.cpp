/*
 * Evaluates a smooth tone curve through 91 fixed points, and its inverse. The constructor solves
 * once for the second derivatives at the knots; evaluation combines them with the knot values, and
 * the inverse searches by repeated evaluation. The object does not change after construction.
 */
#include "camera/look_curve.h"

namespace {

constexpr double kKnots[LookCurve::kIntervals + 1] = {
    0.000000, 0.009460, 0.024474, 0.043864, 0.065582, 0.088976, 0.113775, 0.139778, 0.166854, 0.194910,
    0.223833, 0.252547, 0.280471, 0.307532, 0.333703, 0.358963, 0.383323, 0.406773, 0.429350, 0.451065,
    0.471950, 0.492025, 0.511326, 0.529879, 0.547712, 0.564853, 0.581337, 0.597212, 0.612493, 0.627212,
    0.641407, 0.655098, 0.668311, 0.681063, 0.693385, 0.705289, 0.716794, 0.727918, 0.738671, 0.749080,
    0.759147, 0.768891, 0.778321, 0.787454, 0.796293, 0.804860, 0.813155, 0.821185, 0.828969, 0.836506,
    0.843800, 0.850874, 0.857730, 0.864366, 0.870794, 0.877020, 0.883051, 0.888890, 0.894539, 0.900007,
    0.905307, 0.910422, 0.915394, 0.920185, 0.924821, 0.929301, 0.933635, 0.937815, 0.941861, 0.945752,
    0.949517, 0.953137, 0.956640, 0.960009, 0.963258, 0.966377, 0.969375, 0.972256, 0.975022, 0.977673,
    0.980219, 0.982654, 0.984975, 0.987194, 0.989322, 0.991343, 0.993267, 0.995096, 0.996823, 0.998449,
    1.000000,
};

constexpr double kStep = 1.0 / LookCurve::kIntervals;

} // namespace

LookCurve::LookCurve()
{
    // Natural spline on equal steps: M[i-1] + 4 M[i] + M[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]) / step^2,
    // M[0] = M[n] = 0, solved with the tridiagonal (Thomas) sweep.
    constexpr int n = kIntervals;
    double diag[n + 1];
    double rhs[n + 1];
    fSecond[0] = fSecond[n] = 0.0;
    diag[1] = 4.0;
    rhs[1] = 6.0 * (kKnots[2] - 2.0 * kKnots[1] + kKnots[0]) / (kStep * kStep);
    // Forward sweep: eliminates the entry below the diagonal. The diagonal stays above 3, so the
    // divisions are well conditioned without pivoting.
    for (int i = 2; i < n; ++i) {
        const double r = 6.0 * (kKnots[i + 1] - 2.0 * kKnots[i] + kKnots[i - 1]) / (kStep * kStep);
        const double w = 1.0 / diag[i - 1];
        diag[i] = 4.0 - w;
        rhs[i] = r - w * rhs[i - 1];
    }
    fSecond[n - 1] = rhs[n - 1] / diag[n - 1];
    // Back substitution runs downwards because each value needs the one above it.
    for (int i = n - 2; i >= 1; --i)
        fSecond[i] = (rhs[i] - fSecond[i + 1]) / diag[i];
}

double LookCurve::operator()(double x) const
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    int i = static_cast<int>(x * kIntervals);
    // x just below 1 can round up to 90 when multiplied; the last interval is then used, so i + 1
    // stays a valid knot.
    if (i >= kIntervals)
        i = kIntervals - 1;
    const double t = x * kIntervals - i;
    const double u = 1.0 - t;
    // The line between two knots plus a cubic correction that vanishes at both. At x = 0.5, i is
    // 45 and t is 0, which gives the knot value 0.804860.
    return u * kKnots[i] + t * kKnots[i + 1]
        + kStep * kStep / 6.0 * ((u * u * u - u) * fSecond[i] + (t * t * t - t) * fSecond[i + 1]);
}

double LookCurve::inverse(double y) const
{
    if (y <= 0.0)
        return 0.0;
    if (y >= 1.0)
        return 1.0;
    double lo = 0.0;
    double hi = 1.0;
    // Bisection relies on the curve rising. Just below 1, neighbouring doubles are more than 1e-16
    // apart, so the round limit is what ends the loop there.
    for (int round = 0; round < 64 && hi - lo > 1e-16; ++round) {
        const double mid = 0.5 * (lo + hi);
        if ((*this)(mid) < y)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}
