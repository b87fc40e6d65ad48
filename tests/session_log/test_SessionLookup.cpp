#include "TestSupport.h"
#include "session_log/SessionLookup.h"

#include <gtest/gtest.h>

namespace {

struct TLookupCase {
    std::string name;
    std::u16string part;
    std::int32_t expected;
};

class SessionLookup : public ::testing::TestWithParam<TLookupCase> {
protected:
    static void SetUpTestSuite() {
        sessions = new TSessions;
        for (const std::u16string id : {u"abc123", u"xABC9", u"xyzabc", u"s\u00E9-1", u"\u65E5\u672C-abc", u""}) {
            TSessionData d;
            d.Event = sekRequest;
            d.AppID = id;
            sessions->AddEvent(d);
        }
    }
    static void TearDownTestSuite() {
        delete sessions;
        sessions = nullptr;
    }
    static TSessions* sessions;
};
TSessions* SessionLookup::sessions = nullptr;

TEST_P(SessionLookup, FindsTheFirstIdHoldingThePartExactly) {
    ASSERT_EQ(sessions->Count(), 6);
    EXPECT_EQ(FindSessionByIdPart(*sessions, GetParam().part), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionLookup,
    ::testing::Values(TLookupCase{"FirstInListOrder", u"abc", 0}, TLookupCase{"CaseCounts", u"ABC", 1},
                      TLookupCase{"Middle", u"c1", 0}, TLookupCase{"WholeId", u"abc123", 0},
                      TLookupCase{"LongerThanEveryId", u"abc1234", -1}, TLookupCase{"Latin1Unit", u"\u00E9", 3},
                      TLookupCase{"WideUnit", u"\u672C", 4}, TLookupCase{"NarrowPartInAWideId", u"-abc", 4},
                      TLookupCase{"EmptyPartFindsNothing", u"", -1}, TLookupCase{"NoMatch", u"nope", -1},
                      TLookupCase{"FoldedCaseIsNoMatch", u"XYZ", -1}),
    kxtest::CaseName());

TEST(SessionLookupEmpty, AnEmptyRegistryFindsNothing) {
    TSessions empty;
    EXPECT_EQ(FindSessionByIdPart(empty, u"a"), -1);
}

} // namespace
