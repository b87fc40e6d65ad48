// Compact text storage owned by the registry.
//
// A log holds millions of short texts, nearly all of them ASCII. Keeping
// each in its own std::u16string would cost a heap block per text and twice
// the bytes of the file. The pool stores texts back to back in large chunks,
// one byte per code unit when every unit of the text is below 256 and two
// bytes otherwise; a TPooledText is a 16-byte handle that reads the text back
// as UTF-16. Handles stay valid until the pool is cleared or destroyed.
#pragma once

#include "platform/Intrinsics.h"
#include "platform/TextConv.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TPooledText {
public:
    TPooledText() = default;

    bool Empty() const { return Length() == 0; }
    std::size_t Length() const { return mLength & kLengthMask; }
    char16_t At(std::size_t i) const {
        return IsWide() ? static_cast<const char16_t*>(mData)[i]
                        : static_cast<char16_t>(static_cast<const unsigned char*>(mData)[i]);
    }
    std::u16string Str() const;
    void Prefetch() const { kx::Prefetch(mData); }
    void AppendTo(std::u16string& out) const;
    bool operator==(std::u16string_view s) const;
    bool operator==(const TPooledText& other) const;
    // Stored one byte per code unit: Bytes() gives them.
    bool IsNarrow() const { return !IsWide(); }
    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(mData); }

private:
    friend class TTextPool;
    static constexpr std::uint32_t kWideFlag = 0x80000000u;
    static constexpr std::uint32_t kLengthMask = 0x7FFFFFFFu;
    bool IsWide() const { return (mLength & kWideFlag) != 0; }

    const void* mData = nullptr;
    std::uint32_t mLength = 0; // code units; the top bit marks two-byte storage
};

class TTextPool {
public:
    TTextPool() = default;
    TTextPool(const TTextPool&) = delete;
    TTextPool& operator=(const TTextPool&) = delete;

    // Copies s into the pool. Texts longer than 2^31 - 1 code units are not
    // representable and throw std::length_error.
    TPooledText Store(std::u16string_view s);
    // The same for well-formed UTF-8 bytes whose kind ClassifyUtf8 gave.
    TPooledText StoreUtf8(std::string_view bytes, TUtf8Kind kind);
    void Clear();
    // Bytes held by the pool's chunks.
    std::size_t AllocatedBytes() const { return mAllocated; }

private:
    void* Allocate(std::size_t bytes, std::size_t align);

    std::vector<kx::TPageBlock> mChunks;
    unsigned char* mCur = nullptr;
    std::size_t mLeft = 0;
    std::size_t mAllocated = 0;
};
