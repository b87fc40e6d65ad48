// A growing array kept in chunks: appending never moves what is there
// (addresses stay valid) and never needs twice the memory for a copy.
//
// The first chunk takes about one page and each further one doubles the
// room, so that a small array costs a few pages; from 2^ChunkBits elements
// on, every chunk holds that many. Chunks come straight from the kernel, the
// full ones in huge pages where offered (one fault per 2 MB instead of one
// per 4 KB); the small ones never take a huge page for a few elements.
#pragma once

#include "kit/Memory.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

template <typename T, unsigned ChunkBits = 16>
class TChunkedArray {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << ChunkBits;

    TChunkedArray() = default;
    TChunkedArray(const TChunkedArray&) = delete;
    TChunkedArray& operator=(const TChunkedArray&) = delete;
    ~TChunkedArray() { clear(); }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    T& operator[](std::size_t i) { return *At(i); }
    const T& operator[](std::size_t i) const { return *At(i); }
    T& back() { return (*this)[mSize - 1]; }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (mSize == mCapacity)
            AddChunk();
        T* p = At(mSize);
        ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
        ++mSize;
        return *p;
    }
    void clear() {
        for (std::size_t i = 0; i < mSize; ++i)
            (*this)[i].~T();
        for (std::size_t c = 0; c < mBases.size(); ++c)
            kx::FreePages(reinterpret_cast<void*>(mBases[c] + ChunkStart(c) * sizeof(T)),
                          ChunkSize(c) * sizeof(T));
        mBases.clear();
        mBases.shrink_to_fit();
        mSize = 0;
        mCapacity = 0;
    }
    std::size_t AllocatedBytes() const { return mCapacity * sizeof(T); }

private:
    // Chunk 0 holds elements [0, 2^kFirstBits); chunk c from 1 to kGrowing - 1
    // holds [2^(kFirstBits + c - 1), 2^(kFirstBits + c)), the last of them
    // ending at kChunk; chunk kGrowing - 1 + q holds [q kChunk, (q + 1) kChunk).
    static constexpr unsigned FirstBits() {
        unsigned bits = 1;
        while (bits < ChunkBits && (std::size_t{2} << bits) * sizeof(T) <= 4096)
            ++bits;
        return bits;
    }
    static constexpr unsigned kFirstBits = FirstBits();
    static constexpr std::size_t kGrowing = ChunkBits - kFirstBits + 1;
    static_assert(kFirstBits >= 1 && kFirstBits <= ChunkBits);

    // The chunk of element i: the place of the highest bit of i within the
    // growing chunks, plus the full chunks before it (no branch, no loop).
    static std::size_t ChunkOf(std::size_t i) {
        const std::size_t inGrowing = std::min(i >> (kFirstBits - 1), (std::size_t{1} << kGrowing) - 1);
        return static_cast<std::size_t>(std::bit_width(inGrowing | 1)) - 1 + (i >> ChunkBits);
    }
    static std::size_t ChunkStart(std::size_t c) {
        if (c == 0)
            return 0;
        if (c < kGrowing)
            return std::size_t{1} << (kFirstBits + c - 1);
        return (c - kGrowing + 1) << ChunkBits;
    }
    static std::size_t ChunkSize(std::size_t c) {
        if (c == 0)
            return std::size_t{1} << kFirstBits;
        if (c < kGrowing)
            return std::size_t{1} << (kFirstBits + c - 1);
        return kChunk;
    }

    T* At(std::size_t i) const { return reinterpret_cast<T*>(mBases[ChunkOf(i)] + i * sizeof(T)); }
    void AddChunk() {
        const std::size_t c = mBases.size();
        mBases.reserve(c + 1);
        const std::size_t bytes = ChunkSize(c) * sizeof(T);
        void* p = kx::AllocatePages(bytes);
        // A small chunk is filled before the next is taken: its pages are
        // made in one call instead of one fault each.
        if (c < kGrowing)
            kx::AdviseMemory(p, bytes, kx::TMemoryAdvice::PopulateWrite);
        mBases.push_back(reinterpret_cast<std::uintptr_t>(p) - ChunkStart(c) * sizeof(T));
        mCapacity += ChunkSize(c);
    }

    // Per chunk, the address element 0 would have if the chunk began at
    // element 0: element i of chunk c lies at mBases[c] + i * sizeof(T).
    // Unsigned arithmetic, so that the bias may wrap.
    std::vector<std::uintptr_t> mBases;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};
