/*
 * Builds a DNG file from a raw negative, its previews and its metadata. Tags go into directories
 * first, while image data is registered as blobs, each with a known size and a callback that
 * produces its bytes; the stream is handed over only in the last step. Whatever the callbacks
 * point at, such as the coded strip, the tile store or the preview images, must therefore stay
 * alive and unchanged until then. Compressed raw data is encoded before it is registered, because
 * its size has to be known, whereas uncompressed rows and RGB previews are fetched during writing.
 */
#include "dng_image_writer.h"

#include "dng_exception.h"
#include "dng_host.h"
#include "dng_lossless_jpeg.h"
#include "dng_negative.h"
#include "dng_preview.h"
#include "dng_stream.h"
#include "dng_tiff_directory.h"
#include "dng_tile_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace {

using Dir = dng_tiff_layout::Directory;
using Ref = dng_tiff_layout::Ref;

// Goes row by row, which is the order the matrix tags expect, and asks for a denominator of 10000
// for each element.
std::vector<dng_srational> matrixRationals(const dng_matrix &m)
{
    std::vector<dng_srational> out;
    for (uint32_t r = 0; r < m.Rows(); ++r)
        for (uint32_t c = 0; c < m.Cols(); ++c) {
            dng_srational x;
            x.Set_real64(m[r][c], 10000);
            out.push_back(x);
        }
    return out;
}

// Keeps the order of Deltas() and writes three floats per entry, so a map of 90 x 30 x 1 divisions
// gives 2700 * 3 = 8100 floats.
std::vector<float> mapFloats(const dng_hue_sat_map &map)
{
    std::vector<float> out;
    out.reserve(map.DeltasCount() * 3);
    for (const auto &e : map.Deltas()) {
        out.push_back(e.fHueShift);
        out.push_back(e.fSatScale);
        out.push_back(e.fValScale);
    }
    return out;
}

// Shifting puts the most significant byte first whatever the byte order of the machine: 0x01040000
// becomes 1, 4, 0, 0.
std::vector<uint8_t> versionBytes(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Puts a blob of bytes held in memory.
std::function<void(dng_stream &)> putBytes(const uint8_t *data, uint64_t size)
{
    // The callback holds just the pointer and the size, not a copy, so the memory must outlive the
    // layout's Write. The size has to fit 32 bits.
    return [data, size](dng_stream &s) { s.Put(data, uint32_t(size)); };
}

// Describes image data kept in a single strip: the reference to the blob, the number of rows,
// which is the whole image height, and the byte count. The false in Ref marks a blob; directories
// are referenced with true.
void addStrip(dng_tiff_layout &layout, Dir &dir, uint32_t blob, uint32_t rows)
{
    dir.AddRefs(273, {Ref{false, blob}});
    dir.AddLongs(278, {rows});
    dir.AddLongs(279, {uint32_t(layout.BlobSize(blob))});
}

// Passes the compressed data through byte for byte. The size, subsampling and photometric values
// come from the preview's fields and are not compared with the JPEG data, so whoever fills the
// preview must keep them in agreement. Three components of 8 bits are fixed here.
void addJpegPreview(dng_tiff_layout &layout, Dir &dir, const dng_jpeg_preview &p)
{
    if (!p.fCompressedData)
        ThrowProgramError("JPEG preview without data");
    dir.AddLongs(254, {1});
    dir.AddLongs(256, {uint32_t(p.fPreviewSize.h)});
    dir.AddLongs(257, {uint32_t(p.fPreviewSize.v)});
    dir.AddShorts(258, {8, 8, 8});
    dir.AddShorts(259, {7});
    dir.AddShorts(262, {uint16_t(p.fPhotometricInterpretation)});
    dir.AddShorts(277, {3});
    dir.AddShorts(284, {1});
    dir.AddRationals(529, {{299, 1000}, {587, 1000}, {114, 1000}});
    dir.AddShorts(530, {uint16_t(p.fYCbCrSubSampling.h), uint16_t(p.fYCbCrSubSampling.v)});
    dir.AddShorts(531, {uint16_t(p.fYCbCrPositioning)});
    dir.AddRationals(532, {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}});
    const dng_memory_block &data = *p.fCompressedData;
    const uint32_t blob = layout.AddBlob(data.LogicalSize(), putBytes(data.Buffer_uint8(), data.LogicalSize()));
    addStrip(layout, dir, blob, uint32_t(p.fPreviewSize.v));
}

