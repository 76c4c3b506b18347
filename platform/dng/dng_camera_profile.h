/*
 * Holds one camera profile as plain values, with setters that store what they are given and
 * getters that read it back. Nothing is checked or computed here, and no setter touches another's
 * field, so they may be called in any order. Getters for strings, matrices and maps return
 * references into the profile, which last only as long as it does and show later changes.
 */
#pragma once

#include "dng_hue_sat_map.h"
#include "dng_matrix.h"
#include "dng_string.h"

#include <cstdint>

// One camera profile of a negative: colour and forward matrices, maps, name and signature.
class dng_camera_profile
{
public:
    void SetName(const char *name) { fName.Set(name); }
    const dng_string &Name() const { return fName; }

    // The numbers 1 and 2 pair up across the class: matrices and hue/saturation maps 1 belong to
    // illuminant 1, those numbered 2 to illuminant 2. A caller has to keep the pairs together, as
    // nothing here does.
    void SetCalibrationIlluminant1(uint32_t light) { fIlluminant1 = light; }
    void SetCalibrationIlluminant2(uint32_t light) { fIlluminant2 = light; }
    uint32_t CalibrationIlluminant1() const { return fIlluminant1; }
    uint32_t CalibrationIlluminant2() const { return fIlluminant2; }

    void SetColorMatrix1(const dng_matrix &m) { fColorMatrix1 = m; }
    void SetColorMatrix2(const dng_matrix &m) { fColorMatrix2 = m; }
    void SetForwardMatrix1(const dng_matrix &m) { fForwardMatrix1 = m; }
    void SetForwardMatrix2(const dng_matrix &m) { fForwardMatrix2 = m; }
    const dng_matrix &ColorMatrix1() const { return fColorMatrix1; }
    const dng_matrix &ColorMatrix2() const { return fColorMatrix2; }
    const dng_matrix &ForwardMatrix1() const { return fForwardMatrix1; }
    const dng_matrix &ForwardMatrix2() const { return fForwardMatrix2; }

    void SetHueSatDeltas1(const dng_hue_sat_map &map) { fHueSatDeltas1 = map; }
    void SetHueSatDeltas2(const dng_hue_sat_map &map) { fHueSatDeltas2 = map; }
    // The look table has no number because DNG applies it whatever the illuminant.
    void SetLookTable(const dng_hue_sat_map &map) { fLookTable = map; }
    const dng_hue_sat_map &HueSatDeltas1() const { return fHueSatDeltas1; }
    const dng_hue_sat_map &HueSatDeltas2() const { return fHueSatDeltas2; }
    const dng_hue_sat_map &LookTable() const { return fLookTable; }

    void SetProfileCalibrationSignature(const char *s) { fCalibrationSignature.Set(s); }
    const dng_string &ProfileCalibrationSignature() const { return fCalibrationSignature; }
    void SetCopyright(const char *s) { fCopyright.Set(s); }
    const dng_string &Copyright() const { return fCopyright; }
    // Also records that a policy was given, since 0 is both a possible policy and the starting
    // value. EmbedPolicy alone cannot tell the two apart; HasEmbedPolicy can.
    void SetEmbedPolicy(uint32_t policy) { fEmbedPolicy = policy; fEmbedPolicySet = true; }
    uint32_t EmbedPolicy() const { return fEmbedPolicy; }
    bool HasEmbedPolicy() const { return fEmbedPolicySet; }

private:
    dng_string fName;
    // 0 is EXIF's code for an unknown light source.
    uint32_t fIlluminant1 = 0;
    uint32_t fIlluminant2 = 0;
    dng_matrix fColorMatrix1, fColorMatrix2, fForwardMatrix1, fForwardMatrix2;
    // Unlike the embed policy, maps and matrices have no flag for having been set.
    dng_hue_sat_map fHueSatDeltas1, fHueSatDeltas2, fLookTable;
    dng_string fCalibrationSignature;
    dng_string fCopyright;
    uint32_t fEmbedPolicy = 0;
    bool fEmbedPolicySet = false;
};
