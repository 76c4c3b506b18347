/*
 * Turns the coded planes of a sample into one interleaved CFA image. decodeFrame lists a job for
 * each plane of each tile, then the calling thread and its helpers draw jobs from a shared atomic
 * counter until none are left or one has failed. Jobs write to separate samples of the raw image,
 * so the output needs no lock, while the failure text does.
 */
#include "crx_frame_decoder.h"

#include "crx_plane_decoder.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvel::crx {

namespace {

struct PlaneJob
{
    uint64_t offset;
    uint64_t size;
    int width;
    int height;
    uint16_t *out;  // first sample of the plane in the raw image
};

} // namespace

CrxStatus decodeFrame(const ImageHeader &h, const SampleLayout &layout, ByteSource &source,
                      uint16_t *raw, size_t pitch, unsigned threads, Refusal *why)
{
    const CrxStatus st = checkDecodable(h, why);
    if (st != CrxStatus::Ok)
        return st;
    if (pitch < h.width)
        return refuse(why, CrxStatus::BadHeader, "row pitch %zu below the width %u", pitch, h.width);

    std::vector<PlaneJob> jobs;
    for (size_t t = 0; t < layout.tiles.size(); ++t) {
        const uint32_t tx = uint32_t(t % h.tilesAcross()) * h.tileWidth;
        const uint32_t ty = uint32_t(t / h.tilesAcross()) * h.tileHeight;
        // Tiles in the last column or row may be smaller: a width of 6000 with tiles of 3200
        // leaves 2800 for the second.
        const int tw = int(std::min(h.tileWidth, h.width - tx));
        const int th = int(std::min(h.tileHeight, h.height - ty));
        for (const Plane &p : layout.tiles[t].planes) {
            const Subband &band = p.subbands.front();
            // Plane p holds CFA position (p >> 1, p & 1) of every 2 x 2 cell.
            uint16_t *origin = raw + (ty + (p.index >> 1)) * pitch + tx + (p.index & 1);
            jobs.push_back({band.offset, band.size, tw / 2, th / 2, origin});
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failure{int(CrxStatus::Ok)};
    std::mutex failureLock;
    auto work = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (failure.load() != int(CrxStatus::Ok))
                return;
            const PlaneJob &j = jobs[i];
            Refusal planeWhy;
            const CrxStatus s = decodePlane(source, j.offset, j.size, j.width, j.height, h.bits, j.out,
                                            ptrdiff_t(2 * pitch), 2, &planeWhy);
            if (s != CrxStatus::Ok) {
                // Stops the workers from starting further jobs; planes already being decoded still
                // run to their end.
                failure.store(int(s));
                if (why) {
                    const std::lock_guard<std::mutex> hold(failureLock);
                    // Jobs were added tile by tile, so with 4 planes job 6 is tile 1, plane 2.
                    why->refuse(0, "tile %zu plane %zu: %s", i / h.planes, i % h.planes, planeWhy.reason().c_str());
                }
            }
        }
    };
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    try {
        for (unsigned i = 1; i < threads; ++i)
            pool.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads than asked for: the ones running share the planes.
    }
    work();
    // The workers use this function's locals by reference, so all must end before it returns.
    for (std::thread &t : pool)
        t.join();
    return CrxStatus(failure.load());
}

} // namespace korvel::crx
