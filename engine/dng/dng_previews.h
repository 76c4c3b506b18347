#pragma once

#include <QByteArray>

class dng_host;
class dng_preview_list;

// Adds the previews of one DNG: the JPEG itself when its header gives at least 128 x 128 pixels and
// no more than the largest preview decoded, and it decodes; when it is larger than 256 pixels on a
// side also an RGB picture whose longer side is 256.
void addDngPreviews(dng_preview_list &list, const QByteArray &jpeg, dng_host &host);
