// Fuzz entry: open a memory file through the raw reader (with EXIF capture), decode both
// frames and the thumbnail. Whatever the bytes, nothing may crash, hang or grow unbounded.

#include "engine/raw/korvel_exif.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Korvel_EXIF reader(0);
    // One decoding thread: the same paths on every run, and no thread start per frame.
    reader.imgdata.params.decode_threads = 1;
    for (int frame = 0; frame < 2; ++frame) {
        reader.imgdata.params.frame_selector = frame;
        reader.recycleRaw();
        if (reader.open_buffer(data, size) != 0)
            continue;
        reader.unpack_thumb();
        korvel_decoder_info_t info;
        reader.get_decoder_info(&info);
        reader.readCr3TiffBlock();
        reader.unpack();
    }
    return 0;
}
