#pragma once

#include <QByteArray>

class dng_host;
class dng_preview_list;

// Adds the previews of one DNG: the JPEG itself when it decodes to at least 128 x 128 pixels, and
// when it is larger than 256 pixels on a side also an RGB picture whose longer side is 256.
void addDngPreviews(dng_preview_list &list, const QByteArray &jpeg, dng_host &host);
