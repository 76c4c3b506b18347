/*
 * Walks the boxes of a CR3 file and fills a Container with positions, sizes and small tables,
 * leaving the coded image data unread. parseContainer checks the ftyp brand, then visits the
 * children of moov: the Canon uuid box goes to parseCanonBox, and a trak becomes a Track through
 * parseSampleTables and parseRawSampleEntry. The Container queries run afterwards and join two
 * separate lists, the tracks and the CCTP track table, by track ordinal. Broken box structure ends
 * the parse with a reason, while a detail that is merely absent leaves its field at the default
 * for the caller to test.
 */
#include "cr3/cr3_container.h"

namespace korvel::cr3 {

namespace {

using bmff::Box;
using bmff::fourcc;
using bmff::PayloadReader;

const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

constexpr uint64_t kCrawChildrenOffset = 82;   // payload bytes of the visual sample entry
constexpr size_t kThmbHeader = 16;             // payload bytes before the thumbnail data
// Tested before a track is added, so 16 tracks pass and a 17th trak refuses the file.
constexpr uint32_t kMaxTracks = 16;

bool loadPayload(ByteSource &src, const Box &b, std::vector<uint8_t> &out)
{
    // The cap comes before the resize, so a size claimed by the file cannot force a large
    // allocation.
    if (b.payloadSize() > kMaxMetadataBox)
        return false;
    out.resize(size_t(b.payloadSize()));
    return src.read(b.payloadOffset(), out.data(), out.size());
}

bool listOk(ByteSource &src, const Box &parent, uint64_t skip, std::vector<Box> &kids, Refusal *why = nullptr)
{
    return bmff::listChildren(src, parent, skip, kids, why) == bmff::WalkResult::Ok;
}

Block blockOf(const Box &b)
{
    // Block lengths are 32-bit. A larger payload gives an empty block, which the decoder treats
    // like an absent one, rather than a truncated length.
    if (b.payloadSize() > 0xFFFFFFFFu)
        return {};
    return {b.payloadOffset(), uint32_t(b.payloadSize())};
}

// Returns false only when a child list cannot be walked. A CNCV, CCDT or THMB box that cannot be
// read just leaves its field unset or its entry out.
bool parseCanonBox(ByteSource &src, const Box &uuid, Container &c, Refusal *why)
{
    std::vector<Box> kids;
    if (!listOk(src, uuid, 0, kids, why))
        return false;
    std::vector<uint8_t> bytes;
    for (const Box &b : kids) {
        switch (b.type) {
        case fourcc("CNCV"):
            if (loadPayload(src, b, bytes))
                c.codecVersion.assign(bytes.begin(), bytes.end());
            break;
        case fourcc("CCTP"): {
            std::vector<Box> entries;
            // The entries start after 12 bytes of the box's own fields.
            if (!listOk(src, b, 12, entries, why))
                return false;
            for (const Box &e : entries) {
                if (e.type != fourcc("CCDT") || !loadPayload(src, e, bytes))
                    continue;
                PayloadReader r(bytes);
                TrackTableEntry t{r.u32(8), r.u32(12)};
                // Tested after both reads, so an entry whose payload ends before byte 16 is
                // dropped instead of stored half filled.
                if (!r.failed())
                    c.trackTable.push_back(t);
            }
            break;
        }
        case fourcc("CMT1"):
        case fourcc("CMT2"):
        case fourcc("CMT3"):
        case fourcc("CMT4"):
            // The last character of the type picks the slot: CMT3 gives '3' - '1' = 2. Only the
            // position is kept; the TIFF stream is read later by the decoder.
            c.cmt[(b.type & 0xFF) - '1'] = blockOf(b);
            break;
        case fourcc("THMB"): {
            // A damaged thumbnail box costs the thumbnail, not the file.
            uint8_t head[kThmbHeader];
            if (b.payloadSize() < kThmbHeader || !src.read(b.payloadOffset(), head, sizeof head))
                break;
            PayloadReader r(head, sizeof head);
            Thumbnail &t = c.thumbnail;
            t.version = r.u8(0);
            t.width = r.u16(4);
            t.height = r.u16(6);
            const uint64_t room = b.payloadSize() - kThmbHeader;
            // v0 states the JPEG byte count (the box adds padding); v1 data runs to the box end.
            const uint64_t length = t.version == 0 ? r.u32(8) : room;
            // A stated length beyond the box leaves present false, although version and size are
            // already set. With a 1000-byte payload, room is 984, so a v0 count of 990 is
            // rejected.
            if (length > room)
                break;
            t.data = {b.payloadOffset() + kThmbHeader, uint32_t(length)};
            t.present = length > 0;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// Reports no failure: an entry that is too short or cannot be walked leaves the track's kind at
// Other, and mainRaw then passes over it.
void parseRawSampleEntry(ByteSource &src, const Box &craw, Track &t)
{
    std::vector<uint8_t> bytes;
    uint8_t dims[4];
    if (craw.payloadSize() < kCrawChildrenOffset || !src.read(craw.payloadOffset() + 24, dims, 4))
        return;
    t.width = uint16_t((dims[0] << 8) | dims[1]);
    t.height = uint16_t((dims[2] << 8) | dims[3]);
    std::vector<Box> kids;
    if (!listOk(src, craw, kCrawChildrenOffset, kids))
        return;
    for (const Box &b : kids) {
        if (b.type == fourcc("JPEG")) {
            t.kind = TrackKind::Jpeg;
        } else if (b.type == fourcc("HEVC")) {
            t.kind = TrackKind::Hevc;
        } else if (b.type == fourcc("CMP1")) {
            // The kind becomes Crx only once the header has been parsed, so the queries can rely
            // on t.crx being filled in for every Crx track.
            if (loadPayload(src, b, bytes) && crx::parseImageHeader(bytes.data(), bytes.size(), t.crx))
                t.kind = TrackKind::Crx;
        } else if (b.type == fourcc("CDI1")) {
            Box iad;
            if (!bmff::descend(src, b, {fourcc("IAD1")}, {4}, iad) || !loadPayload(src, iad, bytes))
                continue;
            PayloadReader r(bytes);
            auto rect = [&](size_t at) { return Rect{r.u16(at), r.u16(at + 2), r.u16(at + 4), r.u16(at + 6)}; };
            // The rectangle takes four 16-bit values, here bytes 16 to 23. The one at 40 ends at
            // byte 48, hence the size test for it; the fallback is the full frame with inclusive
            // edges, so a width of 6000 gives right = 5999.
            t.crop = rect(16);
            // The main image's IAD1 also carries the masked rectangles and the active area.
            t.active = bytes.size() >= 48 ? rect(40) : Rect{0, 0, uint16_t(t.width - 1), uint16_t(t.height - 1)};
            // A short IAD1 may leave odd values in crop, so readers must test haveArea before
            // using either rectangle.
            t.haveArea = !r.failed();
        }
    }
}

// False means a damaged table. A track without the needed tables, or with no samples or chunks,
// returns true with haveSample still false, since such a track need not spoil the file.
bool parseSampleTables(ByteSource &src, const Box &stbl, Track &t, Refusal *why)
{
    std::vector<Box> kids;
    if (!listOk(src, stbl, 0, kids, why))
        return false;
    std::vector<uint8_t> bytes;
    if (const Box *stsd = bmff::findBox(kids, fourcc("stsd"))) {
        std::vector<Box> entries;
        // Called without why: an unreadable sample description leaves the kind at Other and is no
        // error by itself.
        if (listOk(src, *stsd, 8, entries) && !entries.empty()) {
            if (entries[0].type == fourcc("CRAW"))
                parseRawSampleEntry(src, entries[0], t);
            else if (entries[0].type == fourcc("CTMD"))
                t.kind = TrackKind::TimedMetadata;
        }
    }
    // First sample: its size from stsz, its offset from the first chunk (one sample per chunk).
    const Box *stsz = bmff::findBox(kids, fourcc("stsz"));
    const Box *co64 = bmff::findBox(kids, fourcc("co64"));
    const Box *stco = bmff::findBox(kids, fourcc("stco"));
    if (!stsz || (!co64 && !stco))
        return true;
    uint8_t head[16];
    if (stsz->payloadSize() < 12 || !src.read(stsz->payloadOffset(), head, 12))
        return refuse(why, false, "track %u: stsz box of %llu bytes is too short", t.ordinal,
                      (unsigned long long)stsz->payloadSize());
    PayloadReader sz(head, 12);
    uint64_t size = sz.u32(4);
    const uint32_t count = sz.u32(8);
    if (count == 0)
        return true;
    // A common size of 0 means that sizes are listed per sample, the first at byte 12. Size and
    // count were taken out of head before it is overwritten here.
    if (size == 0) {
        if (stsz->payloadSize() < 16 || !src.read(stsz->payloadOffset() + 12, head, 4))
            return refuse(why, false, "track %u: stsz box has no first sample size", t.ordinal);
        size = PayloadReader(head, 4).u32(0);
    }
    const Box &chunks = co64 ? *co64 : *stco;
    // Eight bytes of version, flags and entry count, then the first offset: 8 bytes in co64, 4 in
    // stco.
    const size_t need = co64 ? 16 : 12;
    if (chunks.payloadSize() < need || !src.read(chunks.payloadOffset(), head, need))
        return refuse(why, false, "track %u: chunk offset box of %llu bytes is too short", t.ordinal,
                      (unsigned long long)chunks.payloadSize());
    PayloadReader cr(head, need);
    if (cr.u32(4) == 0)
        return true;
    const uint64_t offset = co64 ? cr.u64(8) : cr.u32(8);
    // Testing the offset first keeps the subtraction from wrapping, and no sum can overflow. In a
    // 1000-byte file, a sample at 900 may have 100 bytes but not 101.
    if (offset > src.size() || size > src.size() - offset)
        return refuse(why, false, "track %u: sample at %llu of %llu bytes runs past the end of the %llu-byte file",
                      t.ordinal, (unsigned long long)offset, (unsigned long long)size,
                      (unsigned long long)src.size());
    t.sampleOffset = offset;
    t.sampleSize = size;
    t.haveSample = size > 0;
    return true;
}

} // namespace

// The result points into tracks, so it holds only while that vector is unchanged; null when no
// track qualifies.
const Track *Container::mainRaw() const
{
    const Track *best = nullptr;
    for (const Track &t : tracks) {
        if (t.kind != TrackKind::Crx)
            continue;
        bool dual = false;
        for (const TrackTableEntry &e : trackTable)
            dual = dual || (e.trackIndex == t.ordinal && e.dualPixel == 1);
        // The strict comparison keeps the earlier of two equally large tracks. The areas are
        // multiplied in 64 bits because the sides come unchecked from the file.
        if (!dual && (!best || uint64_t(t.crx.width) * t.crx.height > uint64_t(best->crx.width) * best->crx.height))
            best = &t;
    }
    return best;
}

// Cannot return the main track itself, because mainRaw skips any track that an entry marks with
// dualPixel 1.
const Track *Container::dualPixelRaw() const
{
    const Track *main = mainRaw();
    if (!main)
        return nullptr;
    for (const TrackTableEntry &e : trackTable) {
        if (e.dualPixel != 1)
            continue;
        for (const Track &t : tracks)
            if (t.ordinal == e.trackIndex && t.kind == TrackKind::Crx && t.crx.width == main->crx.width &&
                t.crx.height == main->crx.height)
                return &t;
    }
    return nullptr;
}

const Track *Container::timedMetadata() const
{
    for (const Track &t : tracks)
        if (t.kind == TrackKind::TimedMetadata)
            return &t;
    return nullptr;
}

ParseResult parseContainer(ByteSource &src, Container &c, Refusal *why)
{
    c = Container();
    std::vector<Box> top;
    // The walk's reason matters only once the file is known to be a CR3.
    Refusal walk;
    // The result is held back until ftyp has been tested, so a file of another format gives NotCr3
    // even if its boxes fail to walk.
    const bmff::WalkResult walked = bmff::listBoxes(src, 0, src.size(), top, &walk);
    if (top.empty() || top[0].type != fourcc("ftyp"))
        return refuse(why, ParseResult::NotCr3, "no ftyp box first");
    uint8_t brand[4];
    if (top[0].payloadSize() < 4 || !src.read(top[0].payloadOffset(), brand, 4) || fourcc("crx ") != PayloadReader(brand, 4).u32(0))
        return refuse(why, ParseResult::NotCr3, "ftyp brand is not 'crx '");
    if (walked != bmff::WalkResult::Ok) {
        if (why)
            why->take(walk);
        return ParseResult::Corrupt;
    }
    const Box *moov = bmff::findBox(top, fourcc("moov"));
    if (!moov)
        return refuse(why, ParseResult::Corrupt, "no moov box");
    std::vector<Box> kids;
    if (!listOk(src, *moov, 0, kids, why))
        return ParseResult::Corrupt;
    bool haveCanon = false;
    // The uuid and trak boxes may come in either order, since table and tracks are matched only
    // later, in the queries. A second Canon box is ignored.
    for (const Box &b : kids) {
        if (b.isUuid(kCanonUuid) && !haveCanon) {
            if (!parseCanonBox(src, b, c, why))
                return refuse(why, ParseResult::Corrupt, "Canon metadata box damaged");
            haveCanon = true;
        } else if (b.type == fourcc("trak")) {
            if (c.tracks.size() >= kMaxTracks)
                return refuse(why, ParseResult::Corrupt, "more than %u tracks", kMaxTracks);
            Track t;
            // Counts from 1 to match the trackIndex values of the track table.
            t.ordinal = uint32_t(c.tracks.size() + 1);
            Box stbl;
            if (bmff::descend(src, b, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}, {}, stbl) &&
                !parseSampleTables(src, stbl, t, why))
                return refuse(why, ParseResult::Corrupt, "track %u: sample tables damaged", t.ordinal);
            // A trak without an stbl is added too; leaving it out would shift the ordinals of the
            // tracks after it.
            c.tracks.push_back(t);
        }
    }
    return haveCanon ? ParseResult::Ok : refuse(why, ParseResult::Corrupt, "no Canon metadata box in moov");
}

} // namespace korvel::cr3
