// A growing array kept in fixed-size chunks: appending never moves what is
// there (addresses stay valid) and never needs twice the memory for a copy.
// Chunks come straight from the kernel (huge pages where offered).
#pragma once

#include "platform/Intrinsics.h"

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
    T& operator[](std::size_t i) { return mChunks[i >> ChunkBits][i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return mChunks[i >> ChunkBits][i & (kChunk - 1)]; }
    T& back() { return (*this)[mSize - 1]; }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if ((mSize >> ChunkBits) == mChunks.size()) {
            mChunks.reserve(mChunks.size() + 1);
            mChunks.push_back(static_cast<T*>(kx::AllocatePages(kChunkBytes)));
        }
        T* p = &mChunks[mSize >> ChunkBits][mSize & (kChunk - 1)];
        ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
        ++mSize;
        return *p;
    }
    void clear() {
        for (std::size_t i = 0; i < mSize; ++i)
            (*this)[i].~T();
        for (T* c : mChunks)
            kx::FreePages(c, kChunkBytes);
        mChunks.clear();
        mChunks.shrink_to_fit();
        mSize = 0;
    }
    std::size_t AllocatedBytes() const { return mChunks.size() * kChunkBytes; }

private:
    static constexpr std::size_t kChunkBytes = kChunk * sizeof(T);
    std::vector<T*> mChunks;
    std::size_t mSize = 0;
};
