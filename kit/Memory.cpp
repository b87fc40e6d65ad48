/*
 * Takes zeroed blocks from the kernel, gives them back and passes on advice about memory. On Linux
 * a block is a private anonymous mapping, cut to huge page alignment once it is large enough;
 * elsewhere calloc and free stand in and advice does nothing. The size asked for is the only
 * record of a mapping's length, so freeing derives it again by the same rounding.
 */
#include "kit/Memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <new>

namespace kx {

namespace {

// Relaxed order is enough: the figure stands alone and no other data is published through it.
std::atomic<std::size_t> gRoundingBytes{0};

} // namespace

std::size_t PageRoundingBytes() {
    return gRoundingBytes.load(std::memory_order_relaxed);
}

void* AllocatePages(std::size_t bytes) {
    const std::size_t mapped = PageBytesFor(bytes);
    // A request of 3 MB maps 4 MB and adds 1 MB here; one below 2 MB adds nothing.
    gRoundingBytes.fetch_add(mapped - bytes, std::memory_order_relaxed);
#if defined(__linux__)
    if (mapped < kSmallPagesBelow) {
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return p;
    }
    // Huge pages need alignment to one: map one more and give back the ends.
    void* raw = ::mmap(nullptr, mapped + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // With raw at 5 MB and 4 MB mapped, aligned is 6 MB: the head from 5 to 6 and the tail from 10
    // to 11 go back, leaving exactly the mapped bytes that FreePages unmaps.
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + mapped;
    const std::uintptr_t end = start + mapped + kHugePageBytes;
    if (end > tail)
        ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* p = reinterpret_cast<void*>(aligned);
    AdviseMemory(p, mapped, TMemoryAdvice::HugePages);
    return p;
#else
    // calloc may return null for zero bytes, which would pass for a failure, so one byte is asked
    // for.
    void* p = std::calloc(1, mapped > 0 ? mapped : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
#endif
}

void FreePages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
    // Null is what an empty or moved-from TPageBlock passes.
    if (p != nullptr)
        ::munmap(p, PageBytesFor(bytes));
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
    // madvise wants a page-aligned start, while the kernel rounds the length up itself. With pages
    // of 4096, p = 0x5010 and n = 0x100 give begin 0x5000 and length 0x110, so neighbours on the
    // same page get the advice too.
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
    int kernelAdvice = MADV_NORMAL;
    switch (advice) {
    case TMemoryAdvice::HugePages:
#if defined(MADV_HUGEPAGE)
        kernelAdvice = MADV_HUGEPAGE;
#endif
        break;
    case TMemoryAdvice::Sequential:
        kernelAdvice = MADV_SEQUENTIAL;
        break;
    case TMemoryAdvice::Random:
        kernelAdvice = MADV_RANDOM;
        break;
    case TMemoryAdvice::WillNeed:
        kernelAdvice = MADV_WILLNEED;
        break;
    case TMemoryAdvice::Populate:
#if defined(MADV_POPULATE_READ)
        kernelAdvice = MADV_POPULATE_READ;
#else
        kernelAdvice = 22; // Linux 5.14 and later; older kernels refuse it
#endif
        break;
    case TMemoryAdvice::PopulateWrite:
#if defined(MADV_POPULATE_WRITE)
        kernelAdvice = MADV_POPULATE_WRITE;
#else
        kernelAdvice = 23; // Linux 5.14 and later; older kernels refuse it
#endif
        break;
    }
    // Advice only: a refusal changes nothing but speed.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kernelAdvice);
#else
    (void)p;
    (void)n;
    (void)advice;
#endif
}

} // namespace kx
