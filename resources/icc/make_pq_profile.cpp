// Writes ITUR_2100_PQ_FULL.ICC: an RGB display profile with BT.2020 primaries, D65 white and
// the SMPTE ST 2084 (PQ) transfer curve over full-range code values, scaled so that PQ
// reference white (203 cd/m2) is the profile's white; brighter codes clip to white.
//
// Usage: make_pq_profile OUTPUT.ICC

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double kReferenceWhite = 203.0; // cd/m2, ITU-R BT.2408
const int kCurvePoints = 4096;

// ST 2084 EOTF: code value 0..1 to luminance in cd/m2.
double pqToLuminance(double code)
{
    const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const double p = std::pow(code, 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

cmsToneCurve *pqCurve(cmsContext context)
{
    std::vector<cmsUInt16Number> table(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        const double relative = std::min(1.0, pqToLuminance(double(i) / (kCurvePoints - 1)) / kReferenceWhite);
        table[i] = static_cast<cmsUInt16Number>(std::lround(relative * 65535.0));
    }
    return cmsBuildTabulatedToneCurve16(context, kCurvePoints, table.data());
}

bool writeText(cmsHPROFILE profile, cmsTagSignature tag, const char *text)
{
    cmsMLU *mlu = cmsMLUalloc(cmsGetProfileContextID(profile), 1);
    const bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// Fixed creation date (2026-01-01 00:00:00), so the file is the same on every run.
void setFixedDate(std::vector<unsigned char> &bytes)
{
    const unsigned char date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(date, date + 12, bytes.begin() + 24);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ICC\n", argv[0]);
        return 2;
    }
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE bt2020 = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    cmsToneCurve *curve = pqCurve(context);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = curve ? cmsCreateRGBProfileTHR(context, &d65, &bt2020, curves) : nullptr;
    bool ok = profile != nullptr;
    if (ok) {
        cmsSetProfileVersion(profile, 4.2);
        cmsSetDeviceClass(profile, cmsSigDisplayClass);
        cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
        ok = writeText(profile, cmsSigProfileDescriptionTag,
                       "High Dynamic Range UHDTV Wide Color Gamut Display (Rec. 2020) - SMPTE ST 2084 PQ EOTF") &&
             writeText(profile, cmsSigCopyrightTag, "No copyright, use freely");
    }
    cmsUInt32Number size = 0;
    ok = ok && cmsSaveProfileToMem(profile, nullptr, &size) && size > 128;
    std::vector<unsigned char> bytes(size);
    ok = ok && cmsSaveProfileToMem(profile, bytes.data(), &size);
    if (ok) {
        setFixedDate(bytes);
        FILE *out = std::fopen(argv[1], "wb");
        ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (out)
            ok = std::fclose(out) == 0 && ok;
    }
    if (profile)
        cmsCloseProfile(profile);
    if (curve)
        cmsFreeToneCurve(curve);
    cmsDeleteContext(context);
    if (!ok) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