// Stores the preview uncompressed, as interleaved 8-bit RGB in one strip. Other plane counts or
// sample types throw, since the tags and the row buffer below assume exactly this form.
void addImagePreview(dng_tiff_layout &layout, Dir &dir, const dng_image_preview &p)
{
    const dng_image *image = p.fImage.get();
    if (!image || image->Planes() != 3 || image->PixelType() != ttByte)
        ThrowProgramError("RGB preview must be 3 planes of 8-bit samples");
    const uint32_t w = image->Width(), h = image->Height();
    dir.AddLongs(254, {1});
    dir.AddLongs(256, {w});
    dir.AddLongs(257, {h});
    dir.AddShorts(258, {8, 8, 8});
    dir.AddShorts(259, {1});
    dir.AddShorts(262, {2});
    dir.AddShorts(277, {3});
    dir.AddShorts(284, {1});
    const uint64_t size = uint64_t(w) * h * 3;
    // Runs while the file is written and fetches one row at a time, so memory use stays at one row
    // however tall the preview is. It captures the bare image pointer, which the preview must keep
    // valid. The bytes put must add up to the size given to AddBlob: h rows of w * 3.
    const uint32_t blob = layout.AddBlob(size, [image, w, h](dng_stream &s) {
        std::vector<uint8_t> row(size_t(w) * 3);
        for (uint32_t r = 0; r < h; ++r) {
            dng_pixel_buffer buf;
            buf.fArea = dng_rect(image->Bounds().t + int32_t(r), image->Bounds().l,
                                 image->Bounds().t + int32_t(r) + 1, image->Bounds().r);
            buf.fPlanes = 3;
            buf.fColStep = 3;
            buf.fPlaneStep = 1;
            buf.fRowStep = int32_t(w) * 3;
            buf.fPixelType = ttByte;
            buf.fPixelSize = 1;
            buf.fData = row.data();
            image->Get(buf);
            s.Put(row.data(), uint32_t(row.size()));
        }
    });
    addStrip(layout, dir, blob, h);
}

// Reads rows [top, top + rows) and columns [left, left + cols) of a one-plane 16-bit image into out,
// repeating the last row and column where the area runs past the image.
void readPadded(const dng_image &image, uint32_t top, uint32_t left, uint32_t rows, uint32_t cols,
                std::vector<uint16_t> &out)
{
    // The caller must pass top < height and left < width, otherwise the subtractions below wrap
    // and there is no last row or column to repeat.
    const uint32_t width = image.Width(), height = image.Height();
    out.assign(size_t(rows) * cols, 0);
    const uint32_t haveRows = std::min(rows, height - top);
    // For a 600 pixel wide image with left 512 and cols 256, 88 columns are real and the other 168
    // repeat column 599.
    const uint32_t haveCols = std::min(cols, width - left);
    dng_pixel_buffer buf;
    buf.fArea = dng_rect(image.Bounds().t + int32_t(top), image.Bounds().l + int32_t(left),
                         image.Bounds().t + int32_t(top + haveRows), image.Bounds().l + int32_t(left + haveCols));
    buf.fPlanes = 1;
    buf.fColStep = 1;
    buf.fPlaneStep = 1;
    // The row step is the full padded width, not haveCols, which leaves room at the end of each
    // row for the repeated samples.
    buf.fRowStep = int32_t(cols);
    buf.fPixelType = ttShort;
    buf.fPixelSize = 2;
    buf.fData = out.data();
    image.Get(buf);
    for (uint32_t r = 0; r < haveRows; ++r) {
        uint16_t *line = out.data() + size_t(r) * cols;
        std::fill(line + haveCols, line + cols, line[haveCols - 1]);
    }
    // Comes after the columns are filled, so the copied row is already padded and the bottom right
    // corner gets its values too.
    for (uint32_t r = haveRows; r < rows; ++r)
        std::copy_n(out.data() + size_t(haveRows - 1) * cols, cols, out.data() + size_t(r) * cols);
}

} // namespace

