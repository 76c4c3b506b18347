#pragma once

#include "engine/hevc_image.h"
#include "engine/thumbnail/planar_picture.h"

// Turn a decoded picture's planes into packed RGB or RGBA rows in `image`, using the
// colour description already in it. True when converted; false when the picture's depths
// do not suit the member, and then `image` is untouched.

// Pictures of exactly 8 bits per sample in all three planes.
bool toRgb8(const PlanarPicture &picture, HevcImage &image);
bool toRgba8(const PlanarPicture &picture, HevcImage &image);

// Pictures of 9 to 16 bits per sample, the same depth in all three planes.
bool toRgb8FromDeep(const PlanarPicture &picture, HevcImage &image);
bool toRgba8FromDeep(const PlanarPicture &picture, HevcImage &image);
bool toRgb16(const PlanarPicture &picture, HevcImage &image);
bool toRgba16(const PlanarPicture &picture, HevcImage &image);
