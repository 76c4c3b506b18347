#include "io/large_buffer.h"

#include <sys/mman.h>
#include <utility>

namespace korvel {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;
}

bool LargeBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0 || bytes > (size_t(1) << 40))
        return false;
    // Only buffers of a huge page or more go on huge pages: a small frame would otherwise have
    // the system zero a whole 2 MB page for a few kilobytes.
    const bool huge = bytes >= kHugePage;
    const size_t unit = huge ? kHugePage : kPage;
    const size_t mapped = (bytes + unit - 1) & ~(unit - 1);
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
#ifdef MADV_HUGEPAGE
    if (huge)
        madvise(p, mapped, MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint8_t *>(p);
    size_ = bytes;
    mapped_ = mapped;
    return true;
}

void LargeBuffer::swap(LargeBuffer &other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
}

void LargeBuffer::release()
{
    if (data_)
        munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

} // namespace korvel
