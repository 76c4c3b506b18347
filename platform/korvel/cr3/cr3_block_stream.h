#pragma once

// A window onto part of another stream: position 0 is the window's first byte. CR3 metadata
// blocks are complete TIFF streams whose offsets count from their own first byte.

#include "io/datastream.h"

class Cr3BlockStream : public Korvel_abstract_datastream {
public:
    Cr3BlockStream(Korvel_abstract_datastream &parent, int64_t start, int64_t length)
        : parent_(parent), start_(start), length_(length)
    {
    }

    int64_t readBlock(void *buffer, uint64_t size, uint64_t count) override;
    int seekTo(int64_t position, int origin) override;
    int64_t streamPosition() override { return position_; }
    int readByte() override;
    int64_t streamSize() override { return length_; }

private:
    Korvel_abstract_datastream &parent_;
    int64_t start_;
    int64_t length_;
    int64_t position_ = 0;
};
