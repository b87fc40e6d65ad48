/*
 * Checks that integer loads from raw memory follow the named byte order at an unaligned address,
 * and that a load of fewer than eight bytes leaves the upper ones zero.
 */
#include "kit/Bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(KitBytes, LoadsReadTheOrderOfTheBytesAtAnyPlace) {
    // 0xAA and 0xBB fence the eight loaded bytes, so a load starting one place off or reading too
    // far shows up in the value.
    const unsigned char bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xBB};
    struct TCase {
        std::uint64_t (*Load)(const void*);
        std::uint64_t Expected;
    };
    const TCase cases[] = {
        {[](const void* p) { return std::uint64_t{kx::LoadLE32(p)}; }, 0x04030201u},
        {[](const void* p) { return kx::LoadLE64(p); }, 0x0807060504030201ull},
        {[](const void* p) { return kx::LoadBE64(p); }, 0x0102030405060708ull},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Load(bytes + 1), c.Expected); // unaligned on purpose
}

TEST(KitBytes, PartialLoadsFillTheLowBytes) {
    const unsigned char bytes[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(kx::LoadLEPartial(bytes, 0), 0u);
    EXPECT_EQ(kx::LoadLEPartial(bytes, 1), 0x11u);
    EXPECT_EQ(kx::LoadLEPartial(bytes, 3), 0x332211u);
}

} // namespace
