/*
 * Collects what libde265 reports about a decoded picture into a PlanarPicture. The planes are
 * pointers into the decoder's own memory, so the result may be read only while that picture is
 * kept.
 */
#include "engine/thumbnail/planar_picture.h"

#include <libde265/de265.h>

PlanarPicture pictureFormatOf(const de265_image *image)
{
    PlanarPicture p;
    p.chromaFormat = de265_get_chroma_format(image);
    for (int c = 0; c < 3; ++c)
        p.bitsPerSample[c] = de265_get_bits_per_pixel(image, c);
    return p;
}

PlanarPicture planarPictureOf(const de265_image *image)
{
    PlanarPicture p = pictureFormatOf(image);
    p.width = de265_get_image_width(image, 0);
    p.height = de265_get_image_height(image, 0);
    // One call yields both plane and stride.
    for (int c = 0; c < 3; ++c)
        p.plane[c] = de265_get_image_plane(image, c, &p.strideBytes[c]);
    return p;
}
