// A growing array kept in fixed-size chunks: appending never moves what is
// there (addresses stay valid) and never needs twice the memory for a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    T& operator[](std::size_t i) { return Chunk(i >> ChunkBits)[i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return Chunk(i >> ChunkBits)[i & (kChunk - 1)]; }
    T& back() { return (*this)[mSize - 1]; }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if ((mSize >> ChunkBits) == mChunks.size())
            mChunks.push_back(std::unique_ptr<Storage[]>(new Storage[kChunk]));
        T* p = &Chunk(mSize >> ChunkBits)[mSize & (kChunk - 1)];
        ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
        ++mSize;
        return *p;
    }
    void clear() {
        for (std::size_t i = 0; i < mSize; ++i)
            (*this)[i].~T();
        mChunks.clear();
        mChunks.shrink_to_fit();
        mSize = 0;
    }
    std::size_t AllocatedBytes() const { return mChunks.size() * kChunk * sizeof(T); }

private:
    struct Storage {
        alignas(T) unsigned char Bytes[sizeof(T)];
    };
    T* Chunk(std::size_t c) const { return std::launder(reinterpret_cast<T*>(mChunks[c].get())); }

    std::vector<std::unique_ptr<Storage[]>> mChunks;
    std::size_t mSize = 0;
};
