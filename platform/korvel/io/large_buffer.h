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
    LargeBuffer(LargeBuffer &&other) noexcept { swap(other); }
    LargeBuffer &operator=(LargeBuffer &&other) noexcept
    {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }

    // Allocates bytes of zeros, dropping what was held; false when the memory cannot be had.
    bool allocate(size_t bytes);
    void release();
    // Uses the first bytes of the memory held (at most capacity()), keeping what they hold.
    void resize(size_t bytes) { size_ = bytes <= mapped_ ? bytes : mapped_; }

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // Bytes mapped: the most resize() can give.
    size_t capacity() const { return mapped_; }

private:
    void swap(LargeBuffer &other) noexcept;

    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

} // namespace korvel
