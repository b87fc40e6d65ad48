// Documents made by several formatting threads: the same bytes, in the same
// order, as one thread writes, and failures that end them as one thread
// would.
#include "platform/TextConv.h"
#include "tests/support/RecordBuilder.h"
#include "tools/kxlog/SessionBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A registry of count sessions with one Created event each.
std::unique_ptr<TSessions> SessionsOf(int count) {
    auto sessions = std::make_unique<TSessions>();
    for (int i = 0; i < count; ++i)
        sessions->AddEvent(kxtest::Record(sekCreated, AsciiToUtf16("s" + std::to_string(i))));
    return sessions;
}

// Writes each session's index and id; fails on the session failAt (after
// writing the start of its part) when it is not -1.
kxlog::TSessionFormatter Formatter(const TSessions& sessions, std::int32_t failAt = -1) {
    return [&sessions, failAt](TOutput& out, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i) {
            out.PutInt(i);
            out.Put(':');
            if (i == failAt)
                throw std::runtime_error("the file has changed");
            out.PutText(sessions.Strings(i));
            out.Put('\n');
        }
    };
}

std::string Document(const TSessions& sessions, std::size_t threads, std::int32_t failAt = -1,
                     std::string* error = nullptr) {
    TOutput out;
    std::vector<kxlog::TSessionFormatter> formatters;
    for (std::size_t t = 0; t < threads; ++t)
        formatters.push_back(Formatter(sessions, failAt));
    try {
        kxlog::WriteSessionBlocks(out, sessions, std::move(formatters));
    } catch (const std::runtime_error& e) {
        if (error != nullptr)
            *error = e.what();
    }
    return std::string(out.Text());
}

} // namespace

TEST(SessionBlocks, ManyThreadsWriteWhatOneWrites) {
    // Few sessions stay on the calling thread; many go in blocks of 1,024,
    // more blocks than are ever in flight.
    for (const int count : {0, 1, 1500, 17000}) {
        SCOPED_TRACE(count);
        const auto sessions = SessionsOf(count);
        const std::string one = Document(*sessions, 1);
        ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), count);
        for (const std::size_t threads : {2u, 3u, 4u})
            EXPECT_EQ(Document(*sessions, threads), one) << threads << " threads";
    }
}

TEST(SessionBlocks, AFailureEndsTheDocumentWhereOneThreadWouldStop) {
    const auto sessions = SessionsOf(9000);
    for (const std::int32_t failAt : {0, 1023, 1024, 5000, 8999}) {
        SCOPED_TRACE(failAt);
        std::string oneError;
        const std::string one = Document(*sessions, 1, failAt, &oneError);
        ASSERT_EQ(oneError, "the file has changed");
        ASSERT_TRUE(one.ends_with(std::to_string(failAt) + ":"));
        std::string error;
        EXPECT_EQ(Document(*sessions, 2, failAt, &error), one);
        EXPECT_EQ(error, oneError);
    }
}

TEST(SessionBlocks, AnOutputThatFailsStopsTheThreads) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    const auto sessions = SessionsOf(20000);
    {
        TOutput out(full, 4096);
        std::vector<kxlog::TSessionFormatter> formatters;
        for (int t = 0; t < 2; ++t)
            formatters.push_back(Formatter(*sessions));
        EXPECT_THROW(
            {
                kxlog::WriteSessionBlocks(out, *sessions, std::move(formatters));
                out.Flush();
            },
            EOutputError);
    }
    std::fclose(full);
}
