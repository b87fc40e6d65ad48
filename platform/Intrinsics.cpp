/*
 * Hands out zero-filled memory by the page, gives it back, and passes access hints to the kernel.
 * On Linux the blocks are anonymous mappings, with blocks of 2 MB and more placed on a 2 MB
 * boundary and advised for huge pages; elsewhere calloc and free do the work and advice is
 * ignored. A caller keeps the size of its block, because FreePages needs it again.
 */
#include "platform/Intrinsics.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <new>

namespace kx {

void* AllocatePages(std::size_t bytes) {
#if defined(__linux__)
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes < kHuge) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return p;
    }
    // Huge pages need 2 MB alignment: map more and give back the ends.
    void* raw = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to a multiple of 2 MB: a start of 0x300000 gives 0x400000, and a start already on
    // a boundary stays.
    const std::uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    const std::uintptr_t end = start + bytes + kHuge;
    if (end > tail)
        ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* p = reinterpret_cast<void*>(aligned);
    AdviseMemory(p, bytes, TMemoryAdvice::HugePages);
    return p;
#else
    // calloc rather than malloc, so that the block is zeroed as an anonymous mapping is.
    void* p = std::calloc(1, bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
#endif
}

// bytes must be the count given to AllocatePages: munmap has no record of the block's size, unlike
// free.
void FreePages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
    if (p != nullptr)
        ::munmap(p, bytes);
#else
    (void)bytes;
    std::free(p);
#endif
}

void AdviseMemory(const void* p, std::size_t n, TMemoryAdvice advice) {
#if defined(__linux__)
    if (p == nullptr || n == 0)
        return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise refuses a start that is not on a page boundary, so the range is widened downwards:
    // with 4096-byte pages, 0x5123 becomes 0x5000.
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
    int a = MADV_NORMAL;
    switch (advice) {
    case TMemoryAdvice::HugePages:
#if defined(MADV_HUGEPAGE)
        a = MADV_HUGEPAGE;
#endif
        break;
    case TMemoryAdvice::Sequential:
        a = MADV_SEQUENTIAL;
        break;
    case TMemoryAdvice::Random:
        a = MADV_RANDOM;
        break;
    case TMemoryAdvice::WillNeed:
        a = MADV_WILLNEED;
        break;
    case TMemoryAdvice::Populate:
#if defined(MADV_POPULATE_READ)
        a = MADV_POPULATE_READ;
#else
        a = 22; // Linux 5.14 and later; older kernels refuse it
#endif
        break;
    case TMemoryAdvice::PopulateWrite:
#if defined(MADV_POPULATE_WRITE)
        a = MADV_POPULATE_WRITE;
#else
        a = 23; // Linux 5.14 and later; older kernels refuse it
#endif
        break;
    }
    // Advice only: a refusal changes nothing but speed.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, a);
#else
    (void)p;
    (void)n;
    (void)advice;
#endif
}

} // namespace kx
