#include "engine/dng/dng_previews.h"

#include "engine/thumbnail/preview_jpeg.h"

#include "dng_host.h"
#include "dng_memory_stream.h"
#include "dng_preview.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

// The picture is decoded by libjpeg and scaled here, on the calling thread: Qt's reader scales
// large pictures on its thread pool, whose new threads end the process when no descriptor is
// left for their event loop.

namespace {

// The error manager directly followed by the jump buffer, so the error exit finds the one
// from the other.
struct JpegErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void previewErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings (a stream cut short, its rest grey) leave the picture usable; nothing is printed.
extern "C" void previewMessage(j_common_ptr) {}

// Each scan of a progressive stream is a pass over the whole picture, and a few bytes make one,
// so scans beyond any encoder's (ten for libjpeg's own progression) stop the decode.
constexpr int kMaxScans = 100;

extern "C" void previewProgress(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, kMaxScans);
}

// All state of one decode. Plain data only: the error exit jumps back over it.
struct DecodeState
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    jpeg_progress_mgr progress;
    unsigned char *pixels; // RGB, width * height * 3; malloc'd, the caller frees it
    uint32_t width, height;
};

// Decodes the JPEG of width x height pixels at the smallest of libjpeg's scales (1/8, 1/4, 1/2,
// 1) that gives at least leastWidth x leastHeight, into RGB. 0 when it does not decode, or its frame
// is not of that size; the state is then torn down and nothing is to be freed.
int decodeRgb(DecodeState *state, const unsigned char *data, unsigned long size, uint32_t width, uint32_t height,
              uint32_t leastWidth, uint32_t leastHeight)
{
    state->pixels = nullptr;
    state->width = state->height = 0;
    state->cinfo.err = jpeg_std_error(&state->error.pub);
    state->error.pub.error_exit = previewErrorExit;
    state->error.pub.output_message = previewMessage;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_decompress(&state->cinfo);
        std::free(state->pixels);
        state->pixels = nullptr;
        return 0;
    }
    jpeg_create_decompress(&state->cinfo);
    state->progress.progress_monitor = previewProgress;
    state->cinfo.progress = &state->progress;
    jpeg_mem_src(&state->cinfo, data, size);
    if (jpeg_read_header(&state->cinfo, TRUE) != JPEG_HEADER_OK || state->cinfo.image_width != width
        || state->cinfo.image_height != height) {
        jpeg_destroy_decompress(&state->cinfo);
        return 0;
    }
    const bool cmyk = state->cinfo.jpeg_color_space == JCS_CMYK || state->cinfo.jpeg_color_space == JCS_YCCK;
    state->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    state->cinfo.scale_num = 1;
    state->cinfo.scale_denom = 1;
    for (const unsigned denom : {8u, 4u, 2u})
        if ((width + denom - 1) / denom >= leastWidth && (height + denom - 1) / denom >= leastHeight) {
            state->cinfo.scale_denom = denom;
            break;
        }
    jpeg_start_decompress(&state->cinfo);
    const uint32_t w = state->cinfo.output_width, h = state->cinfo.output_height;
    const int components = state->cinfo.output_components;
    if (w < leastWidth || h < leastHeight || components != (cmyk ? 4 : 3))
        ERREXIT(&state->cinfo, JERR_BAD_IN_COLORSPACE);
    state->pixels = static_cast<unsigned char *>(std::malloc(size_t(w) * h * 3));
    if (!state->pixels)
        ERREXIT(&state->cinfo, JERR_OUT_OF_MEMORY);
    JSAMPARRAY row = (*state->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&state->cinfo), JPOOL_IMAGE,
                                                       w * JDIMENSION(components), 1);
    while (state->cinfo.output_scanline < h) {
        unsigned char *to = state->pixels + size_t(state->cinfo.output_scanline) * w * 3;
        jpeg_read_scanlines(&state->cinfo, row, 1);
        const unsigned char *from = row[0];
        for (uint32_t x = 0; x < w; ++x, to += 3, from += components) {
            if (cmyk) {
                // Adobe's inverted CMYK, as cameras and editors write it.
                for (int c = 0; c < 3; ++c)
                    to[c] = (unsigned char)(from[c] * from[3] / 255);
            } else {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
    }
    jpeg_finish_decompress(&state->cinfo);
    jpeg_destroy_decompress(&state->cinfo);
    state->width = w;
    state->height = h;
    return 1;
}

// Scales an RGB picture of at least the buffer's size down into it: each pixel the mean of the
// source pixels whose centres lie in its area.
void scaleInto(const unsigned char *from, uint32_t fromWidth, uint32_t fromHeight, dng_pixel_buffer &to, uint32_t width,
               uint32_t height)
{
    std::vector<uint32_t> columnStart(width + 1);
    for (uint32_t x = 0; x <= width; ++x)
        columnStart[x] = uint32_t(uint64_t(x) * fromWidth / width);
    std::vector<uint32_t> sums(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t top = uint32_t(uint64_t(y) * fromHeight / height);
        const uint32_t bottom = uint32_t(uint64_t(y + 1) * fromHeight / height);
        std::fill(sums.begin(), sums.end(), 0u);
        for (uint32_t r = top; r < bottom; ++r) {
            const unsigned char *line = from + size_t(r) * fromWidth * 3;
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = columnStart[x]; c < columnStart[x + 1]; ++c)
                    for (int k = 0; k < 3; ++k)
                        sums[size_t(x) * 3 + size_t(k)] += line[size_t(c) * 3 + size_t(k)];
        }
        uint8_t *out = to.DirtyPixel_uint8(int32_t(y), 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t count = (columnStart[x + 1] - columnStart[x]) * (bottom - top);
            for (int k = 0; k < 3; ++k)
                out[size_t(x) * 3 + size_t(k)] = uint8_t((sums[size_t(x) * 3 + size_t(k)] + count / 2) / count);
        }
    }
}

} // namespace

