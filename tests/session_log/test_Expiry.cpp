// The count of expired sessions of a large registry (counted in parts at
// once) is the number of sessions that the session summary's test finds
// expired.
#include "platform/TextConv.h"
#include "session_log/Expiry.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

#include <string>

TEST(ExpiryCountOfManySessions, IsWhatTheTestOfEachSessionGives) {
    TSessions sessions;
    sessions.SetSessionTimeout(20);
    constexpr int kSessions = 100'000;
    const TDateTime minute = 1.0 / 1440.0;
    for (int i = 0; i < kSessions; ++i) {
        const std::u16string id = AsciiToUtf16("s" + std::to_string(i));
        // Sessions last seen one to sixty minutes before the last record;
        // every seventh destroyed, every eleventh with a new id.
        const TDateTime at = kxtest::kNoon - (1 + i % 60) * minute;
        sessions.AddEvent(kxtest::Record(sekCreated, id, at));
        if (i % 7 == 0)
            sessions.AddEvent(kxtest::Record(sekDestroyed, id, at));
        if (i % 11 == 0)
            sessions.AddEvent(kxtest::Record(sekResetId, id, at).NewId(u"n" + id));
    }
    sessions.AddEvent(kxtest::Record(sekCreated, u"last", kxtest::kNoon));

    std::int32_t expected = 0;
    for (std::int32_t i = 0; i < sessions.Count(); ++i)
        if (SessionExpiry(sessions, *sessions.Session(i)) == TExpiry::Expired)
            ++expected;
    // About 40 of every 60 minutes, less the destroyed and the renamed.
    EXPECT_GT(expected, kSessions / 3);
    EXPECT_LT(expected, kSessions * 2 / 3);
    EXPECT_EQ(CountExpiredSessions(sessions), expected);
}