// Threads claim tile numbers from a shared counter and store each result under its own number, so
// the order in which they finish does not matter. The first exception ends the work early and is
// rethrown to the caller once the threads have been joined.
void dng_image_writer::EncodeTiles(const dng_image &image, unsigned threads, dng_tile_store &tiles,
                                   const std::function<std::shared_ptr<void>()> &moreCores)
{
    const uint32_t tile = dng_image_writer::kTileSize;
    // Rounds up so that a partial tile at the right or bottom edge counts: a 600 x 500 image gives
    // 3 across and 2 down, 6 tiles.
    const uint32_t across = (image.Width() + tile - 1) / tile;
    const uint32_t down = (image.Height() + tile - 1) / tile;
    const uint32_t count = across * down;
    tiles.Reset(count);
    std::atomic<uint32_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;

    // A tile that lies wholly inside a one-plane 16-bit image in memory is encoded where it lies;
    // the others are copied out with their padding first.
    const auto *simple = dynamic_cast<const dng_simple_image *>(&image);
    // The pointer to const selects the GetPixelBuffer overload that returns a reference, so the
    // address taken is that of the image's own buffer. The other overload returns a copy, which
    // would be gone after this statement.
    const dng_pixel_buffer *direct = simple && simple->GetPixelBuffer().fPlanes == 1
            && simple->GetPixelBuffer().fPixelType == ttShort && simple->GetPixelBuffer().fColStep == 1
        ? &simple->GetPixelBuffer()
        : nullptr;
    // The calling thread works too; between its tiles it lets one more thread join for each core
    // that moreCores lends, the core held until that thread runs out of tiles. A thread that
    // cannot be started leaves the work to those there are.
    constexpr unsigned kMaxThreads = 64;
    // More threads than tiles would find nothing to do. The limit includes the calling thread.
    const unsigned limit = std::min<unsigned>(kMaxThreads, count);
    // Only the calling thread adds to the pool, so it needs no lock.
    std::vector<std::thread> pool;
    // Declared before work because work calls it, and filled in further down because it needs
    // start, which in turn captures work. It must be assigned before work(true) runs; the pool
    // threads run work(false) and do not touch it.
    std::function<void()> addThread;
    auto work = [&](bool calling) {
        // The sample buffer and the filler belong to one thread; the buffer is reused from tile to
        // tile.
        std::vector<uint16_t> samples;
        dng_tile_store::Filler filler(tiles);
        for (;;) {
            if (calling)
                addThread();
            // The atomic increment hands each tile number to one thread only. Numbers at or above
            // count mean that no tiles are left.
            const uint32_t t = next.fetch_add(1);
            if (t >= count)
                return;
            try {
                // With 3 tiles across, tile 4 lies in tile row 1 and tile column 1, so top and
                // left are both 256.
                const uint32_t top = (t / across) * tile, left = (t % across) * tile;
                dng_coded_bytes coded;
                if (direct && top + tile <= image.Height() && left + tile <= image.Width()) {
                    const uint16_t *origin = direct->ConstPixel_uint16(image.Bounds().t + int32_t(top),
                                                                       image.Bounds().l + int32_t(left));
                    // 128 columns of 2 components make up the 256 samples of a tile row. The row
                    // step is the one of the whole image, since the tile is read in place; the
                    // padded copy below has a step of one tile.
                    coded = EncodeLosslessJPEG(origin, tile / 2, tile, uint32_t(direct->fRowStep), 2, 16);
                } else {
                    readPadded(image, top, left, tile, tile, samples);
                    coded = EncodeLosslessJPEG(samples.data(), tile / 2, tile, tile, 2, 16);
                }
                filler.Store(t, coded.data, coded.size);
            } catch (...) {
                // Several threads can fail at the same time; the lock makes sure that a single
                // exception, the first to get here, is kept.
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                // Moves the counter to its end, so the other threads stop at their next claim.
                // Tiles already being encoded are still finished.
                next = count;
                return;
            }
        }
    };
    // The thread's callable owns the core handle, and resetting it after work returns gives the
    // core back without waiting for the join. Failure to start a thread is swallowed on purpose:
    // the calling thread claims tiles as well, so the work still gets done.
    const auto start = [&](std::shared_ptr<void> core) {
        try {
            pool.emplace_back([&work, core = std::move(core)]() mutable {
                work(false);
                core.reset();
            });
        } catch (...) {
        }
    };
    addThread = [&] {
        // Finished threads stay in the pool until the join, so the limit applies to all threads
        // started during the call, not just to those still running. The + 1 stands for the calling
        // thread: with a limit of 4, a pool of 3 is full.
        if (!moreCores || pool.size() + 1 >= limit || next.load() >= count)
            return;
        std::shared_ptr<void> core;
        try {
            // An exception from moreCores is treated like an empty handle: no thread joins and
            // encoding goes on.
            core = moreCores();
        } catch (...) {
        }
        if (core)
            start(std::move(core));
    };
    // Counts from 1 because the calling thread is the first worker; a value of 0 or 1 for threads
    // starts none here. These threads carry no core handle.
    for (unsigned i = 1; i < std::min<unsigned>(threads, limit); ++i)
        start(nullptr);
    work(true);
    // The threads use locals of this function by reference, so they must have ended before it
    // returns or throws. After the joins, failure can be read without the lock.
    for (auto &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// Fills the directory of the raw image, with the pixel data in one of three forms: uncompressed
// strips, a single lossless JPEG strip or lossless JPEG tiles. The strip argument receives the
// coded bytes of the second form and must live until the layout is written, as must the host's
// tile store in the third.
void addRawImage(dng_tiff_layout &layout, Dir &dir, const dng_negative &negative, const dng_image &image,
                 bool uncompressed, dng_host &host, std::vector<uint8_t> &strip)
{
    const uint32_t w = image.Width(), h = image.Height();
    dir.AddLongs(254, {0});
    dir.AddLongs(256, {w});
    dir.AddLongs(257, {h});
    dir.AddShorts(258, {16});
    dir.AddShorts(259, {uint16_t(uncompressed ? 1 : 7)});
    dir.AddShorts(262, {32803});
    dir.AddShorts(277, {1});
    dir.AddShorts(284, {1});

    if (uncompressed) {
        const uint64_t rowBytes = uint64_t(w) * 2;
        // Aims at strips of up to 256 KiB: at a width of 6000 a row has 12000 bytes and a strip
        // gets 262144 / 12000 = 21 rows. The lower bound of 1 covers rows longer than that, where
        // the division gives 0, and the upper bound is the image height.
        const uint32_t rowsPerStrip = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(h, (256 * 1024) / rowBytes)));
        std::vector<Ref> offsets;
        std::vector<uint32_t> counts;
        const dng_image *img = &image;
        for (uint32_t top = 0; top < h; top += rowsPerStrip) {
            // The last strip holds whatever rows remain.
            const uint32_t rows = std::min(rowsPerStrip, h - top);
            const uint64_t size = rowBytes * rows;
            // The loop variables are captured by value because the callback runs long after the
            // loop has ended. The requested rows lie inside the image, so readPadded adds no
            // padding here.
            offsets.push_back(Ref{false, layout.AddBlob(size, [img, top, rows, w](dng_stream &s) {
                std::vector<uint16_t> buf;
                readPadded(*img, top, 0, rows, w, buf);
                s.Put(buf.data(), uint32_t(buf.size() * 2));
            })});
            counts.push_back(uint32_t(size));
        }
        dir.AddRefs(273, offsets);
        dir.AddLongs(278, {rowsPerStrip});
        dir.AddLongs(279, counts);
    } else if (w < dng_image_writer::kTileSize || h > 65535) {
        // Some readers misplace the padding of a tile wider than the whole image, so a narrow
        // image is one lossless JPEG strip instead.
        if (h > 65535)
            ThrowProgramError("Image too tall for lossless JPEG");
        std::vector<uint16_t> samples;
        readPadded(image, 0, 0, h, w, samples);
        // An even width is coded as two interleaved components, for example 200 samples as 100
        // columns of 2. An odd width cannot be halved, so 201 samples become 201 columns of 1.
        const uint32_t components = (w % 2 == 0) ? 2 : 1;
        EncodeLosslessJPEG(samples.data(), w / components, h, w, components, 16, strip);
        // The blob keeps the vector's data pointer, so strip must not be changed or resized from
        // here on.
        const uint32_t blob = layout.AddBlob(strip.size(), putBytes(strip.data(), strip.size()));
        addStrip(layout, dir, blob, h);
    } else {
        // The store belongs to the host, and the blobs below point into it. Encoding again into
        // the same store before the layout is written would invalidate them, because EncodeTiles
        // resets it first.
        dng_tile_store &tiles = host.TileStore();
        dng_image_writer::EncodeTiles(image, host.MaxEncodeThreads(), tiles, host.ExtraCoreSource());
        std::vector<Ref> offsets;
        std::vector<uint32_t> counts;
        // Offsets and byte counts are parallel lists in tile order, left to right and then top to
        // bottom, which is how a reader finds a tile by its position.
        for (uint32_t t = 0; t < tiles.Count(); ++t) {
            offsets.push_back(Ref{false, layout.AddBlob(tiles.Size(t), putBytes(tiles.Data(t), tiles.Size(t)))});
            counts.push_back(tiles.Size(t));
        }
        dir.AddLongs(322, {dng_image_writer::kTileSize});
        dir.AddLongs(323, {dng_image_writer::kTileSize});
        dir.AddRefs(324, offsets);
        dir.AddLongs(325, counts);
    }

    // The pattern is flattened row by row, and its dimensions go into a tag of their own so that a
    // reader can fold it back.
    const uint32_t rows = negative.CFAPatternRows(), cols = negative.CFAPatternCols();
    std::vector<uint8_t> pattern;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            pattern.push_back(negative.CFAPattern(r, c));
    dir.AddShorts(33421, {uint16_t(rows), uint16_t(cols)});
    dir.AddBytes(33422, pattern);
    const uint8_t *keys = negative.ColorKeys();
    dir.AddBytes(50710, {keys[0], keys[1], keys[2]});
    dir.AddShorts(50711, {uint16_t(negative.CFALayout())});

    const uint32_t br = negative.BlackLevelRepeatRows(), bc = negative.BlackLevelRepeatCols();
    dir.AddShorts(50713, {uint16_t(br), uint16_t(bc)});
    // The black levels share one tag and therefore one type. They are written as integers only if
    // each is a whole number within 32 bits; a single 512.25 among them switches all to rationals
    // with a requested denominator of 1000. A NaN fails the comparisons and also ends up on the
    // rational side.
    bool integral = true;
    for (uint32_t r = 0; r < br; ++r)
        for (uint32_t c = 0; c < bc; ++c) {
            const double b = negative.BlackLevel(r, c);
            integral = integral && b >= 0 && b <= 4294967295.0 && b == std::floor(b);
        }
    if (integral) {
        std::vector<uint32_t> blacks;
        for (uint32_t r = 0; r < br; ++r)
            for (uint32_t c = 0; c < bc; ++c)
                blacks.push_back(uint32_t(negative.BlackLevel(r, c)));
        dir.AddLongs(50714, blacks);
    } else {
        std::vector<dng_urational> blacks;
        for (uint32_t r = 0; r < br; ++r)
            for (uint32_t c = 0; c < bc; ++c) {
                dng_urational x;
                x.Set_real64(negative.BlackLevel(r, c), 1000);
                blacks.push_back(x);
            }
        dir.AddRationals(50714, blacks);
    }
    dir.AddLongs(50717, {negative.WhiteLevel()});
    dir.AddRationals(50718, {negative.DefaultScaleH(), negative.DefaultScaleV()});
    // Origin and size are pairs, so each is written only when both of its halves are valid.
    if (negative.DefaultCropOriginH().IsValid() && negative.DefaultCropOriginV().IsValid())
        dir.AddRationals(50719, {negative.DefaultCropOriginH(), negative.DefaultCropOriginV()});
    if (negative.DefaultCropSizeH().IsValid() && negative.DefaultCropSizeV().IsValid())
        dir.AddRationals(50720, {negative.DefaultCropSizeH(), negative.DefaultCropSizeV()});
    if (negative.BayerGreenSplit())
        dir.AddLongs(50733, {negative.BayerGreenSplit()});
    if (negative.AntiAliasStrength().IsValid())
        dir.AddRationals(50738, {negative.AntiAliasStrength()});
    if (negative.HasActiveArea()) {
        const dng_rect &a = negative.ActiveArea();
        // The order is top, left, bottom, right, with bottom and right exclusive.
        dir.AddLongs(50829, {uint32_t(a.t), uint32_t(a.l), uint32_t(a.b), uint32_t(a.r)});
    }
    if (negative.NoiseReductionApplied().IsValid())
        dir.AddRationals(50935, {negative.NoiseReductionApplied()});
}

