/*
 * Checks page-backed memory blocks and an array that grows in chunks. Blocks are tested for the
 * size they take, the count of bytes lost to rounding, zeroed content and the passing of ownership
 * on a move. The array is tested for addresses that survive growth.
 */
#include "kit/ChunkedArray.h"
#include "kit/Memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KitMemory, SmallBlocksAsAskedLargeOnesInWholeHugePages) {
    constexpr std::size_t kHuge = kx::kHugePageBytes;
    struct TCase {
        std::size_t Asked, Taken;
    };
    for (const TCase c : {TCase{0, 0}, TCase{1, 1}, TCase{4096, 4096}, TCase{kx::kSmallPagesBelow - 1,
                                                                              kx::kSmallPagesBelow - 1},
                          TCase{kHuge, kHuge}, TCase{kHuge + 1, 2 * kHuge}, TCase{3 * kHuge - 1, 3 * kHuge}})
        EXPECT_EQ(kx::PageBytesFor(c.Asked), c.Taken) << c.Asked;
}

TEST(KitMemory, RoundingIsCounted) {
    // The count outlives the blocks and may already hold bytes from other tests, so only the
    // difference is compared.
    const std::size_t before = kx::PageRoundingBytes();
    {
        kx::TPageBlock exact(kx::kHugePageBytes);
        // Takes two huge pages for one page and 100 bytes, which leaves kHugePageBytes - 100
        // unused; the blocks on either side add nothing.
        kx::TPageBlock rounded(kx::kHugePageBytes + 100);
        kx::TPageBlock small(100);
    }
    EXPECT_EQ(kx::PageRoundingBytes() - before, kx::kHugePageBytes - 100);
}

TEST(KitMemory, BlocksComeZeroedAndMoveTheirOwnership) {
    for (const std::size_t bytes : {std::size_t{16}, std::size_t{70000}, kx::kHugePageBytes + 3}) {
        kx::TPageBlock block(bytes);
        const auto* p = block.Get<unsigned char>();
        for (std::size_t i = 0; i < bytes; i += 997)
            ASSERT_EQ(p[i], 0) << bytes;
        // The stride of 997 can miss the end: for 70000 bytes it stops at 69790, so the last byte
        // is checked separately.
        ASSERT_EQ(p[bytes - 1], 0);
        std::memset(block.Get(), 7, bytes);
        kx::TPageBlock moved(std::move(block));
        EXPECT_EQ(block.Get(), nullptr);
        // Bytes() reports the size asked for, not the size after rounding to huge pages.
        EXPECT_EQ(moved.Bytes(), bytes);
        EXPECT_EQ(moved.Get<unsigned char>()[bytes - 1], 7);
    }
    kx::TZeroArray<std::uint64_t> zeros(1000);
    EXPECT_EQ(zeros[999], 0u);
}

TEST(KitMemory, ChunkedArrayKeepsItsElementsInPlace) {
    TChunkedArray<std::uint32_t, 10> array;
    std::vector<const std::uint32_t*> places;
    for (std::uint32_t i = 0; i < 5000; ++i)
        places.push_back(&array.emplace_back(i));
    // A second pass, because the addresses must still hold after the last element was added, not
    // just when each was taken.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(&array[i], places[i]);
        ASSERT_EQ(array[i], i);
    }
}

} // namespace
