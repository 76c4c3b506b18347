#include "engine/thumbnail/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The error manager directly followed by the jump buffer, so the error exit finds the one
// from the other.
struct JpegErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A memory destination whose buffer pointer is always the live one, so it can be freed
// exactly once whatever point the compression stopped at.
struct MemoryDestination
{
    jpeg_destination_mgr pub;
    unsigned char *buffer;
    size_t capacity;
    size_t used;
};

// All state of one compression. Plain data only: the error exit jumps back over it.
struct CompressState
{
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    MemoryDestination destination;
};

extern "C" void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}

extern "C" void initDestination(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    d->capacity = 65536;
    d->used = 0;
    d->buffer = static_cast<unsigned char *>(std::malloc(d->capacity));
    if (!d->buffer)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
}

extern "C" boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    const size_t grown = d->capacity * 2;
    unsigned char *bigger = static_cast<unsigned char *>(std::realloc(d->buffer, grown));
    if (!bigger)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->buffer = bigger;
    d->pub.next_output_byte = bigger + d->capacity;
    d->pub.free_in_buffer = grown - d->capacity;
    d->capacity = grown;
    return TRUE;
}

extern "C" void termDestination(j_compress_ptr cinfo)
{
    MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    d->used = d->capacity - d->pub.free_in_buffer;
}

// Compresses `height` rows of `width` RGB pixels. The setjmp frame holds no C++ object;
// after a libjpeg failure the state is torn down here and 0 returned. On success the
// caller owns destination.buffer.
int compressRgbRows(CompressState *state, const unsigned char *pixels, unsigned width, unsigned height)
{
    state->destination.buffer = nullptr;
    state->destination.capacity = 0;
    state->destination.used = 0;
    state->cinfo.err = jpeg_std_error(&state->error.pub);
    state->error.pub.error_exit = jpegErrorExit;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_compress(&state->cinfo);
        std::free(state->destination.buffer);
        state->destination.buffer = nullptr;
        return 0;
    }
    jpeg_create_compress(&state->cinfo);
    state->destination.pub.init_destination = initDestination;
    state->destination.pub.empty_output_buffer = emptyOutputBuffer;
    state->destination.pub.term_destination = termDestination;
    state->cinfo.dest = &state->destination.pub;

    state->cinfo.image_width = width;
    state->cinfo.image_height = height;
    state->cinfo.input_components = 3;
    state->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&state->cinfo);
    jpeg_set_quality(&state->cinfo, 90, TRUE);
    jpeg_start_compress(&state->cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * 3;
    while (state->cinfo.next_scanline < state->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + state->cinfo.next_scanline * stride);
        jpeg_write_scanlines(&state->cinfo, &row, 1);
    }
    jpeg_finish_compress(&state->cinfo);
    jpeg_destroy_compress(&state->cinfo);
    return 1;
}

} // namespace

QByteArray encodeJpeg(const HevcImage &image)
{
    if (image.pixelFormat != HevcRgb8 || image.width <= 0 || image.height <= 0)
        return QByteArray();
    if (image.pixels.size() / 3 / static_cast<size_t>(image.width) < static_cast<size_t>(image.height))
        return QByteArray();

    CompressState state;
    QByteArray jpeg;
    if (compressRgbRows(&state, image.pixels.data(), static_cast<unsigned>(image.width),
                        static_cast<unsigned>(image.height))) {
        if (state.destination.used > 0 && state.destination.used <= static_cast<size_t>(INT32_MAX))
            jpeg = QByteArray(reinterpret_cast<const char *>(state.destination.buffer),
                              static_cast<int>(state.destination.used));
        std::free(state.destination.buffer);
    }
    return jpeg;
}