// Writes the parts of the profile that are set and leaves out the tags of the others, so a reader
// can tell absent from zero. The embed policy is the exception and is written in any case.
void addProfile(Dir &dir, const dng_camera_profile &p)
{
    if (p.CalibrationIlluminant1())
        dir.AddShorts(50778, {uint16_t(p.CalibrationIlluminant1())});
    if (p.CalibrationIlluminant2())
        dir.AddShorts(50779, {uint16_t(p.CalibrationIlluminant2())});
    if (!p.ColorMatrix1().IsEmpty())
        dir.AddSRationals(50721, matrixRationals(p.ColorMatrix1()));
    if (!p.ColorMatrix2().IsEmpty())
        dir.AddSRationals(50722, matrixRationals(p.ColorMatrix2()));
    if (!p.ForwardMatrix1().IsEmpty())
        dir.AddSRationals(50964, matrixRationals(p.ForwardMatrix1()));
    if (!p.ForwardMatrix2().IsEmpty())
        dir.AddSRationals(50965, matrixRationals(p.ForwardMatrix2()));
    if (p.ProfileCalibrationSignature().NotEmpty())
        dir.AddText(50932, p.ProfileCalibrationSignature().Text(), true);
    if (p.Name().NotEmpty())
        dir.AddText(50936, p.Name().Text(), true);
    const dng_hue_sat_map &m1 = p.HueSatDeltas1();
    if (m1.IsValid()) {
        dir.AddLongs(50937, {m1.HueDivisions(), m1.SatDivisions(), m1.ValDivisions()});
        dir.AddFloats(50938, mapFloats(m1));
        const dng_hue_sat_map &m2 = p.HueSatDeltas2();
        // Both maps are described by the single set of divisions written above, so the second is
        // stored only if its divisions match those of the first. It is left out otherwise, and
        // also when there is no valid first map.
        if (m2.IsValid() && m2.HueDivisions() == m1.HueDivisions() && m2.SatDivisions() == m1.SatDivisions() &&
            m2.ValDivisions() == m1.ValDivisions())
            dir.AddFloats(50939, mapFloats(m2));
    }
    dir.AddLongs(50941, {p.EmbedPolicy()});
    if (p.Copyright().NotEmpty())
        dir.AddText(50942, p.Copyright().Text(), true);
    const dng_hue_sat_map &lt = p.LookTable();
    if (lt.IsValid()) {
        // The look table carries divisions of its own and need not match the hue/saturation maps.
        dir.AddLongs(50981, {lt.HueDivisions(), lt.SatDivisions(), lt.ValDivisions()});
        dir.AddFloats(50982, mapFloats(lt));
    }
}

