/*
 * Builds a complete synthetic CR2 file in memory and records in the Cr2Fixture the values written
 * to it. Sensor frames come from a seeded generator, are put into slice order and compressed
 * without loss; the preview and the thumbnail are scaled down from the first frame. The metadata
 * is built twice, first to learn its size and then with the real offsets of the image data that
 * follows it. Everything random comes from one generator, so the order of the steps is part of the
 * result.
 */
#include "cr2/cr2_fixture.h"

#include "cr2/ljpeg_encoder.h"
#include "cr2/preview_jpeg.h"
#include "cr2/tiff_writer.h"

#include <algorithm>
#include <cmath>

using namespace fixture;

namespace {

// A 64-bit shift-and-xor generator: the same seed gives the same noise, and an added or dropped
// call changes all noise after it.
struct Random {
    uint64_t state;
    // Seed 0 still gives a non-zero state; from a zero state next() could only return zeros.
    explicit Random(uint32_t seed) : state(0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xD1B54A32D192ED03ull)) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    // Roughly normal noise with the given spread.
    int noise(int spread)
    {
        // Three bytes add up to 0 to 765, so the centred sum runs from -381 to 384. A spread of 4
        // thus gives noise from -11 to 12.
        const int sum = int(next() % 256) + int(next() % 256) + int(next() % 256) - 381;
        return sum * spread / 128;
    }
};

// Index into R, G1, G2, B of a position, under a 0xC5E0 code (1 R G / G B, 2 B G / G R,
// 3 G B / R G, 4 G R / B G at the sensor origin).
int rggbAt(int cfaCode, int row, int col)
{
    // Green in a red row is 1 and green in a blue row is 2, whatever the pattern. Code 2 at row 0,
    // column 0 gives 3, blue.
    static const int patterns[4][2][2] = {{{0, 1}, {2, 3}}, {{3, 2}, {1, 0}}, {{2, 3}, {0, 1}}, {{1, 0}, {3, 2}}};
    return patterns[cfaCode - 1][row & 1][col & 1];
}

// The blown highlight in the upper right corner.
bool inHighlight(const Cr2FixtureOptions &o, int x, int y) { return x > o.width * 7 / 8 && y < o.height / 8; }

// Without full this draws the scene itself; with it, the samples follow that frame at half its
// light. The result has one value per sensor position, row by row.
std::vector<uint16_t> makeFrame(const Cr2FixtureOptions &o, const Cr2Fixture &f, Random &random,
                                const std::vector<uint16_t> *full)
{
    const int maxValue = (1 << o.bits) - 1;
    std::vector<uint16_t> frame(size_t(o.width) * size_t(o.height));
    static const double gain[4] = {0.55, 1.0, 1.0, 0.7};
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const int c = rggbAt(o.cfaCode, y, x);
            // Only the strips at the left and at the top are dark; they carry the black level and
            // a little noise.
            const bool masked = x < f.left || y < f.top;
            int value;
            if (full) {
                // One photodiode: about half the light of the sum frame.
                const int base = (*full)[size_t(y) * size_t(o.width) + size_t(x)];
                // Only the light above black is halved: a base of 3000 over a black of 2049 gives
                // 2049 + 475, plus noise.
                value = masked ? f.black[c] + random.noise(6) : f.black[c] + (base - f.black[c]) / 2 + random.noise(4);
                // With highlight[1] at 0 the corner keeps its halved value.
                if (!masked && o.highlight[1] && inHighlight(o, x, y))
                    value = o.highlight[1];
            } else if (masked) {
                value = f.black[c] + random.noise(6);
            } else {
                const double u = double(x) / o.width, v = double(y) / o.height;
                // The scene stays between 0.05 and 0.95, so before noise it reaches neither black
                // nor the maximum.
                const double scene = 0.5 + 0.45 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v - 2.0 * u);
                value = f.black[c] + int(scene * gain[c] * (maxValue - f.black[c])) + random.noise(12);
                // Masked rows are handled before this, so the highlight shows only below f.top: at
                // height 800 it covers rows 54 to 99.
                if (inHighlight(o, x, y))
                    value = o.highlight[0] ? o.highlight[0] : maxValue;
            }
            // Noise can push a value below 0 or over the maximum; without the clamp a negative one
            // would wrap to a large number.
            frame[size_t(y) * size_t(o.width) + size_t(x)] = uint16_t(std::clamp(value, 0, maxValue));
        }
    return frame;
}

