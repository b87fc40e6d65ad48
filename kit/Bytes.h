// Byte order and unaligned loads in one place: every read of an integer
// from bytes that may lie anywhere (a file's record, a text, a key) goes
// through these, in the order the bytes are written.
//
// Contract:
// - LoadLE reads the little-endian integer at p (the order of the log
//   files and of the word scans, whose first byte is the lowest); LoadBE
//   the big-endian one (keys compared as numbers in the order of their
//   bytes). Neither asks p to be aligned.
// - LoadNative reads the machine's own order, for hashing only, where the
//   order does not matter.
// - Load of fewer bytes than the integer (LoadLEPartial) puts them in its
//   low bytes, the rest zero.
// - The program is written for a little-endian machine (the streams and
//   the mapped records are read in place); the one check of it is here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kx {

static_assert(std::endian::native == std::endian::little,
              "records, streams and word scans are read in place on a little-endian machine");

template <typename T>
inline T LoadNative(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

inline std::uint32_t LoadLE32(const void* p) {
    return LoadNative<std::uint32_t>(p);
}

inline std::uint64_t LoadLE64(const void* p) {
    return LoadNative<std::uint64_t>(p);
}

// The n (at most 8) bytes at p as the low bytes of a little-endian word.
inline std::uint64_t LoadLEPartial(const void* p, std::size_t n) {
    std::uint64_t value = 0;
    std::memcpy(&value, p, n);
    return value;
}

inline std::uint64_t ByteSwap64(std::uint64_t value) {
    return __builtin_bswap64(value);
}

inline std::uint64_t LoadBE64(const void* p) {
    return ByteSwap64(LoadNative<std::uint64_t>(p));
}

} // namespace kx
