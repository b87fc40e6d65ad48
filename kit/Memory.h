// The memory policy of the whole program in one place: how blocks are taken
// from the kernel, when huge pages back them, and the hints given to the
// kernel and the processor about memory.
//
// Contract:
// - kHugePageBytes is the one huge page size every owner of large memory
//   reasons with; nothing else names 2 MB.
// - A block of fewer than kSmallPagesBelow bytes is mapped as asked, in
//   small pages (a small table never takes a huge page for a few entries).
//   A block of that size or more is rounded up to whole huge pages
//   (PageBytesFor), aligned to one and offered to the kernel for huge pages:
//   the fault and zeroing of one huge page cost less than a fault per small
//   page of the same memory, and its last page is whole.
// - The bytes added by that rounding are counted (PageRoundingBytes), so
//   that a figure of memory can tell them from the memory asked for.
// - Blocks come zeroed; pages never touched cost nothing.
// - Hints (Prefetch, AdviseMemory) never change a result; a refusal by the
//   kernel only costs speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kSmallPagesBelow = kHugePageBytes;

// The bytes a block asked for bytes takes: bytes itself below
// kSmallPagesBelow, else whole huge pages.
constexpr std::size_t PageBytesFor(std::size_t bytes) {
    return bytes < kSmallPagesBelow ? bytes : (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// The bytes added by the rounding of PageBytesFor to the blocks taken so far
// in this process (blocks given back included).
std::size_t PageRoundingBytes();

// A block of zeroed memory straight from the kernel, following the policy
// above: at least bytes long (PageBytesFor(bytes)). FreePages takes the same
// bytes as were asked.
void* AllocatePages(std::size_t bytes);
void FreePages(void* p, std::size_t bytes) noexcept;

// Owns one such block.
class TPageBlock {
public:
    TPageBlock() = default;
    explicit TPageBlock(std::size_t bytes) : mData(AllocatePages(bytes)), mBytes(bytes) {}
    TPageBlock(TPageBlock&& o) noexcept : mData(o.mData), mBytes(o.mBytes) {
        o.mData = nullptr;
        o.mBytes = 0;
    }
    TPageBlock& operator=(TPageBlock&& o) noexcept {
        if (this != &o) {
            FreePages(mData, mBytes);
            mData = o.mData;
            mBytes = o.mBytes;
            o.mData = nullptr;
            o.mBytes = 0;
        }
        return *this;
    }
    TPageBlock(const TPageBlock&) = delete;
    TPageBlock& operator=(const TPageBlock&) = delete;
    ~TPageBlock() { FreePages(mData, mBytes); }

    template <typename T = unsigned char>
    T* Get() const {
        return static_cast<T*>(mData);
    }
    // The bytes asked for (the block may be larger: PageBytesFor).
    std::size_t Bytes() const { return mBytes; }

private:
    void* mData = nullptr;
    std::size_t mBytes = 0;
};

// An array of n zeroed T in a block of its own (n at least 1).
template <typename T>
class TZeroArray {
public:
    explicit TZeroArray(std::size_t n = 0) : mBlock((n > 0 ? n : 1) * sizeof(T)) {}
    T& operator[](std::size_t i) { return mBlock.Get<T>()[i]; }
    const T& operator[](std::size_t i) const { return mBlock.Get<T>()[i]; }
    T* Data() const { return mBlock.Get<T>(); }

private:
    TPageBlock mBlock;
};

// Asks for the cache line at p to be fetched; never faults.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Memory advice for the kernel about [p, p + n); p need not be page aligned.
// Populate makes the page table entries of a mapping that will be read now
// (pages a file no longer has are left out, without a fault); PopulateWrite
// those of memory that will be written now, in one call instead of a fault
// per page.
enum class TMemoryAdvice { HugePages, Sequential, Random, WillNeed, Populate, PopulateWrite };
void AdviseMemory(const void* p, std::size_t n, TMemoryAdvice advice);

} // namespace kx