// Linear sample order of the coded stream: slice by slice, each slice row by row.
std::vector<uint16_t> toSliceOrder(const std::vector<uint16_t> &frame, int width, int height,
                                   const std::vector<int> &sliceWidths)
{
    // The slice widths have to add up to the frame width. A frame 4 wide and 2 high with slices
    // {2, 2} comes out as samples 0 1 4 5 2 3 6 7.
    std::vector<uint16_t> out;
    out.reserve(frame.size());
    int x0 = 0;
    for (int w : sliceWidths) {
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x0 + w; ++x)
                out.push_back(frame[size_t(y) * size_t(width) + size_t(x)]);
        x0 += w;
    }
    return out;
}

std::vector<uint8_t> previewPicture(const std::vector<uint16_t> &frame, int width, int height, int outWidth,
                                    int outHeight, int maxValue)
{
    std::vector<uint8_t> rgb(size_t(outWidth) * size_t(outHeight) * 3);
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x) {
            // Rounding down to an even row and column puts p on the top left of a 2x2 cell. As
            // width and height are even, its right and lower neighbours are still inside the
            // frame.
            const int sy = (y * height / outHeight) & ~1, sx = (x * width / outWidth) & ~1;
            const uint16_t *p = frame.data() + size_t(sy) * size_t(width) + size_t(sx);
            const int r = p[0], g = (p[1] + p[width]) / 2, b = p[width + 1];
            uint8_t *out = rgb.data() + (size_t(y) * size_t(outWidth) + size_t(x)) * 3;
            // Plain scaling to 8 bits, with neither black subtraction nor a tone curve.
            out[0] = uint8_t(std::min(255, r * 255 / maxValue));
            out[1] = uint8_t(std::min(255, g * 255 / maxValue));
            out[2] = uint8_t(std::min(255, b * 255 / maxValue));
        }
    return rgb;
}

std::vector<uint16_t> colorData8(const Cr2Fixture &f)
{
    std::vector<uint16_t> words(1592, 0);
    words[0] = 13; // version of the 5D Mark IV's table
    for (int i = 0; i < 4; ++i) {
        // Indexes count 16-bit words. Each set of four levels is followed directly by its colour
        // temperature: 63 to 66 by 67, 133 to 136 by 137, and 138 to 141 by 142.
        words[size_t(63 + i)] = uint16_t(f.asShot[i]);
        words[size_t(133 + i)] = uint16_t(f.daylight[i]);
        words[size_t(138 + i)] = uint16_t(f.shade[i]);
        words[size_t(778 + i)] = uint16_t(f.black[i]);
    }
    words[67] = 5200;   // colour temperature as shot
    words[137] = 5200;
    words[142] = 7000;
    words[782] = uint16_t(f.normalWhite);
    words[783] = uint16_t(f.specularWhite);
    return words;
}

// Maker-note ModelID of the bodies whose CR2 files the writer imitates; 0 for others.
uint32_t bodyModelId(const std::string &model) { return model == "EOS 5D Mark IV" ? 0x80000349u : 0; }

void putTiffHeader(std::vector<uint8_t> &out, uint32_t rawIfd)
{
    // Assigning drops what out held before, so the metadata can be built again into the same
    // vector. The header takes 16 bytes, which is why the first directory starts at 16.
    out = {'I', 'I', 42, 0};
    put32(out, 16);
    out.push_back('C');
    out.push_back('R');
    out.push_back(2);
    out.push_back(0);
    put32(out, rawIfd);
}

} // namespace