// Adds the tags that describe the file as a whole rather than one image. WriteDNG puts them into
// IFD0 whether that directory holds the raw image or a preview.
void addGlobals(Dir &dir, const dng_negative &negative, const dng_metadata &metadata, uint32_t backward)
{
    const dng_exif &exif = *metadata.GetExif();
    if (exif.fMake.NotEmpty())
        dir.AddText(271, exif.fMake.Text());
    if (exif.fModel.NotEmpty())
        dir.AddText(272, exif.fModel.Text());
    dir.AddShorts(274, {uint16_t(metadata.BaseOrientation().GetTIFF())});
    if (exif.fDateTime.IsValid())
        dir.AddText(306, exif.fDateTime.EncodeExif().Text());
    if (exif.fArtist.NotEmpty())
        dir.AddText(315, exif.fArtist.Text());
    if (exif.fCopyright.NotEmpty() || exif.fCopyright2.NotEmpty()) {
        std::string text = exif.fCopyright.Text();
        if (exif.fCopyright2.NotEmpty()) {
            if (text.empty())
                text = " ";
            text += '\0';
            text += exif.fCopyright2.Text();
        }
        dir.AddText(33432, text);
    }

    dir.AddBytes(50706, versionBytes(dngVersion_1_4_0_0));
    dir.AddBytes(50707, versionBytes(backward));
    // The model name is mandatory here. The exception comes before the layout is written, so the
    // stream has received nothing yet.
    if (negative.ModelName().IsEmpty())
        ThrowProgramError("Missing unique camera model");
    dir.AddText(50708, negative.ModelName().Text());

    if (!negative.CameraCalibration1().IsEmpty())
        dir.AddSRationals(50723, matrixRationals(negative.CameraCalibration1()));
    if (!negative.CameraCalibration2().IsEmpty())
        dir.AddSRationals(50724, matrixRationals(negative.CameraCalibration2()));
    // Stops at the shorter of the channel count and the vector's own length, so a short vector
    // gives fewer values instead of a read past its end.
    auto vectorRationals = [](const dng_vector &v, uint32_t count, uint32_t denominator) {
        std::vector<dng_urational> out;
        for (uint32_t i = 0; i < count && i < v.Count(); ++i) {
            dng_urational x;
            x.Set_real64(v[i], denominator);
            out.push_back(x);
        }
        return out;
    };
    const uint32_t channels = negative.ColorChannels();
    if (!negative.AnalogBalance().IsEmpty())
        dir.AddRationals(50727, vectorRationals(negative.AnalogBalance(), channels, 1));
    if (!negative.CameraNeutral().IsEmpty())
        dir.AddRationals(50728, vectorRationals(negative.CameraNeutral(), channels, 1000000));
    dir.AddSRationals(50730, {negative.BaselineExposureR()});
    dir.AddRationals(50731, {negative.BaselineNoise()});
    dir.AddRationals(50732, {negative.BaselineSharpness()});
    if (const dng_memory_block *priv = negative.PrivateData()) {
        const uint8_t *p = priv->Buffer_uint8();
        // The private data is copied into the tag, so unlike the blobs it does not depend on the
        // negative's memory afterwards.
        dir.AddBytes(50740, std::vector<uint8_t>(p, p + priv->LogicalSize()));
    }
    if (negative.OriginalRawFileName().NotEmpty())
        dir.AddText(50827, negative.OriginalRawFileName().Text(), true);
    if (negative.CameraCalibrationSignature().NotEmpty())
        dir.AddText(50931, negative.CameraCalibrationSignature().Text(), true);
    // Only the profile at index 0 is embedded; further ones are not written.
    if (negative.ProfileCount())
        addProfile(dir, negative.ProfileByIndex(0));
}

