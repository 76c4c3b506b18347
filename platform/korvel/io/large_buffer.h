#pragma once
// Page-backed memory for whole raw planes and coded frames: zero-filled by the system, on huge
// pages where the system offers them (far fewer page faults than a zeroed heap vector).

#include <cstddef>
#include <cstdint>

namespace korvel {

class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer() { release(); }
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;

    // Allocates bytes of zeros, dropping what was held; false when the memory cannot be had.
    bool allocate(size_t bytes);
    void release();

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

} // namespace korvel
