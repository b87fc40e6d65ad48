/*
 * Checks TStringList: order and joined text, index errors, sorting with its rules for duplicates,
 * ownership of attached objects and nested update brackets. Counted makes ownership visible,
 * because its constructor and destructor move a counter that the test reads after each step.
 */
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

namespace {

struct Counted : TObject {
    explicit Counted(int& live) : live_(live) { ++live_; }
    ~Counted() override { --live_; }
    // A reference, so the counter must outlive the list that owns the objects.
    int& live_;
};

TEST(StringList, AddsInOrderAndJoinsText) {
    TStringList l;
    EXPECT_EQ(l.Text(), u"");
    l.Add(u"x=1");
    l.Add(u"");
    l.Add(u"y=2");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Strings(2), u"y=2");
    // A line break follows each string, the last one too, so the empty string shows as a bare
    // \r\n.
    EXPECT_EQ(l.Text(), u"x=1\r\n\r\ny=2\r\n");
    EXPECT_EQ(l.IndexOf(u"Y=2"), 2); // not case-sensitive by default
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf(u"Y=2"), -1);
    EXPECT_EQ(l.IndexOf(u"missing"), -1);
}

TEST(StringList, IndexErrorsCarryTheIndex) {
    TStringList l;
    l.Add(u"a");
    // 1 equals the count, the first index past the end.
    for (int bad : {-1, 1, 5}) {
        try {
            (void)l.Strings(bad);
            FAIL();
        } catch (const EStringListError& e) {
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
}

TEST(StringList, SortedListAppliesItsDuplicatesRule) {
    struct Case {
        TDuplicates dup;
        int count;
        bool throws;
    };
    for (const Case& c : {Case{dupIgnore, 3, false}, Case{dupAccept, 4, false}, Case{dupError, 3, true}}) {
        TStringList l;
        l.SetSorted(true);
        l.SetDuplicates(c.dup);
        l.Add(u"pear");
        l.Add(u"apple");
        l.Add(u"fig");
        if (c.throws)
            EXPECT_THROW(l.Add(u"APPLE"), EStringListError);
        else
            l.Add(u"APPLE");
        EXPECT_EQ(l.Count(), c.count);
        // With dupAccept either "apple" or "APPLE" may come first; the length holds for both.
        EXPECT_EQ(l.Strings(0).size(), 5u);
        EXPECT_EQ(l.Strings(c.count - 1), u"pear");
        EXPECT_EQ(l.IndexOf(u"FIG"), c.count - 2);
    }
}

TEST(StringList, OwnedObjectsAreFreedByDeleteClearAndDestruction) {
    int live = 0;
    {
        TStringList l;
        l.SetOwnsObjects(true);
        for (int i = 0; i < 4; ++i)
            l.AddObject(u"s", new Counted(live));
        EXPECT_EQ(live, 4);
        l.Delete(0);
        EXPECT_EQ(live, 3);
        l.Clear();
        EXPECT_EQ(live, 0);
        // Left in the list on purpose, so that the destructor has an object to free.
        l.AddObject(u"t", new Counted(live));
    }
    EXPECT_EQ(live, 0);
}

TEST(StringList, UpdateBracketNests) {
    struct Watch : TStringList {
        std::vector<bool> states;
        void SetUpdateState(bool updating) override { states.push_back(updating); }
    } l;
    l.BeginUpdate();
    l.BeginUpdate();
    l.EndUpdate();
    EXPECT_EQ(l.UpdateCount(), 1);
    l.EndUpdate();
    // Only the outermost BeginUpdate and EndUpdate call SetUpdateState, so four calls leave two
    // entries.
    EXPECT_EQ(l.states, (std::vector<bool>{true, false}));
}

} // namespace
