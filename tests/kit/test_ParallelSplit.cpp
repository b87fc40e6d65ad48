/*
 * Checks the splitting of work into parts that run on several threads, the calling one included.
 * Ranges must cover each item exactly once, a failing part must stop the others and reach the
 * caller as an exception, and a waiting callback must run on the caller until the other parts end.
 * Two of the tests spin on a flag, so a missing stop request or callback shows as a hang and not
 * as a failed check.
 */
#include "kit/ParallelSplit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

TEST(KitParallelSplit, EveryItemOnceWhateverTheWays) {
    for (const std::size_t ways : {1u, 2u, 3u, 7u})
        for (const std::size_t count : {0u, 1u, 2u, 5u, 1000u}) {
            // Atomic because ranges may overlap in time on different threads; a plain int could
            // lose an increment and hide an item handled twice.
            std::vector<std::atomic<int>> seen(count);
            kx::SplitRange(count, ways, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    ++seen[i];
            });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[i].load(), 1) << ways << " ways, " << count;
        }
}

TEST(KitParallelSplit, AFailureStopsTheOthersAndIsThrownAfterAllEnded) {
    struct TCase {
        std::size_t Failing;
        const char* Expected;
    };
    // The calling thread's part (the last) first; else the first by index.
    for (const TCase c : {TCase{0, "part 0"}, TCase{2, "part 2"}}) {
        std::atomic<int> ended{0};
        try {
            kx::RunParts(3, [&](std::size_t index, std::stop_source stop) {
                if (index == c.Failing)
                    throw std::runtime_error("part " + std::to_string(index));
                // These parts end only once the failure has requested a stop.
                while (!stop.stop_requested())
                    std::this_thread::yield();
                ++ended;
            });
            FAIL() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.Expected);
        }
        // Both surviving parts must have counted themselves before the exception arrives, since
        // they use locals of this test by reference.
        EXPECT_EQ(ended.load(), 2);
    }
}

TEST(KitParallelSplit, WhileWaitingRunsOnTheCallingThreadUntilTheOthersEnd) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> release{false};
    // A plain int is enough, as only the calling thread touches it; release is read by part 0 on
    // another thread and must be atomic.
    int waits = 0;
    kx::RunParts(
        2,
        [&](std::size_t index, std::stop_source) {
            if (index == 0)
                while (!release.load())
                    std::this_thread::yield();
        },
        [&](std::stop_source&) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            if (++waits == 3)
                release = true;
        },
        std::chrono::milliseconds(1));
    // More than three calls are fine: part 0 may take a while to notice release and end.
    EXPECT_GE(waits, 3);
}

} // namespace
