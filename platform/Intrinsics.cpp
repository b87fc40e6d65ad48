#include "platform/Intrinsics.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kx {

void AdviseMemory(const void* p, std::size_t n, TMemoryAdvice advice) {
#if defined(__linux__)
    if (p == nullptr || n == 0)
        return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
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