// Fills f and returns true, or sets error and returns false; some failures come after f has been
// partly filled. Fields such as make, dateTime and iso are not taken from the options: their
// values in f on entry are written to the file.
bool makeCr2Fixture(const Cr2FixtureOptions &o, Cr2Fixture &f, std::string &error)
{
    // 65535 is the most that the 16-bit size tags can hold, and even sides keep the 2x2 colour
    // cells whole.
    if (o.frames < 1 || o.frames > 2 || o.width < 64 || o.height < 32 || o.width > 65535 || o.height > 65535 ||
        (o.width & 1) || (o.height & 1) || (o.components != 2 && o.components != 4) || o.bits < 8 || o.bits > 15 ||
        o.cfaCode < 1 || o.cfaCode > 4 || o.previewWidth < 1 || o.previewHeight < 1 || o.previewWidth > 65535 ||
        o.previewHeight > 65535) {
        error = "unsupported fixture options";
        return false;
    }
    const int maxValue = (1 << o.bits) - 1;
    if (!o.serial.empty())
        f.serial = o.serial;
    if (!o.dateTimeOriginal.empty())
        f.dateTimeOriginal = o.dateTimeOriginal;
    f.fullModel = "Canon " + (o.writtenModel.empty() ? o.model : o.writtenModel);
    // A negative modelId asks for the one that belongs to the model. If the result is 0, the tag
    // is left out of the maker note.
    const uint32_t modelId = o.modelId < 0 ? bodyModelId(o.model) : uint32_t(o.modelId);
    // Even borders keep the colour pattern in step with the sensor origin. Right and bottom name
    // the last column and row inside: width 1000 gives left 124 and right 987.
    f.left = std::min(148, o.width / 8) & ~1;
    f.top = std::min(54, o.height / 8) & ~1;
    f.right = o.width - 1 - 12;
    f.bottom = o.height - 1 - 10;
    const int baseBlack = o.bits >= 14 ? 2048 : 128;
    // The four levels differ, so a reader that mixes up the channels gets a wrong number.
    f.black[0] = baseBlack + 1;
    f.black[1] = baseBlack - 1;
    f.black[2] = baseBlack;
    f.black[3] = baseBlack + 2;
    const int asShot[4] = {2155, 1024, 1024, 1624}, daylight[4] = {2048, 1024, 1024, 1580},
              shade[4] = {2390, 1024, 1024, 1290};
    std::copy(asShot, asShot + 4, f.asShot);
    std::copy(daylight, daylight + 4, f.daylight);
    std::copy(shade, shade + 4, f.shade);
    f.specularWhite = o.specularWhite ? o.specularWhite : maxValue;
    // At 14 bits the maximum is 16383, so this is 15383 unless the specular white is lower.
    f.normalWhite = std::min(maxValue - 1000, f.specularWhite);

    Random random(o.seed);
    f.frames.clear();
    f.frames.push_back(makeFrame(o, f, random, nullptr));
    // The second frame is computed from the first, so it must come after it. The pointer into the
    // vector is used only while makeFrame runs, before push_back can move the elements.
    if (o.frames == 2)
        f.frames.push_back(makeFrame(o, f, random, &f.frames[0]));

    std::vector<int> slices;
    std::vector<uint16_t> sliceTag;
    if (o.sliceTag) {
        // The layout is a count, the width of that many slices, and the width of the last one: {2,
        // 300, 400} describes 300 + 300 + 400 = 1000 columns.
        std::vector<int> layout = o.sliceLayout.empty() ? std::vector<int>{1, o.width / 2, o.width / 2} : o.sliceLayout;
        if (layout.size() != 3 || layout[0] * layout[1] + layout[2] != o.width) {
            error = "slice layout does not add up to the width";
            return false;
        }
        slices.assign(size_t(layout[0]), layout[1]);
        slices.push_back(layout[2]);
        sliceTag = {uint16_t(layout[0]), uint16_t(layout[1]), uint16_t(layout[2])};
    } else {
        slices = {o.width};
    }
    // The wide layout puts twice the samples on half the lines, so the total stays the same. A
    // 1000 x 800 frame with 4 components is coded as 400 lines of 500 samples per component,
    // instead of 800 lines of 250.
    const int codedWidth = o.wideLayout ? 2 * o.width : o.width; // samples per JPEG line, all components
    const int lines = o.wideLayout ? o.height / 2 : o.height;
    if (codedWidth % o.components) {
        error = "width does not divide into the components";
        return false;
    }
    std::vector<std::vector<uint8_t>> rawStreams;
    for (const std::vector<uint16_t> &frame : f.frames)
        rawStreams.push_back(encodeLosslessJpeg(toSliceOrder(frame, o.width, o.height, slices),
                                                codedWidth / o.components, lines, o.components, o.bits));

    const int previewWidth = o.previewWidth, previewHeight = o.previewHeight, thumbWidth = 160, thumbHeight = 120;
    const std::vector<uint8_t> preview = encodeRgbJpeg(
        previewPicture(f.frames[0], o.width, o.height, previewWidth, previewHeight, maxValue), previewWidth, previewHeight);
    const std::vector<uint8_t> thumb = encodeRgbJpeg(
        previewPicture(f.frames[0], o.width, o.height, thumbWidth, thumbHeight, maxValue), thumbWidth, thumbHeight);
    const int smallWidth = 16, smallHeight = 8;
    // Three 16-bit samples per pixel take 6 bytes, 768 in all.
    std::vector<uint8_t> smallRgb(size_t(smallWidth) * smallHeight * 6, 0x40);

    // Blobs follow the metadata; their offsets are known once the metadata's size is.
    struct Offsets {
        uint32_t preview = 0, thumb = 0, small = 0, raw[2] = {0, 0};
    };
    // Runs twice and must produce the same number of bytes each time, so the values in at may
    // change the contents of a tag but never which tags exist or how long they are.
    auto buildMetadata = [&](const Offsets &at, std::vector<uint8_t> &out) {
        TiffDirectory ifd0, ifd1, ifd2, raw[2], exif, maker;
        ifd0.shorts(0x100, {uint16_t(previewWidth)});
        ifd0.shorts(0x101, {uint16_t(previewHeight)});
        ifd0.shorts(0x102, {8, 8, 8});
        ifd0.shorts(0x103, {6});
        ifd0.ascii(0x10F, f.make);
        ifd0.ascii(0x110, f.fullModel);
        if (o.ifd0Preview)
            ifd0.longs(0x111, {at.preview});
        ifd0.shorts(0x112, {uint16_t(o.orientation)});
        if (o.ifd0Preview)
            ifd0.longs(0x117, {uint32_t(preview.size())});
        ifd0.rational(0x11A, 72, 1);
        ifd0.rational(0x11B, 72, 1);
        ifd0.shorts(0x128, {2});
        ifd0.ascii(0x132, f.dateTime);
        ifd0.longs(0x8769, {0}); // the Exif IFD's offset, set once the layout is known
        if (!o.copyright.empty())
            ifd0.ascii(0x8298, o.copyright);
        if (o.gps)
            ifd0.longs(0x8825, {0}); // the GPS IFD's offset, likewise
        ifd1.shorts(0x103, {6});
        ifd1.longs(0x201, {at.thumb});
        ifd1.longs(0x202, {uint32_t(thumb.size())});

        ifd2.shorts(0x100, {uint16_t(smallWidth)});
        ifd2.shorts(0x101, {uint16_t(smallHeight)});
        ifd2.shorts(0x102, {16, 16, 16});
        ifd2.shorts(0x103, {1});
        ifd2.shorts(0x106, {2});
        ifd2.longs(0x111, {at.small});
        ifd2.shorts(0x115, {3});
        ifd2.shorts(0x116, {uint16_t(smallHeight)});
        ifd2.longs(0x117, {uint32_t(smallRgb.size())});
        ifd2.shorts(0x11C, {1});
        ifd2.shorts(0xC5D9, {2});

        for (int i = 0; i < o.frames; ++i) {
            raw[i].shorts(0x100, {uint16_t(o.width)});
            raw[i].shorts(0x101, {uint16_t(o.height)});
            raw[i].shorts(0x103, {6});
            raw[i].longs(0x111, {at.raw[i]});
            raw[i].longs(0x117, {uint32_t(rawStreams[size_t(i)].size())});
            raw[i].longs(0xC5D8, {1});
            raw[i].longs(0xC5E0, {uint32_t(o.cfaCode)});
            if (!sliceTag.empty())
                raw[i].shorts(0xC640, sliceTag);
            raw[i].longs(0xC6C5, {1});
        }
        if (o.frames == 2)
            raw[1].shorts(0xC6DD, std::vector<uint16_t>(256, 0));

        // Maker note values count from the start of the file, so it is laid out in place.
        maker.ascii(0x0006, f.fullModel);
        maker.ascii(0x0007, "Firmware Version 1.0.4");
        if (modelId)
            maker.longs(0x0010, {modelId});
        // The serial number is stored in one place only: as a number here or, when makerNoteSerial
        // is 0, as text in the Exif directory.
        if (o.makerNoteSerial) {
            maker.longs(0x000C, {o.makerNoteSerial});
            if (o.serialFormat)
                maker.longs(0x0015, {o.serialFormat});
        }
        std::vector<uint16_t> sensor(17, 0);
        sensor[0] = 34;
        sensor[1] = uint16_t(o.width);
        sensor[2] = uint16_t(o.height);
        sensor[5] = uint16_t(f.left);
        sensor[6] = uint16_t(f.top);
        sensor[7] = uint16_t(f.right);
        sensor[8] = uint16_t(f.bottom);
        maker.shorts(0x00E0, sensor);
        if (o.colorData)
            maker.shorts(0x4001, colorData8(f));

        // Layout: header, IFD0, IFD1, IFD2, raw IFDs, Exif IFD (maker note value after it).
        const uint32_t ifd0At = 16;
        const uint32_t ifd1At = ifd0At + uint32_t(ifd0.size());
        const uint32_t ifd2At = ifd1At + uint32_t(ifd1.size());
        const uint32_t raw0At = ifd2At + uint32_t(ifd2.size());
        const uint32_t raw1At = raw0At + uint32_t(raw[0].size());
        const uint32_t exifAt = raw1At + (o.frames == 2 ? uint32_t(raw[1].size()) : 0);

        exif.rational(0x829A, 1, 125);
        exif.rational(0x829D, 56, 10);
        exif.shorts(0x8827, {uint16_t(f.iso)});
        exif.shorts(0x8830, {2});
        exif.longs(0x8832, {uint32_t(f.iso)});
        exif.undefined(0x9000, {'0', '2', '3', '1'});
        exif.ascii(0x9003, f.dateTimeOriginal);
        exif.ascii(0x9004, f.dateTimeOriginal);
        exif.rational(0x920A, 50, 1);
        if (!o.subSecTimeOriginal.empty())
            exif.ascii(0x9291, o.subSecTimeOriginal);
        // Reserves the note's final length, with 4 bytes for the footer's signature and 4 for its
        // offset. The note cannot be written yet, because its position depends on the finished
        // Exif directory.
        exif.undefined(0x927C, std::vector<uint8_t>(maker.size() + 8, 0)); // directory + footer
        std::vector<uint8_t> comment(264, 0);
        if (!o.userComment.empty()) {
            // The text follows an 8-byte character code; without a comment the value stays at 264
            // zero bytes.
            comment.assign({'A', 'S', 'C', 'I', 'I', 0, 0, 0});
            comment.insert(comment.end(), o.userComment.begin(), o.userComment.end());
        }
        exif.undefined(0x9286, comment);
        // Both borders are inclusive, hence the + 1.
        exif.shorts(0xA002, {uint16_t(f.right - f.left + 1)});
        exif.shorts(0xA003, {uint16_t(f.bottom - f.top + 1)});
        if (!o.makerNoteSerial)
            exif.ascii(0xA431, f.serial);
        exif.ascii(0xA434, "EF50mm f/1.8 STM");

        // The maker note is written where the Exif IFD puts its value, ending in the footer
        // "II*\0" + its own offset.
        const uint32_t makerAt = exif.valueOffset(0x927C, exifAt);
        // The zeros take the place of everything before the note, so positions in this vector
        // equal positions in the file. They are cut off again when the value is set.
        std::vector<uint8_t> note(makerAt, 0);
        maker.write(note, 0);
        note.insert(note.end(), {'I', 'I', 42, 0});
        put32(note, makerAt);
        exif.setValue(0x927C, std::vector<uint8_t>(note.begin() + makerAt, note.end()));
        // The offset goes in as 4 bytes, lowest first, the same length as the placeholder.
        ifd0.setValue(0x8769, {uint8_t(exifAt), uint8_t(exifAt >> 8), uint8_t(exifAt >> 16), uint8_t(exifAt >> 24)});
        TiffDirectory gps;
        const uint32_t gpsAt = exifAt + uint32_t(exif.size());
        if (o.gps) {
            gps.bytes(0x0000, {2, 3, 0, 0});
            gps.ascii(0x0001, "N");
            gps.rationals(0x0002, {48, 1, 51, 1, 0, 1});
            gps.ascii(0x0003, "E");
            gps.rationals(0x0004, {2, 1, 21, 1, 0, 1});
            ifd0.setValue(0x8825, {uint8_t(gpsAt), uint8_t(gpsAt >> 8), uint8_t(gpsAt >> 16), uint8_t(gpsAt >> 24)});
        }

        // The directories must be written in the order in which their offsets were added up. The
        // second argument links each one to the next, and 0 ends the chain; Exif and GPS stand
        // outside it and are reached through their tags in the first directory.
        putTiffHeader(out, raw0At);
        ifd0.write(out, ifd1At);
        ifd1.write(out, ifd2At);
        ifd2.write(out, raw0At);
        raw[0].write(out, o.frames == 2 ? raw1At : 0);
        if (o.frames == 2)
            raw[1].write(out, 0);
        exif.write(out, 0);
        if (o.gps)
            gps.write(out, 0);
    };

    std::vector<uint8_t> metadata;
    // With all offsets at 0 this pass only serves to measure the metadata.
    buildMetadata(Offsets(), metadata);
    Offsets at;
    // Each block starts at a multiple of 16: a size of 1000 is rounded up to 1008.
    uint32_t cursor = uint32_t((metadata.size() + 15) & ~size_t(15));
    at.preview = cursor;
    cursor += uint32_t((preview.size() + 15) & ~size_t(15));
    at.thumb = cursor;
    cursor += uint32_t((thumb.size() + 15) & ~size_t(15));
    at.small = cursor;
    cursor += uint32_t((smallRgb.size() + 15) & ~size_t(15));
    for (int i = 0; i < o.frames; ++i) {
        at.raw[i] = cursor;
        cursor += uint32_t((rawStreams[size_t(i)].size() + 15) & ~size_t(15));
    }
    buildMetadata(at, metadata);
    f.file = metadata;
    // Fills the gap up to offset with zeros. Blocks have to be placed in rising order, since
    // resizing to a smaller offset would cut off what is already there.
    auto place = [&](uint32_t offset, const std::vector<uint8_t> &bytes) {
        f.file.resize(offset, 0);
        f.file.insert(f.file.end(), bytes.begin(), bytes.end());
    };
    place(at.preview, preview);
    place(at.thumb, thumb);
    place(at.small, smallRgb);
    for (int i = 0; i < o.frames; ++i)
        place(at.raw[i], rawStreams[size_t(i)]);
    f.previewOffset = at.preview;
    f.previewLength = uint32_t(preview.size());
    f.thumbOffset = at.thumb;
    f.thumbLength = uint32_t(thumb.size());
    return true;
}
