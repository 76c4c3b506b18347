/*
 * Gathers the addresses of the built-in records from their three arrays, so tests can loop over
 * them by pointer.
 */
#pragma once

#include "camera/camera_profile.h"

#include <vector>

// The ten built-in records in table order.
inline std::vector<const CR2_camera_profile *> allProfiles()
{
    return {&cameraProfilesA[0], &cameraProfilesA[1], &cameraProfilesA[2], &cameraProfilesB[0],
            &cameraProfilesB[1], &cameraProfilesB[2], &cameraProfilesB[3], &cameraProfilesC[0],
            &cameraProfilesC[1], &cameraProfilesC[2]};
}
