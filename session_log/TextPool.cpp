#include "session_log/TextPool.h"

#include "platform/Intrinsics.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {
// Chunks start small, so that a small log costs little; once the pool holds
// a few megabytes it takes chunks of one huge page each, which a large log
// maps with a fraction of the page faults.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kHugeChunkSize = kx::kHugePageBytes;
constexpr std::size_t kHugeFrom = kHugeChunkSize / 2;

// Copies s into d one byte per code unit while every unit is below 256.
// Returns false (d then holds a prefix) at the first unit that is not.
bool CopyNarrow(unsigned char* d, std::u16string_view s) {
    return kx::NarrowLatin1(s.data(), s.size(), d);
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
        mChunks.emplace_back(bytes);
        mAllocated += bytes;
        return mChunks.back().Get();
    } else {
        const bool huge = mAllocated >= kHugeFrom;
        const std::size_t size = huge ? kHugeChunkSize : kChunkSize;
        mChunks.emplace_back(size);
        mAllocated += size;
        mCur = mChunks.back().Get();
        mLeft = size;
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
    // Nearly every text fits in one byte per unit: copy it so straight away;
    // the rare one that does not is stored again in two bytes per unit.
    auto* p = static_cast<unsigned char*>(Allocate(s.size(), 1));
    if (CopyNarrow(p, s)) {
        t.mData = p;
        t.mLength = n;
    } else {
        void* w = Allocate(s.size() * 2, alignof(char16_t));
        std::memcpy(w, s.data(), s.size() * 2);
        t.mData = w;
        t.mLength = n | TPooledText::kWideFlag;
    }
    return t;
}

TPooledText TTextPool::StoreUtf8(std::string_view bytes, TUtf8Kind kind) {
    if (kind != TUtf8Kind::Ascii) {
        thread_local std::u16string wide;
        wide.clear();
        AppendUtf8AsUtf16(wide, bytes);
        return Store(wide);
    }
    TPooledText t;
    if (bytes.empty())
        return t;
    if (bytes.size() > TPooledText::kLengthMask)
        throw std::length_error("text too long");
    void* p = Allocate(bytes.size(), 1);
    std::memcpy(p, bytes.data(), bytes.size());
    t.mData = p;
    t.mLength = static_cast<std::uint32_t>(bytes.size());
    return t;
}

void TTextPool::Clear() {
    mChunks.clear();
    mChunks.shrink_to_fit();
    mCur = nullptr;
    mLeft = 0;
    mAllocated = 0;
}
