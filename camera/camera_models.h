#pragma once

#include <cstdint>

// Parameters of one hue/saturation map, in 250ths: the desaturation weight d and the channel
// weights of the grey that the chroma gain 1/d works about (d + aR + aG + aB = 250).
struct HueSatMapParams
{
    int d;
    int aR;
    int aG;
    int aB;
};

// The per-model constants of a built-in profile, from which its record is filled. The raw size
// is the raw reader's, which bounds the body's frames by it.
struct CameraModelData
{
    const char *model;
    // activeTop, activeLeft, activeBottom, activeRight, cropOriginH, cropOriginV, cropSizeH, cropSizeV
    int32_t geometry[8];
    float colorMatrix1[9];
    float forwardMatrix1[9];
    float colorMatrix2[9];
    float forwardMatrix2[9];
    HueSatMapParams map1;
    HueSatMapParams map2;
};

constexpr int kCameraModelCount = 10;

// The ten models in table order: array A (3), then B (4), then C (3).
extern const CameraModelData cameraModels[kCameraModelCount];
