/*
 * Checks the search for a session by a part of its id: the part must occur exactly, case included,
 * and the answer is a position in list order or -1. Two table-driven suites run over the same six
 * ids, one searching from the start of the list and one from a given entry. A suite builds its
 * registry once, before its first test, and its tests just read it, so the expected positions
 * don't depend on the order the tests run in.
 */
#include "TestSupport.h"
#include "session_log/SessionLookup.h"

#include <gtest/gtest.h>

namespace {

struct TLookupCase {
    std::string name;
    std::u16string part;
    // Position in the list of six, counted from 0, or -1 when no id holds the part.
    std::int32_t expected;
};

// Six sessions, in list order: abc123, xABC9, xyzabc, s\u00E9-1,
// \u65E5\u672C-abc and one with an empty id.
template <typename TCase>
class LookupRegistry : public ::testing::TestWithParam<TCase> {
protected:
    // Static members exist once per instantiation of the template, so the two suites own separate
    // registries and neither teardown frees the other's.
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
    static inline TSessions* sessions = nullptr;
};

class SessionLookup : public LookupRegistry<TLookupCase> {};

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

struct TLookupFromCase {
    std::string name;
    std::u16string part;
    // A value below 0 searches from entry 0; 6, one past the last entry, finds nothing.
    std::int32_t from;
    std::int32_t expected;
};

class SessionLookupFrom : public LookupRegistry<TLookupFromCase> {};

TEST_P(SessionLookupFrom, FindsTheFirstMatchFromTheGivenEntryOn) {
    const TLookupFromCase& c = GetParam();
    EXPECT_EQ(FindSessionByIdPart(*sessions, c.part, c.from), c.expected);
}

// From 1, u"abc" passes over xABC9, whose case differs, and gives 2; from 3 it gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionLookupFrom,
    ::testing::Values(TLookupFromCase{"FromTheStart", u"abc", 0, 0}, TLookupFromCase{"ThatEntryCounts", u"abc", 2, 2},
                      TLookupFromCase{"SkipsEntriesBefore", u"abc", 1, 2},
                      TLookupFromCase{"NextAfterTheLast", u"abc", 3, 4},
                      TLookupFromCase{"NoneFromThereOn", u"abc", 5, -1},
                      TLookupFromCase{"PastTheEnd", u"abc", 6, -1},
                      TLookupFromCase{"BeforeTheStartIsTheStart", u"abc", -3, 0}),
    kxtest::CaseName());

TEST(SessionLookupEmpty, AnEmptyRegistryFindsNothing) {
    TSessions empty;
    EXPECT_EQ(FindSessionByIdPart(empty, u"a"), -1);
}

} // namespace
