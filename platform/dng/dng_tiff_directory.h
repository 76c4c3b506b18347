#pragma once

#include "dng_rational.h"
#include "dng_tiff_entry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class dng_stream;

// Little-endian classic TIFF file assembled from directories and data blobs.
// Values that are file positions (sub-directories, strips, tiles) are given as references and
// resolved when the layout is known.
class dng_tiff_layout
{
public:
    struct Ref
    {
        bool directory; // otherwise a blob
        uint32_t index;
    };

    class Directory
    {
    public:
        void Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data);
        void Add(const dng_tiff_entry &entry) { Add(entry.tag, entry.type, entry.count, entry.data); }
        void AddBytes(uint16_t tag, const std::vector<uint8_t> &values, uint16_t type = ttTiffByte);
        void AddShorts(uint16_t tag, const std::vector<uint16_t> &values);
        void AddLongs(uint16_t tag, const std::vector<uint32_t> &values);
        void AddRationals(uint16_t tag, const std::vector<dng_urational> &values);
        void AddSRationals(uint16_t tag, const std::vector<dng_srational> &values);
        void AddFloats(uint16_t tag, const std::vector<float> &values);
        // ASCII with its terminating zero, or BYTE when the text is not 7-bit (withByteFallback).
        void AddText(uint16_t tag, const std::string &text, bool withByteFallback = false);
        // LONG values that are the file positions of the referenced directories or blobs.
        void AddRefs(uint16_t tag, const std::vector<Ref> &refs);
        bool Has(uint16_t tag) const;

    private:
        friend class dng_tiff_layout;
        struct Entry
        {
            uint16_t tag;
            uint16_t type;
            uint32_t count;
            std::vector<uint8_t> data;
            std::vector<Ref> refs;
        };
        std::vector<Entry> fEntries;
    };

    // Directory 0 is IFD0; no directory is chained to another.
    uint32_t AddDirectory();
    Directory &Dir(uint32_t index) { return fDirectories.at(index); }

    // A blob of size bytes that writer puts into the stream when the file is written.
    uint32_t AddBlob(uint64_t size, std::function<void(dng_stream &)> writer);
    uint64_t BlobSize(uint32_t index) const { return fBlobs.at(index).size; }

    // Lays the file out, checks that it fits classic TIFF, and writes it from position 0.
    void Write(dng_stream &stream);

private:
    struct Blob
    {
        uint64_t size;
        std::function<void(dng_stream &)> writer;
    };
    std::vector<Directory> fDirectories;
    std::vector<Blob> fBlobs;
};
