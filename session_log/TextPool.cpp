#include "session_log/TextPool.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr std::size_t kChunkSize = 256 * 1024;

bool AllNarrow(std::u16string_view s) {
    char16_t acc = 0;
    for (char16_t c : s)
        acc |= c;
    return acc < 0x100;
}
} // namespace

std::u16string TPooledText::Str() const {
    std::u16string out;
    AppendTo(out);
    return out;
}

void TPooledText::AppendTo(std::u16string& out) const {
    const std::size_t n = Length();
    if (n == 0)
        return;
    if (IsWide()) {
        out.append(static_cast<const char16_t*>(mData), n);
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + n);
    const auto* p = static_cast<const unsigned char*>(mData);
    char16_t* d = out.data() + start;
    for (std::size_t i = 0; i < n; ++i)
        d[i] = p[i];
}

bool TPooledText::operator==(std::u16string_view s) const {
    const std::size_t n = Length();
    if (n != s.size())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (At(i) != s[i])
            return false;
    return true;
}

bool TPooledText::operator==(const TPooledText& other) const {
    const std::size_t n = Length();
    if (n != other.Length())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (At(i) != other.At(i))
            return false;
    return true;
}

void* TTextPool::Allocate(std::size_t bytes, std::size_t align) {
    const std::size_t pad = reinterpret_cast<std::uintptr_t>(mCur) & (align - 1);
    if (mCur != nullptr && pad + bytes <= mLeft) {
        mCur += pad;
        mLeft -= pad;
    } else if (bytes > kChunkSize / 4) {
        // A large text gets a block of its own; the current chunk stays open.
        mChunks.emplace_back(new unsigned char[bytes]);
        mAllocated += bytes;
        return mChunks.back().get();
    } else {
        mChunks.emplace_back(new unsigned char[kChunkSize]);
        mAllocated += kChunkSize;
        mCur = mChunks.back().get();
        mLeft = kChunkSize;
    }
    void* p = mCur;
    mCur += bytes;
    mLeft -= bytes;
    return p;
}

TPooledText TTextPool::Store(std::u16string_view s) {
    TPooledText t;
    if (s.empty())
        return t;
    if (s.size() > TPooledText::kLengthMask)
        throw std::length_error("text too long");
    const auto n = static_cast<std::uint32_t>(s.size());
    if (AllNarrow(s)) {
        auto* p = static_cast<unsigned char*>(Allocate(s.size(), 1));
        for (std::size_t i = 0; i < s.size(); ++i)
            p[i] = static_cast<unsigned char>(s[i]);
        t.mData = p;
        t.mLength = n;
    } else {
        void* p = Allocate(s.size() * 2, alignof(char16_t));
        std::memcpy(p, s.data(), s.size() * 2);
        t.mData = p;
        t.mLength = n | TPooledText::kWideFlag;
    }
    return t;
}

void TTextPool::Clear() {
    mChunks.clear();
    mChunks.shrink_to_fit();
    mCur = nullptr;
    mLeft = 0;
    mAllocated = 0;
}
