#pragma once

// Fixed strings of the DNG output. The calibration signature of a file always equals the
// profile calibration signature chosen for the same options.
namespace DngIdentifiers {
// The maker's identifier: profile "Embedded" (colour matrices only).
constexpr const char *kMaker = "com.korvel.ombrelix";
// The standard profile's identifier: profile "Adobe Standard" (whole standard profile).
constexpr const char *kStandardProfile = "com.korvel.ombrelix.standard";
// ProfileCopyright of the embedded standard profile.
constexpr const char *kProfileCopyright = "Copyright Korvel LLC. Camera profile data for Ombrelix.";
} // namespace DngIdentifiers