// Takes over the stored entries as they are and adds the two exposure values that the record keeps
// as typed fields.
void addExif(Dir &dir, const dng_exif &exif)
{
    for (const auto &e : exif.fExifEntries)
        dir.Add(e);
    if (exif.fExposureTime.IsValid())
        dir.AddRationals(33434, {exif.fExposureTime});
    if (exif.fShutterSpeedValue.IsValid())
        dir.AddSRationals(37377, {exif.fShutterSpeedValue});
    // A default version goes in only if the stored entries did not bring one. It is four ASCII
    // digits without a terminating NUL, hence the undefined type.
    if (!dir.Has(36864))
        dir.AddBytes(36864, {'0', '2', '3', '0'}, ttUndefined);
}

} // namespace

// Checks the input, fills the directories and then writes them in one go. The raw image must have
// one plane of 16-bit samples and a non-empty area, which the tile and strip code relies on.
void dng_image_writer::WriteDNG(dng_host &host, dng_stream &stream, const dng_negative &negative,
                                const dng_metadata &metadata, const dng_preview_list *previews,
                                uint32_t maxBackwardVersion, bool uncompressed)
{
    const dng_image *raw = negative.Stage1Image();
    if (!raw || raw->Planes() != 1 || raw->PixelType() != ttShort || raw->Bounds().IsEmpty())
        ThrowProgramError("The negative holds no 16-bit raw image");
    if (!metadata.GetExif())
        ThrowProgramError("Metadata without EXIF record");
    const uint32_t backward = dngVersion_1_1_0_0;
    // The packed versions compare correctly as integers because the major number is in the top
    // byte. A limit of 0x01000000 throws, while 0x01010000 and above pass.
    if (backward > maxBackwardVersion)
        ThrowProgramError("The data needs a newer DNG reader than allowed");

    dng_tiff_layout layout;
    const uint32_t ifd0 = layout.AddDirectory();
    // The coded raw data that the layout's blobs point into, kept until the file is written.
    std::vector<uint8_t> strip;

    const uint32_t previewCount = previews ? previews->Count() : 0;
    if (previewCount == 0) {
        addRawImage(layout, layout.Dir(ifd0), negative, *raw, uncompressed, host, strip);
    } else {
        // The strict comparison keeps the earliest of equal previews: pixel counts of 300, 100 and
        // 100 select index 1.
        uint32_t smallest = 0;
        for (uint32_t i = 1; i < previewCount; ++i)
            if (previews->Preview(i).PixelCount() < previews->Preview(smallest).PixelCount())
                smallest = i;
        auto addPreview = [&](uint32_t index, uint32_t dirIndex) {
            const dng_preview &p = previews->Preview(index);
            // The concrete class decides how the preview is stored; a kind that is neither of the
            // two throws instead of leaving a directory without image data.
            if (auto jpeg = dynamic_cast<const dng_jpeg_preview *>(&p))
                addJpegPreview(layout, layout.Dir(dirIndex), *jpeg);
            else if (auto rgb = dynamic_cast<const dng_image_preview *>(&p))
                addImagePreview(layout, layout.Dir(dirIndex), *rgb);
            else
                ThrowProgramError("Unknown preview kind");
        };
        addPreview(smallest, ifd0);
        std::vector<Ref> subs;
        // The raw directory is created and listed before the remaining previews, which makes it
        // the first sub-IFD.
        const uint32_t rawDir = layout.AddDirectory();
        subs.push_back(Ref{true, rawDir});
        addRawImage(layout, layout.Dir(rawDir), negative, *raw, uncompressed, host, strip);
        for (uint32_t i = 0; i < previewCount; ++i) {
            if (i == smallest)
                continue;
            const uint32_t d = layout.AddDirectory();
            subs.push_back(Ref{true, d});
            addPreview(i, d);
        }
        // Attached once the list is complete. The smallest preview is not in it, as it occupies
        // IFD0 itself.
        layout.Dir(ifd0).AddRefs(330, subs);
    }

    addGlobals(layout.Dir(ifd0), negative, metadata, backward);
    const dng_exif &exif = *metadata.GetExif();
    // The EXIF directory is created even for an empty record, since addExif makes sure of a
    // version entry. The GPS directory is added only when there are entries for it.
    const uint32_t exifDir = layout.AddDirectory();
    addExif(layout.Dir(exifDir), exif);
    layout.Dir(ifd0).AddRefs(34665, {Ref{true, exifDir}});
    if (!exif.fGPSEntries.empty()) {
        const uint32_t gpsDir = layout.AddDirectory();
        for (const auto &e : exif.fGPSEntries)
            layout.Dir(gpsDir).Add(e);
        layout.Dir(ifd0).AddRefs(34853, {Ref{true, gpsDir}});
    }

    // The blob callbacks depend on strip, the tile store, the raw image and the previews, all of
    // which are still in place here.
    layout.Write(stream);
}
