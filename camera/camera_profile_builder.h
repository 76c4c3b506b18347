#pragma once

struct CR2_camera_profile;

// Fills the three profile arrays (3, 4 and 3 records) with the built-in profiles, computing the
// hue/saturation maps and the look table. Runs once before main for the program's own arrays.
void buildCameraProfiles(CR2_camera_profile *arrayA, CR2_camera_profile *arrayB, CR2_camera_profile *arrayC);
