#pragma once

#include <cstdint>

// The values the raw reader decodes for an opened file that the camera-specific DNG values are
// worked out from. Filled by the engine; the camera code knows nothing of the reader.
struct CameraRawValues
{
    float isoSpeed = 0.0f;
    int32_t canonBlackLevel = 0;  // Canon average black level
    int32_t canonWhiteLevel = 0;  // Canon specular white level
    // White-balance coefficients for each light-source preset 0 to 255: red, green, blue, fourth.
    int32_t wbCoefficients[256][4] = {};
    // White balance recorded at capture: red, green, blue, fourth.
    float cameraMultipliers[4] = {};
    int32_t flip = 0;
};
