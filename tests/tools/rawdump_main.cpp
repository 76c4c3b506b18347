// rawdump FILE --info                   what our reader found, one "key: value" line each
// rawdump FILE --frame N --pgm OUT      the whole decoded frame as a 16-bit binary PGM
// rawdump FILE --thumb OUT              the thumbnail bytes as stored
// Exits non-zero with a one-line message when the reader fails: the code, its text and the
// reader's reason (which check refused the file).

#include "korvel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 1 so a caller can report and exit in one step with `return fail(...)`; main keeps 2 for
// command-line mistakes. The reason must not be null, because its first character is read to
// choose the separator.
int fail(const std::string &what, int code, const char *reason)
{
    // An empty reason makes both trailing strings empty, so the line ends right after the code in
    // brackets.
    std::fprintf(stderr, "rawdump: %s: %s (%d)%s%s\n", what.c_str(), Korvel::strerror(code), code,
                 *reason ? ": " : "", reason);
    return 1;
}

// Expects a file that is already open. main also tries unpack_thumb first, so the two thumbnail
// lines at the end are printed after that attempt, whether or not it succeeded.
void printInfo(Korvel &raw)
{
    const korvel_data_t &d = raw.imgdata;
    korvel_decoder_info_t info{};
    raw.get_decoder_info(&info);
    std::printf("make: %s\n", d.idata.make);
    std::printf("model: %s\n", d.idata.model);
    std::printf("serial: %s\n", d.idata.serial);
    std::printf("date: %s\n", d.other.datetime_original);
    std::printf("iso: %g\n", double(d.other.iso_speed));
    std::printf("flip: %d\n", d.sizes.flip);
    std::printf("frames: %d\n", d.idata.frame_count);
    std::printf("decoder: %s\n", info.decoder_name);
    std::printf("bits: %d\n", d.idata.bits);
    std::printf("raw size: %u x %u\n", d.sizes.raw_width, d.sizes.raw_height);
    std::printf("margins: left %u top %u\n", d.sizes.left_margin, d.sizes.top_margin);
    std::printf("visible size: %u x %u\n", d.sizes.width, d.sizes.height);
    const korvel_inset_crop_t &crop = d.sizes.raw_inset_crops[0];
    std::printf("inset crop: left %u top %u width %u height %u\n", crop.left, crop.top, crop.width, crop.height);
    // The top-left 2x2 cell, in the order (0,0), (0,1), (1,0), (1,1).
    std::printf("cfa: %d %d %d %d\n", raw.COLOR(0, 0), raw.COLOR(0, 1), raw.COLOR(1, 0), raw.COLOR(1, 1));
    std::printf("black levels: %d %d %d %d common %d average %d\n", d.color.cblack[0], d.color.cblack[1],
                d.color.cblack[2], d.color.cblack[3], d.color.black, d.color.average_black);
    std::printf("white level: %d\n", d.color.specular_white);
    std::printf("normal white level: %d\n", d.color.normal_white);
    std::printf("wb multipliers: %g %g %g %g\n", double(d.color.wb_multipliers[0]), double(d.color.wb_multipliers[1]),
                double(d.color.wb_multipliers[2]), double(d.color.wb_multipliers[3]));
    std::printf("wb daylight: %d %d %d %d\n", d.color.wb_presets[1][0], d.color.wb_presets[1][1],
                d.color.wb_presets[1][2], d.color.wb_presets[1][3]);
    std::printf("thumbnail format: %d\n", d.thumbnail.format);
    std::printf("thumbnail length: %u\n", d.thumbnail.length);
}

// Needs a successful unpack first, since it reads raw_plane. It writes the full raw_width by
// raw_height area, margins included, and returns false if opening, writing or closing fails.
bool writePgm(const char *path, const Korvel &raw)
{
    const korvel_data_t &d = raw.imgdata;
    std::FILE *out = std::fopen(path, "wb");
    if (!out)
        return false;
    // A maximum value above 255 tells PGM readers that each sample takes two bytes, high byte
    // first.
    std::fprintf(out, "P5\n%u %u\n65535\n", d.sizes.raw_width, d.sizes.raw_height);
    std::vector<uint8_t> row(size_t(d.sizes.raw_width) * 2);
    bool ok = true;
    for (size_t y = 0; y < d.sizes.raw_height && ok; ++y) {
        // raw_pitch counts bytes, not samples, so the row start is found through a byte pointer
        // and only then read as 16-bit values. A pitch wider than the row is skipped this way.
        const uint16_t *p = reinterpret_cast<const uint16_t *>(
            reinterpret_cast<const uint8_t *>(d.rawdata.raw_plane) + y * d.sizes.raw_pitch);
        for (size_t x = 0; x < d.sizes.raw_width; ++x) {
            // Splitting by shifts gives the same file on any host byte order: 0x1234 is stored as
            // 0x12, 0x34.
            row[2 * x] = uint8_t(p[x] >> 8);
            row[2 * x + 1] = uint8_t(p[x]);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    // fclose comes first so the file is closed even after a short write, and its result counts
    // because buffered data may only fail to reach the disk here.
    return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: rawdump FILE --info | --frame N --pgm OUT | --thumb OUT\n");
        return 2;
    }
    const char *file = argv[1];
    int frame = 0;
    const char *pgm = nullptr, *thumb = nullptr;
    bool info = false;
    // Options with a value consume the next argument through ++i. One given last without its value
    // matches no branch and is reported as unknown.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--info")
            info = true;
        else if (arg == "--frame" && i + 1 < argc)
            frame = std::atoi(argv[++i]);
        else if (arg == "--pgm" && i + 1 < argc)
            pgm = argv[++i];
        else if (arg == "--thumb" && i + 1 < argc)
            thumb = argv[++i];
        else {
            std::fprintf(stderr, "rawdump: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    Korvel raw;
    // Set before open_file so the choice is in place when the reader parses the file.
    raw.imgdata.params.frame_selector = frame;
    if (int code = raw.open_file(file))
        return fail(file, code, raw.refusal_reason());
    // A thumbnail failure is only remembered here, so --info still prints for such a file. The
    // reason is copied so it does not depend on later calls to the reader.
    int thumbCode = KORVEL_SUCCESS;
    std::string thumbReason;
    if (thumb || info) {
        thumbCode = raw.unpack_thumb();
        thumbReason = raw.refusal_reason();
    }
    if (info)
        printInfo(raw);
    if (thumb) {
        // The stored length decides, not the code. If unpack_thumb reported success but left no
        // bytes, the no-thumbnail error is used instead, so fail never prints a success code.
        if (!raw.imgdata.thumbnail.length)
            return fail(file, thumbCode ? thumbCode : KORVEL_ERROR_NO_THUMBNAIL, thumbReason.c_str());
        std::FILE *out = std::fopen(thumb, "wb");
        const bool ok = out && std::fwrite(raw.imgdata.thumbnail.data, 1, raw.imgdata.thumbnail.length, out) ==
            raw.imgdata.thumbnail.length;
        // The order matters: a null stream never reaches fclose, and an open one is closed before
        // the write result is checked.
        if (!out || std::fclose(out) != 0 || !ok) {
            std::fprintf(stderr, "rawdump: cannot write %s\n", thumb);
            return 1;
        }
    }
    // The frame is decoded only for --pgm, so --info and --thumb work without calling unpack.
    if (pgm) {
        if (int code = raw.unpack())
            return fail(file, code, raw.refusal_reason());
        if (!writePgm(pgm, raw)) {
            std::fprintf(stderr, "rawdump: cannot write %s\n", pgm);
            return 1;
        }
    }
    return 0;
}