void addDngPreviews(dng_preview_list &list, const QByteArray &jpeg, dng_host &host)
{
    if (jpeg.size() < 16)
        return;
    int width = 0, height = 0;
    if (!readJpegSize(jpeg, &width, &height) || width < 128 || height < 128 || width > kMaxPreviewSide
        || height > kMaxPreviewSide || qint64(width) * height > kMaxPreviewPixels)
        return;

    // One decode, at the size of the small preview when there is one (at the smallest scale when
    // there is none), which also proves the stream whole enough to be stored.
    const bool small = width <= 256 && height <= 256;
    uint32_t w = 1, h = 1;
    if (!small) {
        w = width > height ? 256u : uint32_t(std::max(1, qRound(width * 256.0 / height)));
        h = width > height ? uint32_t(std::max(1, qRound(height * 256.0 / width))) : 256u;
    }
    DecodeState decoded;
    if (!decodeRgb(&decoded, reinterpret_cast<const unsigned char *>(jpeg.constData()), (unsigned long)jpeg.size(),
                   uint32_t(width), uint32_t(height), w, h))
        return;
    const std::unique_ptr<unsigned char, decltype(&std::free)> pixels(decoded.pixels, &std::free);

    auto jpegPreview = std::make_unique<dng_jpeg_preview>();
    jpegPreview->fPreviewSize = dng_point(height, width);
    jpegPreview->fPhotometricInterpretation = 6;
    jpegPreview->fYCbCrSubSampling = dng_point(2, 2);
    {
        dng_memory_stream stream(host.Allocator(), 65536);
        stream.SetLengthLimit(uint64_t(jpeg.size()));
        stream.Put(jpeg.constData(), uint32_t(jpeg.size()));
        jpegPreview->fCompressedData = host.Allocate(uint32_t(jpeg.size()));
        stream.SetReadPosition(0);
        stream.Get(jpegPreview->fCompressedData->Buffer(), uint32_t(jpeg.size()));
    }
    list.Append(std::move(jpegPreview));

    if (small)
        return;
    auto image = std::make_unique<dng_simple_image>(dng_rect(h, w), 3, ttByte, host.Allocator());
    dng_pixel_buffer buffer = image->GetPixelBuffer();
    scaleInto(pixels.get(), decoded.width, decoded.height, buffer, w, h);
    auto imagePreview = std::make_unique<dng_image_preview>();
    imagePreview->fImage = std::move(image);
    list.Append(std::move(imagePreview));
}
