#include "io/large_buffer.h"

#include <sys/mman.h>

namespace korvel {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

bool LargeBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0 || bytes > (size_t(1) << 40))
        return false;
    const size_t mapped = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
#ifdef MADV_HUGEPAGE
    madvise(p, mapped, MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint8_t *>(p);
    size_ = bytes;
    mapped_ = mapped;
    return true;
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
