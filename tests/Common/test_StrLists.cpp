/*
 * Pins the observable behaviour of a plain string list and a name/value list: what they hold, in
 * which order, how much room they reserve, and which message a refused call raises. The tests
 * mostly run tables of small cases: build a list, perform one operation, then compare the
 * contents, the returned index or the capacity with the expected value. The helpers turn a list
 * into plain vectors and an exception into its text, so that both can be compared directly. Fill
 * goes through the list's own Add, so the sorted flag and the duplicates policy set before it
 * decide what ends up in the list. Tests share no list; each builds its own.
 */
#include "Common/StrLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strs = std::vector<std::u16string>;
using Pair = std::pair<std::u16string, std::u16string>;
using Pairs = std::vector<Pair>;

// List() exposes the whole storage, spare slots included, so the copy stops at Count. The two
// iterators come from separate calls, which works only while List() returns a reference to one
// container.
Strs Items(const TKXMinStringList& L) {
    return Strs(L.List().begin(), L.List().begin() + L.Count());
}

// Reads names and values apart instead of through Strings, because the joined form is ambiguous:
// the pairs ("a", "b") and ("a=b", "") both read "a=b" there.
Pairs Items(const TKXNameValueList& L) {
    Pairs Result;
    for (std::int32_t I = 0; I < L.Count(); ++I)
        Result.emplace_back(L.Names(I), L.ValueFromIndex(I));
    return Result;
}

// Goes through Add, so on a sorted list the items may land in another order than S, and equal ones
// may be dropped or raise, depending on the policy in force.
void Fill(TKXMinStringList& L, const Strs& S) {
    for (const auto& X : S)
        L.Add(X);
}

// Add splits a name that holds the separator when the value is empty. Tests that need such a pair
// stored as it stands use SetValue instead.
void Fill(TKXNameValueList& L, const Pairs& P) {
    for (const auto& [N, V] : P)
        L.Add(N, V);
}

// The size of the storage serves as the capacity: slots between Count and this size are reserved
// but hold no item.
std::int32_t Capacity(const TKXMinStringList& L) {
    return static_cast<std::int32_t>(L.List().size());
}

// Runs F and returns the message of the EStringListError it raises ("" if none).
std::u16string ListErrorOf(const std::function<void()>& F) {
    // Only EStringListError is caught; another exception type escapes and fails the test. An empty
    // result means that nothing was raised, which is why the expected messages are never empty.
    try {
        F();
    } catch (const EStringListError& E) {
        return E.Message();
    }
    return u"";
}

} // namespace

// ===================================================================== unit helpers

TEST(StrListsHelpers, TrimInPlaceRemovesCodesUpTo32AtBothEnds) {
    // Two rows depend on how they are spelled. "\x1f" is a literal of its own because a following
    // "a" would be read as one more hex digit. The last row gives its length, 3, because a string
    // built from the pointer alone would end at the leading zero unit.
    const std::vector<Pair> Cases = {
        {u"", u""},
        {u"   ", u""},
        {u"\t\r\n\x01 ", u""},
        {u" a ", u"a"},
        {u"\x1f" u"a b\x7f", u"a b\x7f"}, // DEL (127) is not trimmed
        {u"\x00A0x\x00A0", u"\x00A0x\x00A0"}, // nor is the no-break space
        {u"  a\tb  \n", u"a\tb"},
        {std::u16string(u"\0x\0", 3), u"x"},
    };
    for (const auto& [In, Want] : Cases) {
        std::u16string S = In;
        TrimInPlace(S);
        EXPECT_EQ(S, Want);
    }
}

TEST(StrListsHelpers, ErrorRaisersFormatTheirMessage) {
    EXPECT_EQ(ListErrorOf([] { RaiseListError(u"Operation not allowed on sorted list"); }),
              u"Operation not allowed on sorted list");
    // Only the first %d is replaced, so "%d and %d" with 7 gives "7 and %d", and a message without
    // a placeholder comes out unchanged whatever the value. The lowest 32-bit number is written as
    // a subtraction because 2147483648 does not fit an int.
    const std::vector<std::tuple<std::u16string, std::int32_t, std::u16string>> Cases = {
        {kListIndexOutOfBounds, 5, u"List index out of bounds (5)"},
        {kListIndexOutOfBounds, -1, u"List index out of bounds (-1)"},
        {kListCapacityOutOfBounds, -2147483647 - 1, u"List capacity out of bounds (-2147483648)"},
        {kListNoDuplicates, 0, u"String list does not allow duplicates"},
        {u"%d and %d", 7, u"7 and %d"},
    };
    for (const auto& [Msg, Value, Want] : Cases)
        EXPECT_EQ(ListErrorOf([&, Msg = Msg, Value = Value] { RaiseListErrorFmt(Msg, Value); }), Want);
}

// ===================================================================== TKXMinStringList

TEST(KXMinStringList, CreatesEmptyUnsortedIgnoringDuplicates) {
    TKXMinStringList L;
    EXPECT_EQ(L.Count(), 0);
    EXPECT_FALSE(L.Sorted());
    EXPECT_EQ(L.Duplicates(), dupIgnore);
    EXPECT_EQ(Capacity(L), 0);
    EXPECT_EQ(L.Text(), u"");
    EXPECT_EQ(L.GetDelimitedText(u","), u"");
    // Starts at a value Find could not produce here, to show that a failed search still writes the
    // insertion position, 0 for an empty list.
    std::int32_t Index = 99;
    EXPECT_FALSE(L.Find(u"a", Index));
    EXPECT_EQ(Index, 0);
    EXPECT_EQ(L.IndexOf(u"a"), -1);
    EXPECT_FALSE(L.Contains(u""));
}

TEST(KXMinStringList, CapacityGrowsInStepsOfFour) {
    struct Case {
        std::int32_t Create, Adds, Capacity;
    };
    // Four is added to the capacity at hand; the result is not rounded to a multiple of four.
    // Created with 3, the list is full at the fourth add and grows to 7, then at the eighth to 11.
    // A negative initial capacity counts as 0.
    const std::vector<Case> Cases = {
        {0, 0, 0}, {0, 1, 4},  {0, 4, 4},  {0, 5, 8}, {0, 9, 12}, {3, 0, 3},
        {3, 3, 3}, {3, 4, 7},  {3, 8, 11}, {-5, 0, 0}, {-5, 1, 4}, {1, 2, 5},
    };
    for (const auto& C : Cases) {
        TKXMinStringList L(C.Create);
        for (std::int32_t I = 0; I < C.Adds; ++I)
            L.Add(u"x");
        EXPECT_EQ(Capacity(L), C.Capacity) << "Create(" << C.Create << ") + " << C.Adds;
        // The slots past Count must hold empty strings, not leftovers.
        for (std::size_t I = static_cast<std::size_t>(L.Count()); I < L.List().size(); ++I)
            EXPECT_TRUE(L.List()[I].empty());
    }
}

TEST(KXMinStringList, ClearReleasesStorageOnlyWhenThereAreItems) {
    TKXMinStringList Reserved(6);
    Reserved.Clear();
    EXPECT_EQ(Capacity(Reserved), 6);

    // One item is enough for Clear to give up all six slots. The next add then grows from zero,
    // hence 4 and not 6.
    TKXMinStringList L(6);
    L.Add(u"a");
    L.Clear();
    EXPECT_EQ(L.Count(), 0);
    EXPECT_EQ(Capacity(L), 0);
    L.Add(u"b");
    EXPECT_EQ(Capacity(L), 4);
}

TEST(KXMinStringList, UnsortedAcceptsEqualItemsUnderEveryPolicy) {
    // The policy does not hold back an append: on an unsorted list every Add goes to the end and
    // returns that position, even for "A" and "a", which compare equal.
    for (TDuplicates D : {dupIgnore, dupAccept, dupError}) {
        TKXMinStringList L;
        L.SetDuplicates(D);
        EXPECT_EQ(L.Add(u"a"), 0);
        EXPECT_EQ(L.Add(u"A"), 1);
        EXPECT_EQ(L.Add(u"a"), 2);
        EXPECT_EQ(Items(L), (Strs{u"a", u"A", u"a"}));
    }
}

TEST(KXMinStringList, SortedAddFollowsDuplicatesPolicy) {
    struct Case {
        TDuplicates Policy;
        Strs Start;
        std::int32_t Returned; // -1: raises
        Strs After;
    };
    // With five items the search first looks at index (0 + 4) / 2 = 2, which is already a "b".
    // dupIgnore returns that 2, while dupAccept goes on to the first equal item and inserts at 1.
    const std::vector<Case> Cases = {
        {dupAccept, {u"a", u"b", u"c"}, 1, {u"a", u"B", u"b", u"c"}},
        {dupIgnore, {u"a", u"b", u"c"}, 1, {u"a", u"b", u"c"}},
        {dupError, {u"a", u"b", u"c"}, -1, {u"a", u"b", u"c"}},
        // dupAccept puts the new item before all equal items.
        {dupAccept, {u"a", u"b", u"b", u"b", u"c"}, 1, {u"a", u"B", u"b", u"b", u"b", u"c"}},
        // dupIgnore answers the equal item where the halving first lands.
        {dupIgnore, {u"a", u"b", u"b", u"b", u"c"}, 2, {u"a", u"b", u"b", u"b", u"c"}},
        // Not present: inserted in order under every policy.
        {dupError, {u"a", u"c"}, 1, {u"a", u"B", u"c"}},
        {dupIgnore, {}, 0, {u"B"}},
    };
    for (const auto& C : Cases) {
        TKXMinStringList L;
        // The start items are filled under dupAccept, otherwise the rows with several "b" would
        // lose the repeats. The policy under test is set only afterwards, so that it governs just
        // the Add of "B".
        L.SetDuplicates(dupAccept);
        L.SetSorted(true);
        Fill(L, C.Start);
        L.SetDuplicates(C.Policy);
        if (C.Returned < 0) {
            EXPECT_EQ(ListErrorOf([&] { L.Add(u"B"); }), u"String list does not allow duplicates");
        } else {
            EXPECT_EQ(L.Add(u"B"), C.Returned);
        }
        // Checked after a raising Add too: a refused item must leave the list as it was.
        EXPECT_EQ(Items(L), C.After);
    }
}

TEST(KXMinStringList, ComparisonFoldsOnlyAsciiLettersToUpperCase) {
    // Each pair is (smaller, greater) under the list's comparison.
    const std::vector<Pair> Ordered = {
        {u"a", u"_"},           {u"Z", u"["},           {u"z", u"`"},  {u"A", u"b"},
        {u"b", u"C"},           {u"abc", u"ABCD"},      {u"", u"a"},   {u"@", u"a"},
        {u"z", u"{"},           {u"\u00C9", u"\u00E9"}, {u"f", u"\u00E9"},
        {u"\u0416", u"\u0436"}, // Cyrillic capital before small
        {u"a\uFFFF", u"b"},
    };
    // The greater item is added first, so Sort has to move something. Great followed by "!" is
    // longer than Great and so sorts behind both items, which makes 2 the insertion position.
    for (const auto& [Small, Great] : Ordered) {
        TKXMinStringList L;
        L.Add(Great);
        L.Add(Small);
        L.Sort();
        EXPECT_EQ(Items(L), (Strs{Small, Great}));
        L.SetSorted(true);
        std::int32_t Index = -1;
        EXPECT_FALSE(L.Find(Great + u"!", Index));
        EXPECT_EQ(Index, 2);
    }

    const std::vector<std::tuple<std::u16string, std::u16string, bool>> Equality = {
        {u"abc", u"ABC", true},        {u"aBc", u"AbC", true},   {u"a_", u"A_", true},
        {u"\u00E9", u"\u00C9", false}, {u"[", u"{", false},      {u"a", u"a ", false},
        {u"", u"", true},              {u"\u0436", u"\u0416", false},
    };
    for (const auto& [Item, Probe, Equal] : Equality) {
        for (bool Sorted : {false, true}) {
            TKXMinStringList L;
            L.SetSorted(Sorted);
            Fill(L, {u"0", Item, u"~~"});
            EXPECT_EQ(L.Contains(Probe), Equal) << (Sorted ? "sorted" : "unsorted");
        }
    }
}

TEST(KXMinStringList, FindReportsInsertionPositionOrFirstEqualUnderAccept) {
    TKXMinStringList L;
    L.SetDuplicates(dupAccept);
    L.SetSorted(true);
    Fill(L, {u"b", u"d", u"d", u"d", u"d", u"f"});
    struct Case {
        TDuplicates Policy;
        std::u16string S;
        bool Found;
        std::int32_t Index;
    };
    // The list is b, d, d, d, d, f at positions 0 to 5. Halving starts at (0 + 5) / 2 = 2, a "d",
    // and dupIgnore and dupError stop there; dupAccept moves on to the first "d" at 1. A missing
    // string gets the position where it would be inserted, up to Count: "g" gives 6.
    const std::vector<Case> Cases = {
        {dupAccept, u"a", false, 0}, {dupAccept, u"c", false, 1}, {dupAccept, u"D", true, 1},
        {dupAccept, u"e", false, 5}, {dupAccept, u"g", false, 6}, {dupIgnore, u"D", true, 2},
        {dupError, u"d", true, 2},   {dupIgnore, u"F", true, 5},
    };
    for (const auto& C : Cases) {
        // Changing the policy on a filled list leaves its items alone, yet it changes which of
        // several equal items Find reports.
        L.SetDuplicates(C.Policy);
        std::int32_t Index = -1;
        EXPECT_EQ(L.Find(C.S, Index), C.Found);
        EXPECT_EQ(Index, C.Index);
    }
}

TEST(KXMinStringList, IndexOfScansUnsortedListsFromTheStart) {
    TKXMinStringList L;
    Fill(L, {u"z", u"b", u"B", u"a"});
    EXPECT_EQ(L.IndexOf(u"b"), 1);
    // A halving search would miss this one: it would begin at position 1, find "b" greater than
    // "A", go left, and not reach the match at 3.
    EXPECT_EQ(L.IndexOf(u"A"), 3);
    EXPECT_EQ(L.IndexOf(u"c"), -1);
}

TEST(KXMinStringList, SortOrdersLargeListsAndKeepsEveryItem) {
    // The fixed seed gives the same strings on every run. Taking remainders instead of using a
    // standard distribution keeps them the same across library implementations too.
    std::mt19937 Rng(12345);
    Strs Source;
    // Holds letters in both cases, signs whose codes lie around the letters, and one letter
    // outside ASCII. With lengths from 0 to 4, empty strings and repeats turn up among the 500
    // items.
    const std::u16string Alphabet = u"aAbBzZ_[`{0 \u00E9";
    for (int I = 0; I < 500; ++I) {
        std::u16string S;
        const auto Len = Rng() % 5;
        for (unsigned K = 0; K < Len; ++K)
            S += Alphabet[Rng() % Alphabet.size()];
        Source.push_back(S);
    }
    TKXMinStringList L;
    Fill(L, Source);
    L.Sort();
    EXPECT_FALSE(L.Sorted());
    const Strs Got = Items(L);
    // States the expected order independently of the list: "a" to "z" are folded by subtracting
    // 32, then code units are compared. Items equal under this rule may stand in any order, so the
    // test does not ask for a stable sort.
    auto Less = [](const std::u16string& A, const std::u16string& B) {
        auto Fold = [](std::u16string S) {
            for (auto& C : S)
                if (C >= u'a' && C <= u'z')
                    C = static_cast<char16_t>(C - 32);
            return S;
        };
        return Fold(A) < Fold(B);
    };
    EXPECT_TRUE(std::is_sorted(Got.begin(), Got.end(), Less));
    // Compares exact strings, without folding, so a lost, doubled or re-cased item fails even when
    // the order is right.
    EXPECT_TRUE(std::is_permutation(Got.begin(), Got.end(), Source.begin(), Source.end()));
}

TEST(KXMinStringList, SettingSortedSortsOnceAndUnsettingKeepsOrder) {
    TKXMinStringList L;
    Fill(L, {u"c", u"a", u"b", u"A"});
    L.SetSorted(true);
    ASSERT_EQ(L.Count(), 4); // equal items are neither removed nor reported
    EXPECT_EQ(L.IndexOf(u"c"), 3);
    // Sorted, the list is the two forms of "a", then "b", then "c" at 3, so "bb" goes in at 3 and
    // pushes "c" on.
    EXPECT_EQ(L.Add(u"bb"), 3);
    L.SetSorted(false);
    const Strs Before = Items(L);
    // "0" would sort first. With the flag off it is appended behind the five items instead.
    EXPECT_EQ(L.Add(u"0"), 5);
    EXPECT_EQ(Items(L).back(), u"0");
    EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Items(L).begin()));
}

TEST(KXMinStringList, IndexOperationsCheckBounds) {
    TKXMinStringList L;
    Fill(L, {u"a", u"b"});
    // The three rows are the nearest index on either side of the valid range 0 to 1, and the
    // lowest 32-bit number.
    const std::vector<std::pair<std::int32_t, std::u16string>> Bad = {
        {-1, u"List index out of bounds (-1)"},
        {2, u"List index out of bounds (2)"},
        {-2147483647 - 1, u"List index out of bounds (-2147483648)"},
    };
    for (const auto& [Index, Msg] : Bad) {
        // Lambdas capture a copy: clang 14 cannot capture a structured binding.
        const std::int32_t At = Index;
        EXPECT_EQ(ListErrorOf([&] { (void)L.Strings(At); }), Msg);
        EXPECT_EQ(ListErrorOf([&] { (void)L[At]; }), Msg);
        EXPECT_EQ(ListErrorOf([&] { L.SetStrings(At, u"x"); }), Msg);
        EXPECT_EQ(ListErrorOf([&] { L.Delete(At); }), Msg);
    }
    EXPECT_EQ(Items(L), (Strs{u"a", u"b"}));
    // Four slots are reserved but none is in use, so even index 0 is refused: the bound is Count,
    // not the capacity.
    TKXMinStringList Empty(4);
    EXPECT_EQ(ListErrorOf([&] { Empty.Delete(0); }), u"List index out of bounds (0)");
}

TEST(KXMinStringList, PutOnSortedListStoresWithoutReordering) {
    TKXMinStringList L;
    L.SetSorted(true);
    Fill(L, {u"a", u"b", u"c"});
    // Sorted() therefore tells how the list treats later calls, not that its items are in order:
    // "z" now stands before "b" and the flag stays set. The name/value list differs here and
    // refuses SetStrings while sorted.
    L.SetStrings(0, u"z");
    EXPECT_EQ(Items(L), (Strs{u"z", u"b", u"c"}));
    EXPECT_EQ(L[0], u"z");
    EXPECT_TRUE(L.Sorted());
}

TEST(KXMinStringList, DeleteAndRemoveShiftItemsAndKeepCapacity) {
    TKXMinStringList L;
    Fill(L, {u"a", u"b", u"B", u"c", u"d"});
    L.Delete(0);
    EXPECT_EQ(Items(L), (Strs{u"b", u"B", u"c", u"d"}));
    EXPECT_EQ(Capacity(L), 8);
    // Five items are now four, and the slot left at the end must be emptied so that it does not
    // keep a copy of the last string.
    EXPECT_TRUE(L.List()[4].empty());
    EXPECT_TRUE(L.Remove(u"B")); // removes the first equal item only
    EXPECT_EQ(Items(L), (Strs{u"B", u"c", u"d"}));
    EXPECT_FALSE(L.Remove(u"x"));
    L.Delete(2);
    EXPECT_EQ(Items(L), (Strs{u"B", u"c"}));
    EXPECT_TRUE(L.List()[2].empty());
    EXPECT_EQ(Capacity(L), 8);
}

TEST(KXMinStringList, AddStringsReservesOnceAndAddsThroughAdd) {
    TStringList Src;
    for (const char16_t* S : {u"c", u"a", u"A", u"b", u"d", u"e"})
        Src.Add(S);

    TKXMinStringList L(4);
    L.Add(u"x");
    L.AddStrings(&Src);
    // Growth in steps of four would have given 8, so 7 shows that the room for all six items was
    // reserved at once.
    EXPECT_EQ(Capacity(L), 7); // exactly 1 + 6
    EXPECT_EQ(Items(L), (Strs{u"x", u"c", u"a", u"A", u"b", u"d", u"e"}));

    TKXMinStringList Sorted(10);
    Sorted.SetSorted(true);
    Sorted.AddStrings(&Src); // enough room: no change of capacity; dupIgnore drops "A"
    EXPECT_EQ(Capacity(Sorted), 10);
    EXPECT_EQ(Items(Sorted), (Strs{u"a", u"b", u"c", u"d", u"e"}));

    TKXMinStringList Err;
    Err.SetSorted(true);
    Err.SetDuplicates(dupError);
    // "c" and "a" go in, then "A" equals "a" and raises. The call is not undone.
    EXPECT_EQ(ListErrorOf([&] { Err.AddStrings(&Src); }), u"String list does not allow duplicates");
    EXPECT_EQ(Items(Err), (Strs{u"a", u"c"})); // the items before the failing one stay
    EXPECT_EQ(Capacity(Err), 6);              // and so does the reservation

    TKXMinStringList Other;
    Fill(Other, {u"p", u"q"});
    TKXMinStringList M;
    M.AddStrings(&Other);
    EXPECT_EQ(Capacity(M), 2);
    EXPECT_EQ(Items(M), (Strs{u"p", u"q"}));

    // The casts choose between the two overloads; each must take a null source as nothing to add.
    M.AddStrings(static_cast<const TStrings*>(nullptr));
    M.AddStrings(static_cast<const TKXMinStringList*>(nullptr));
    EXPECT_EQ(Items(M), (Strs{u"p", u"q"}));

    // The number of items has to be fixed before the first add; a loop that asked for the count
    // again each time would keep meeting the items it had just appended.
    M.AddStrings(&M); // its own items, taken once
    EXPECT_EQ(Items(M), (Strs{u"p", u"q", u"p", u"q"}));
}

TEST(KXMinStringList, AssignCopiesItemsAndFlagsWithoutSorting) {
    TKXMinStringList Src;
    Fill(Src, {u"c", u"a", u"b"});
    Src.SetDuplicates(dupError);

    TKXMinStringList L;
    L.SetSorted(true);
    Fill(L, {u"old1", u"old2"});
    // The target is sorted and the source is not. The source's flag has to be in force before the
    // items go in, otherwise they would come out as a, b, c.
    L.Assign(&Src);
    EXPECT_FALSE(L.Sorted());
    EXPECT_EQ(L.Duplicates(), dupError);
    EXPECT_EQ(Items(L), (Strs{u"c", u"a", u"b"}));

    TKXMinStringList SortedSrc;
    // Set before the fill: under the default dupIgnore the "B" would be dropped as equal to "b".
    SortedSrc.SetDuplicates(dupAccept);
    SortedSrc.SetSorted(true);
    Fill(SortedSrc, {u"b", u"a", u"B"});
    ASSERT_EQ(Items(SortedSrc), (Strs{u"a", u"B", u"b"}));
    L.Assign(&SortedSrc);
    EXPECT_TRUE(L.Sorted());
    EXPECT_EQ(L.Duplicates(), dupAccept);
    // Re-added in order under dupAccept: each equal item goes before the last.
    EXPECT_EQ(Items(L), (Strs{u"a", u"b", u"B"}));
}

TEST(KXMinStringList, AssignFromAnythingElseChangesNothing) {
    TKXMinStringList L;
    Fill(L, {u"a", u"b"});
    TKXNameValueList NV;
    NV.Add(u"x", u"y");
    TStringList SL;
    SL.Add(u"z");
    L.Assign(&NV);
    L.Assign(&SL);
    L.Assign(nullptr);
    // Assigning a list to itself must be recognised, since emptying the target first would also
    // empty the source.
    L.Assign(&L);
    EXPECT_EQ(Items(L), (Strs{u"a", u"b"}));
    EXPECT_FALSE(L.Sorted());
}

TEST(KXMinStringList, TextEndsEveryItemWithCrLf) {
    // The exception is for a lone empty item only: two empty items give two line ends, so their
    // number can still be read from the text.
    const std::vector<std::pair<Strs, std::u16string>> Cases = {
        {{}, u""},
        {{u""}, u""}, // a single empty item reads like an empty list
        {{u"a"}, u"a\r\n"},
        {{u"a", u"b"}, u"a\r\nb\r\n"},
        {{u"", u""}, u"\r\n\r\n"},
        {{u"", u"a"}, u"\r\na\r\n"},
        {{u"x\"y", u"a,b", u" s "}, u"x\"y\r\na,b\r\n s \r\n"}, // never quoted
    };
    for (const auto& [In, Want] : Cases) {
        TKXMinStringList L;
        Fill(L, In);
        EXPECT_EQ(L.Text(), Want);
    }
}

TEST(KXMinStringList, GetDelimitedTextQuotesWhereNeeded) {
    struct Case {
        Strs In;
        std::u16string Delim, Want;
    };
    // An item is quoted when it holds a quote or the whole delimiter: with "::" the item "a:b"
    // stays bare and "a::b" does not. Spaces do not cause quoting. Inner quotes are doubled, so an
    // item of two quotes becomes six. A lone empty item is written as a pair of quotes, which
    // tells it from an empty list.
    const std::vector<Case> Cases = {
        {{}, u",", u""},
        {{u""}, u",", u"\"\""},
        {{u""}, u"", u"\"\""},
        {{u""}, u"--", u"\"\""},
        {{u"a", u"b"}, u",", u"a,b"},
        {{u"a", u"", u"b"}, u",", u"a,,b"},
        {{u"", u""}, u",", u","},
        {{u" a ", u"b c"}, u",", u" a ,b c"},
        {{u"a", u"b,c", u"d\"e"}, u",", u"a,\"b,c\",\"d\"\"e\""},
        {{u"a", u"b"}, u"::", u"a::b"},
        {{u"a:b", u"a::b"}, u"::", u"a:b::\"a::b\""},
        {{u"a", u"b"}, u"", u"ab"},
        {{u"x\"y"}, u"", u"\"x\"\"y\""},
        {{u"\"\""}, u";", u"\"\"\"\"\"\""},
        {{u"a;b", u"c,d"}, u";", u"\"a;b\";c,d"},
    };
    for (const auto& C : Cases) {
        TKXMinStringList L;
        Fill(L, C.In);
        EXPECT_EQ(L.GetDelimitedText(C.Delim), C.Want);
    }
}

TEST(KXMinStringList, SetDelimitedTextReadsItems) {
    struct Case {
        std::u16string Text;
        char16_t Delim;
        Strs Want;
    };
    // Empty and blank items are dropped, quoted or not, but a text that ends with the delimiter
    // gets one empty item at its end. So "," and ",," both give a single empty item, and "a,,b"
    // gives two items. A quote counts only at the start of an item; what follows a closing quote
    // begins a new item, and an unclosed quote runs to the end of the text.
    const std::vector<Case> Cases = {
        {u"", u',', {}},
        {u"a,,b", u',', {u"a", u"b"}},
        {u"a,b,", u',', {u"a", u"b", u""}},
        {u",", u',', {u""}},
        {u",,", u',', {u""}},
        {u",a", u',', {u"a"}},
        {u" ,  x ", u',', {u"  x "}},
        {u"a , b", u',', {u"a ", u" b"}},
        {u"\"\"", u',', {}},
        {u"\" \",x", u',', {u"x"}},
        {u"\"ab\"cd,e", u',', {u"ab", u"cd", u"e"}},
        {u"\"a,b\",c", u',', {u"a,b", u"c"}},
        {u"\"a\"\"b\"", u',', {u"a\"b"}},
        {u"\"\"\"\"", u',', {u"\""}},
        {u"a\"b,c", u',', {u"a\"b", u"c"}},
        {u"\"open", u',', {u"open"}},
        {u"\"op\"\"en,x", u',', {u"op\"en,x"}},
        {u"\"a\",", u',', {u"a", u""}},
        {u"a;b,c", u';', {u"a", u"b,c"}},
        {u"a\tb", u'\t', {u"a", u"b"}},
        {u"\r\n,y", u',', {u"y"}},
    };
    for (const auto& C : Cases) {
        TKXMinStringList L;
        // An item already present shows that the call replaces the contents instead of adding to
        // them, even when the text is empty.
        Fill(L, {u"old"});
        L.SetDelimitedText(C.Text, C.Delim);
        EXPECT_EQ(Items(L), C.Want);
    }
}

TEST(KXMinStringList, DelimitedTextRoundTrips) {
    // None of these items is empty or blank, because such items do not survive the trip: "a", "",
    // "b" is written "a,,b" and read back as two items.
    const std::vector<std::pair<Strs, std::u16string>> Cases = {
        {{u"a", u"b,c", u"d\"e"}, u"a,\"b,c\",\"d\"\"e\""},
        {{u"\"", u"x"}, u"\"\"\"\",x"},
        {{u"a b", u"c"}, u"a b,c"},
    };
    for (const auto& [In, Text] : Cases) {
        TKXMinStringList L;
        Fill(L, In);
        EXPECT_EQ(L.GetDelimitedText(u","), Text);
        TKXMinStringList Back;
        Back.SetDelimitedText(L.GetDelimitedText(u","), u',');
        EXPECT_EQ(Items(Back), In);
    }
}

TEST(KXMinStringList, SetDelimitedTextOnSortedListAppliesDuplicates) {
    TKXMinStringList L;
    L.SetSorted(true);
    L.SetDelimitedText(u"c,a,B,b", u',');
    // "B" is read before "b", so it is the spelling that stays.
    EXPECT_EQ(Items(L), (Strs{u"a", u"B", u"c"}));

    L.SetDuplicates(dupError);
    EXPECT_EQ(ListErrorOf([&] { L.SetDelimitedText(u"x,a,X", u','); }),
              u"String list does not allow duplicates");
    // The old items are already gone when "X" raises, and the two read before it remain. A failed
    // call does not bring back the former contents.
    EXPECT_EQ(Items(L), (Strs{u"a", u"x"}));
}

// ===================================================================== TKXNameValueList

TEST(KXNameValueList, CreatesEmptyWithEqualsSeparator) {
    TKXNameValueList L;
    EXPECT_EQ(L.Count(), 0);
    EXPECT_EQ(L.Capacity(), 0);
    EXPECT_TRUE(L.List().empty());
    EXPECT_FALSE(L.Sorted());
    EXPECT_EQ(L.Duplicates(), dupIgnore);
    EXPECT_EQ(L.NameValueSeparator(), u'=');
    EXPECT_EQ(L.Text(), u"");
    EXPECT_EQ(L.GetDelimitedText(u","), u"");
    EXPECT_EQ(L.IndexOfName(u""), -1);
}

TEST(KXNameValueList, AddSplitsTheNameOnlyWhenTheValueIsEmpty) {
    // The split is at the first separator, so "a==b" gives the value "=b", and spaces around it
    // are kept. With a value given, "a=b" is stored whole as a name.
    const std::vector<std::pair<Pair, Pair>> Cases = {
        {{u"a=b", u""}, {u"a", u"b"}},   {{u"a==b", u""}, {u"a", u"=b"}},
        {{u"=b", u""}, {u"", u"b"}},     {{u"a=", u""}, {u"a", u""}},
        {{u"a", u""}, {u"a", u""}},      {{u"a=b", u"c"}, {u"a=b", u"c"}},
        {{u"=", u""}, {u"", u""}},       {{u" a = b ", u""}, {u" a ", u" b "}},
        {{u"", u"v"}, {u"", u"v"}},      {{u"a:b", u""}, {u"a:b", u""}},
    };
    for (const auto& [In, Want] : Cases) {
        TKXNameValueList L;
        EXPECT_EQ(L.Add(In.first, In.second), 0);
        EXPECT_EQ(Items(L), (Pairs{Want}));
    }
}

TEST(KXNameValueList, CapacityGrowsByTwoUpToEightThenByFour) {
    // The step is two while the list holds fewer than eight items and four from then on: the
    // seventh add takes 6 to 8, the ninth takes 8 to 12.
    const std::vector<std::pair<std::int32_t, std::int32_t>> Cases = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {5, 6}, {7, 8}, {8, 8}, {9, 12}, {13, 16}, {17, 20},
    };
    for (const auto& [Adds, Want] : Cases) {
        TKXNameValueList L;
        for (std::int32_t I = 0; I < Adds; ++I)
            L.Add(u"n", u"v");
        EXPECT_EQ(L.Capacity(), Want) << Adds << " adds";
        EXPECT_EQ(static_cast<std::int32_t>(L.List().size()), Want);
    }
    // Growth follows the count, not the capacity, once the capacity was set by hand.
    TKXNameValueList L;
    // The tenth add finds nine items and adds four slots, giving 13. In the second list the fourth
    // add finds three and adds two, giving 5.
    L.SetCapacity(9);
    for (int I = 0; I < 10; ++I)
        L.Add(u"n", u"v");
    EXPECT_EQ(L.Capacity(), 13);
    TKXNameValueList S;
    S.SetCapacity(3);
    for (int I = 0; I < 4; ++I)
        S.Add(u"n", u"v");
    EXPECT_EQ(S.Capacity(), 5);
}

TEST(KXNameValueList, SetCapacityRefusesLessThanCount) {
    TKXNameValueList L;
    Fill(L, {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}});
    ASSERT_EQ(L.Capacity(), 4);
    EXPECT_EQ(ListErrorOf([&] { L.SetCapacity(2); }), u"List capacity out of bounds (2)");
    EXPECT_EQ(ListErrorOf([&] { L.SetCapacity(-1); }), u"List capacity out of bounds (-1)");
    EXPECT_EQ(L.Capacity(), 4);
    // Exactly Count is the smallest capacity accepted; the one spare slot goes and the items stay.
    L.SetCapacity(3);
    EXPECT_EQ(L.Capacity(), 3);
    EXPECT_EQ(L.List().size(), 3u);
    L.SetCapacity(10);
    EXPECT_EQ(L.List().size(), 10u);
    EXPECT_TRUE(L.List()[9].FName.empty() && L.List()[9].FValue.empty());
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}));

    TKXNameValueList Empty;
    EXPECT_EQ(ListErrorOf([&] { Empty.SetCapacity(-1); }), u"List capacity out of bounds (-1)");
}

TEST(KXNameValueList, ClearEitherFormReleasesStorageOfANonEmptyList) {
    // Form 0 calls Clear without an argument, 1 passes false and 2 passes true. All three must act
    // alike.
    for (int Form = 0; Form < 3; ++Form) {
        TKXNameValueList L;
        L.SetCapacity(5);
        auto DoClear = [&] {
            if (Form == 0)
                L.Clear();
            else
                L.Clear(Form == 2);
        };
        DoClear();
        EXPECT_EQ(L.Capacity(), 5); // nothing to clear
        L.Add(u"a", u"b");
        DoClear();
        EXPECT_EQ(L.Count(), 0);
        EXPECT_EQ(L.Capacity(), 0);
        EXPECT_TRUE(L.List().empty());
    }
}

TEST(KXNameValueList, ItemTextFormsDifferBetweenStringsAndText) {
    struct Case {
        Pairs In;
        Strs Strings;
        std::u16string Text;
    };
    // Strings leaves the separator out when the value is empty, while Text always writes it after
    // a name. A pair without a name shows its value in Strings, but in Text it is only an empty
    // line, and nothing at all when it is the sole pair.
    const std::vector<Case> Cases = {
        {{{u"a", u""}}, {u"a"}, u"a=\r\n"},
        {{{u"", u"b"}}, {u"=b"}, u""},
        {{{u"a", u"b"}}, {u"a=b"}, u"a=b\r\n"},
        {{{u"", u""}}, {u""}, u""},
        {{{u"", u"b"}, {u"a", u""}}, {u"=b", u"a"}, u"\r\na=\r\n"},
        {{{u"a", u"b"}, {u"", u"x"}}, {u"a=b", u"=x"}, u"a=b\r\n\r\n"},
        {{{u"k\"", u"v,w"}}, {u"k\"=v,w"}, u"k\"=v,w\r\n"},
    };
    for (const auto& C : Cases) {
        TKXNameValueList L;
        for (const auto& [N, V] : C.In)
            L.SetValue(N, V); // stores the pair as is
        ASSERT_EQ(Items(L), C.In);
        Strs Got;
        for (std::int32_t I = 0; I < L.Count(); ++I)
            Got.push_back(L.Strings(I));
        EXPECT_EQ(Got, C.Strings);
        EXPECT_EQ(L.Text(), C.Text);
    }
}

TEST(KXNameValueList, ValuesReadAndWriteByName) {
    TKXNameValueList L;
    Fill(L, {{u"a", u"1"}, {u"B", u"2"}});
    EXPECT_EQ(L.Values(u"b"), u"2");
    EXPECT_EQ(L.Values(u"missing"), u"");
    // An empty value does not mean removal: a missing name is added with it, and for a present
    // one, as below with "A", the value is cleared while the pair stays.
    L.SetValue(u"missing", u"");
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"1"}, {u"B", u"2"}, {u"missing", u""}}));
    L.SetValue(u"A", u"");
    EXPECT_EQ(Items(L), (Pairs{{u"a", u""}, {u"B", u"2"}, {u"missing", u""}}));
    L.SetValue(u"x=y", u"v"); // never split
    EXPECT_EQ(L.Names(3), u"x=y");
    EXPECT_EQ(L.ValueFromIndex(3), u"v");

    TKXNameValueList S;
    S.SetSorted(true);
    Fill(S, {{u"b", u"1"}, {u"d", u"2"}});
    S.SetValue(u"c", u"3");
    // The name is found without regard to case and keeps its stored spelling, "d". Only the value
    // changes.
    S.SetValue(u"D", u"4");
    EXPECT_EQ(Items(S), (Pairs{{u"b", u"1"}, {u"c", u"3"}, {u"d", u"4"}}));
    EXPECT_EQ(S.Capacity(), 4);
}

TEST(KXNameValueList, SetStringsUpdatesNameAndValue) {
    struct Case {
        std::u16string Text;
        Pair Want;
    };
    // Without a separator only the name is replaced and the old value "b" stays; "k=" does have
    // one and clears the value. A text of nothing but blanks changes neither part, while blanks
    // around a real name or value are kept.
    const std::vector<Case> Cases = {
        {u"k", {u"k", u"b"}},      {u"k=v", {u"k", u"v"}},     {u"  ", {u"a", u"b"}},
        {u"", {u"a", u"b"}},       {u"k=", {u"k", u""}},       {u"=v", {u"", u"v"}},
        {u" k = v", {u" k ", u" v"}}, {u"k=v=w", {u"k", u"v=w"}}, {u"\t\r\n", {u"a", u"b"}},
    };
    for (const auto& C : Cases) {
        TKXNameValueList L;
        L.Add(u"a", u"b");
        L.SetStrings(0, C.Text);
        EXPECT_EQ(Items(L), (Pairs{C.Want})) << "text of " << C.Text.size() << " units";
    }
}

TEST(KXNameValueList, SetStringsOnSortedListRaisesBeforeIndexCheck) {
    TKXNameValueList L;
    L.SetSorted(true);
    L.Add(u"a", u"b");
    // Only 0 is a valid index here. The other two must give the same message, which shows that the
    // sorted flag is tested before the index.
    for (std::int32_t Index : {0, 1, -1})
        EXPECT_EQ(ListErrorOf([&] { L.SetStrings(Index, u"k=v"); }),
                  u"Operation not allowed on sorted list");
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"b"}}));
    L.SetSorted(false);
    EXPECT_EQ(ListErrorOf([&] { L.SetStrings(1, u"k=v"); }), u"List index out of bounds (1)");
}

TEST(KXNameValueList, IndexOperationsCheckBounds) {
    TKXNameValueList L;
    Fill(L, {{u"a", u"1"}, {u"b", u"2"}});
    for (std::int32_t Index : {-1, 2, 100}) {
        const std::string Digits = std::to_string(Index);
        // The digits and the minus sign are ASCII, so widening them one by one gives the right
        // UTF-16 text.
        const std::u16string Msg =
            u"List index out of bounds (" + std::u16string(Digits.begin(), Digits.end()) + u")";
        const std::vector<std::function<void()>> Ops = {
            [&] { (void)L.Strings(Index); },
            [&] { (void)L[Index]; },
            [&] { L.SetStrings(Index, u"x"); },
            [&] { (void)L.Names(Index); },
            [&] { L.SetName(Index, u"x"); },
            [&] { (void)L.ValueFromIndex(Index); },
            [&] { L.SetValueFromIndex(Index, u"x"); },
            [&] { L.Delete(Index); },
        };
        for (const auto& Op : Ops)
            EXPECT_EQ(ListErrorOf(Op), Msg);
    }
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"1"}, {u"b", u"2"}}));
}

TEST(KXNameValueList, SortedAddFollowsDuplicatesPolicyByName) {
    struct Case {
        TDuplicates Policy;
        std::int32_t Returned; // -1: raises
        Pairs After;
    };
    const Pairs Start = {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}};
    // "A=9" comes with an empty value, so it is split first and the policy then compares the name
    // "A" with "a". dupIgnore returns the position of the pair already there and leaves its value
    // at 1.
    const std::vector<Case> Cases = {
        {dupIgnore, 0, Start},
        {dupError, -1, Start},
        {dupAccept, 0, {{u"A", u"9"}, {u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}},
    };
    for (const auto& C : Cases) {
        TKXNameValueList L;
        L.SetSorted(true);
        Fill(L, {{u"c", u"3"}, {u"a", u"1"}, {u"b", u"2"}});
        L.SetDuplicates(C.Policy);
        if (C.Returned < 0)
            EXPECT_EQ(ListErrorOf([&] { L.Add(u"A=9", u""); }),
                      u"String list does not allow duplicates");
        else
            EXPECT_EQ(L.Add(u"A=9", u""), C.Returned);
        EXPECT_EQ(Items(L), C.After);
        EXPECT_TRUE(L.ContainsName(u"A"));
        // The pair accepted in front moves "b" from 1 to 2; under the other policies nothing has
        // moved.
        EXPECT_EQ(L.IndexOfName(u"B"), C.Policy == dupAccept ? 2 : 1);
    }
}

TEST(KXNameValueList, SortAndSetSortedMoveWholeItems) {
    TKXNameValueList L;
    Fill(L, {{u"c", u"3"}, {u"_", u"u"}, {u"A", u"1"}, {u"b", u"2"}});
    L.Sort();
    EXPECT_FALSE(L.Sorted());
    EXPECT_EQ(Items(L), (Pairs{{u"A", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"_", u"u"}}));

    TKXNameValueList M;
    Fill(M, {{u"z", u"1"}, {u"y", u"2"}, {u"Z", u"3"}});
    M.SetSorted(true);
    EXPECT_EQ(M.Count(), 3);
    EXPECT_EQ(Items(M)[0], (Pair{u"y", u"2"}));
    // Unlike SetStrings, SetName is allowed on a sorted list, so names can end up out of order
    // while the flag is set.
    M.SetName(0, u"zz"); // renaming neither re-sorts nor checks
    EXPECT_EQ(Items(M)[0], (Pair{u"zz", u"2"}));
    M.SetSorted(false);
    EXPECT_EQ(M.Add(u"a", u""), 3);
}

TEST(KXNameValueList, FindNameHalvesOverNames) {
    TKXNameValueList L;
    L.SetDuplicates(dupAccept);
    L.SetSorted(true);
    // The values number the pairs, and "0" is also used as a probe below: it matches the value of
    // "b", yet must be reported as not found.
    Fill(L, {{u"b", u"0"}, {u"d", u"1"}, {u"d", u"2"}, {u"d", u"3"}, {u"f", u"4"}});
    std::int32_t Index = -1;
    EXPECT_TRUE(L.FindName(u"D", Index));
    EXPECT_EQ(Index, 1);
    L.SetDuplicates(dupIgnore);
    EXPECT_TRUE(L.FindName(u"D", Index));
    EXPECT_EQ(Index, 2);
    EXPECT_FALSE(L.FindName(u"e", Index));
    EXPECT_EQ(Index, 4);
    EXPECT_FALSE(L.FindName(u"0", Index)); // values play no part
    EXPECT_EQ(Index, 0);
}

TEST(KXNameValueList, DeleteAndRemove) {
    TKXNameValueList L;
    Fill(L, {{u"a", u"1"}, {u"b", u"2"}, {u"B", u"3"}});
    EXPECT_TRUE(L.Remove(u"b"));
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"1"}, {u"B", u"3"}}));
    // "1" is a value in the list, not a name, so nothing is removed.
    EXPECT_FALSE(L.Remove(u"1"));
    L.Delete(0);
    EXPECT_EQ(Items(L), (Pairs{{u"B", u"3"}}));
    EXPECT_EQ(L.Capacity(), 4);
    EXPECT_TRUE(L.List()[1].FName.empty() && L.List()[1].FValue.empty());
}

TEST(KXNameValueList, SetDelimitedTextSplitsAndTrimsPairs) {
    struct Case {
        std::u16string Text;
        Pairs Want;
    };
    // Name and value are trimmed only when the item has a separator: " a = 1 " becomes "a" and
    // "1", but " b " keeps its spaces. Items whose name comes out empty are dropped, among them
    // the one after a final delimiter, which the plain list would keep. A quote that does not open
    // the item stays in the value, as in b="q".
    const std::vector<Case> Cases = {
        {u" a = 1 , b ,=x, c=", {{u"a", u"1"}, {u" b ", u""}, {u"c", u""}}},
        {u"a=1,", {{u"a", u"1"}}},
        {u",", {}},
        {u"", {}},
        {u"\"a=x,y\",b=\"q\"", {{u"a", u"x,y"}, {u"b", u"\"q\""}}},
        {u"\"k\"\"=v\"", {{u"k\"", u"v"}}},
        {u" = v,\t=\t", {}},
        {u"a==b", {{u"a", u"=b"}}},
        // Text after a closing quote is an item of its own (here one with an empty name).
        {u"\"a\"=b,c", {{u"a", u""}, {u"c", u""}}},
    };
    for (const auto& C : Cases) {
        TKXNameValueList L;
        L.Add(u"old", u"1");
        L.SetDelimitedText(C.Text, u',');
        EXPECT_EQ(Items(L), C.Want);
    }
}

TEST(KXNameValueList, GetDelimitedTextWritesNameSeparatorValue) {
    struct Case {
        Pairs In;
        std::u16string Delim, Want;
    };
    // A pair is quoted as a whole, name and separator included, when it holds the delimiter or a
    // quote. A pair without a name leaves an empty place and its value is not written, so such a
    // list cannot be read back complete.
    const std::vector<Case> Cases = {
        {{{u"a", u""}}, u",", u"a="},
        {{{u"", u"b"}}, u",", u""},
        {{{u"", u""}}, u",", u""},
        {{{u"a", u"1"}, {u"", u"x"}, {u"b", u"2"}}, u",", u"a=1,,b=2"},
        {{{u"a", u"x,y"}}, u",", u"\"a=x,y\""},
        {{{u"a", u"q\""}}, u",", u"\"a=q\"\"\""},
        {{{u"a", u"1"}, {u"b", u"2"}}, u"; ", u"a=1; b=2"},
    };
    for (const auto& C : Cases) {
        TKXNameValueList L;
        for (const auto& [N, V] : C.In)
            L.SetValue(N, V);
        EXPECT_EQ(L.GetDelimitedText(C.Delim), C.Want);
    }
}

TEST(KXNameValueList, DelimitedTextRoundTrips) {
    // The pairs come back unchanged because all the names are set and no part has blanks at its
    // ends; reading drops nameless items and trims around the separator.
    const Pairs In = {{u"a", u"1"}, {u"b", u"x,y"}, {u"c", u"say \"hi\""}, {u"d", u""}};
    TKXNameValueList L;
    Fill(L, In);
    const std::u16string Text = L.GetDelimitedText(u",");
    EXPECT_EQ(Text, u"a=1,\"b=x,y\",\"c=say \"\"hi\"\"\",d=");
    TKXNameValueList Back;
    Back.SetDelimitedText(Text, u',');
    EXPECT_EQ(Items(Back), In);
}

TEST(KXNameValueList, SeparatorChangeAffectsOnlyLaterSplitsAndWrites) {
    TKXNameValueList L;
    L.Add(u"a=b", u"");
    // Pairs are stored already split, so the first one keeps its parts and is merely joined with
    // ":" from now on. "c=d" no longer contains the separator and becomes a name as a whole.
    L.SetNameValueSeparator(u':');
    L.Add(u"a:b", u"");
    L.Add(u"c=d", u"");
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"b"}, {u"a", u"b"}, {u"c=d", u""}}));
    EXPECT_EQ(L.Strings(0), u"a:b");
    EXPECT_EQ(L.Text(), u"a:b\r\na:b\r\nc=d:\r\n");
}

TEST(KXNameValueList, AddStringsFromNameValueListAddsPairsUnsplit) {
    TKXNameValueList Src;
    // SetValue is needed here: Add would split "x=1" into a name and a value.
    Src.SetValue(u"x=1", u"");
    Src.SetValue(u"b", u"new");
    Src.SetValue(u"c", u"3");

    TKXNameValueList L;
    L.Add(u"b", u"old");
    L.AddStrings(&Src);
    EXPECT_EQ(L.Capacity(), 4); // 2 after the first add, then exactly 1 + 3
    EXPECT_EQ(Items(L), (Pairs{{u"b", u"old"}, {u"x=1", u""}, {u"b", u"new"}, {u"c", u"3"}}));

    TKXNameValueList S;
    S.SetSorted(true);
    S.Add(u"B", u"old");
    S.AddStrings(&Src);
    // The source's "b" equals "B" and is dropped together with its value, so "old" remains. "x=1"
    // is still one name.
    EXPECT_EQ(Items(S), (Pairs{{u"B", u"old"}, {u"c", u"3"}, {u"x=1", u""}}));

    TKXNameValueList E;
    E.SetSorted(true);
    E.SetDuplicates(dupError);
    E.Add(u"b", u"old");
    EXPECT_EQ(ListErrorOf([&] { E.AddStrings(&Src); }), u"String list does not allow duplicates");
    // "x=1" was added before "b" raised, and "c" was not reached. The capacity is still the full
    // reservation, 1 + 3.
    EXPECT_EQ(Items(E), (Pairs{{u"b", u"old"}, {u"x=1", u""}}));
    EXPECT_EQ(E.Capacity(), 4);

    L.AddStrings(static_cast<const TKXNameValueList*>(nullptr));
    L.AddStrings(static_cast<const TStrings*>(nullptr));
    EXPECT_EQ(L.Count(), 4);

    TKXNameValueList Self;
    Fill(Self, {{u"p", u"1"}, {u"q", u"2"}});
    Self.AddStrings(&Self);
    EXPECT_EQ(Items(Self), (Pairs{{u"p", u"1"}, {u"q", u"2"}, {u"p", u"1"}, {u"q", u"2"}}));
}

TEST(KXNameValueList, AddStringsFromStringListSplitsEachString) {
    TStringList Src;
    for (const char16_t* S : {u"a=1", u"b", u"=c", u"d==e"})
        Src.Add(S);
    TKXNameValueList L;
    L.AddStrings(&Src);
    EXPECT_EQ(L.Capacity(), 4);
    // Strings from this source are split as Add splits a name given without a value, unlike pairs
    // taken from another name/value list.
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"1"}, {u"b", u""}, {u"", u"c"}, {u"d", u"=e"}}));
}

TEST(KXNameValueList, AssignCopiesPairsFlagsAndSeparator) {
    TKXNameValueList Src;
    Src.SetNameValueSeparator(u':');
    Fill(Src, {{u"z", u"1"}, {u"a", u"2"}});
    Src.SetDuplicates(dupError);
    // Sorted after the fill, so the pairs are put in order here and the target receives "a" before
    // "z".
    Src.SetSorted(true);

    TKXNameValueList L;
    Fill(L, {{u"old", u"x"}});
    L.Assign(&Src);
    EXPECT_EQ(L.NameValueSeparator(), u':');
    EXPECT_TRUE(L.Sorted());
    EXPECT_EQ(L.Duplicates(), dupError);
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"2"}, {u"z", u"1"}}));
    EXPECT_EQ(L.Text(), u"a:2\r\nz:1\r\n");

    TKXMinStringList Min;
    Min.Add(u"m");
    TStringList SL;
    SL.Add(u"s=t");
    // A source of another kind, a null pointer and the list itself must all leave the pairs and
    // the separator alone.
    L.Assign(&Min);
    L.Assign(&SL);
    L.Assign(nullptr);
    L.Assign(&L);
    EXPECT_EQ(Items(L), (Pairs{{u"a", u"2"}, {u"z", u"1"}}));
    EXPECT_EQ(L.NameValueSeparator(), u':');
}

namespace {

// Records the writes that go through the overridable value writers.
class TRecordingList : public TKXNameValueList {
public:
    std::vector<std::u16string> Calls;

    void SetValue(const std::u16string& Name, const std::u16string& Value) override {
        // The call is noted before it is passed on, so a writer that the base class called in turn
        // would appear after this entry.
        Calls.push_back(u"SetValue " + Name + u" " + Value);
        TKXNameValueList::SetValue(Name, Value);
    }
    void SetValueFromIndex(std::int32_t Index, const std::u16string& AValue) override {
        // The index is written as a single character, which is readable only for 0 to 9.
        Calls.push_back(u"SetValueFromIndex " + std::u16string(1, char16_t(u'0' + Index)) + u" " +
                        AValue);
        TKXNameValueList::SetValueFromIndex(Index, AValue);
    }
};

} // namespace

TEST(KXNameValueList, ValueWritesGoThroughOverridableWriters) {
    TRecordingList L;
    L.Add(u"a=1", u"");
    L.Add(u"b", u"2");
    EXPECT_TRUE(L.Calls.empty()); // Add stores values directly
    // The value part of the text must reach the override with index 1. The name "k" is not noted,
    // as this class overrides only the value writers.
    L.SetStrings(1, u"k=v");
    L.SetStrings(0, u"n"); // no value part: no value write
    EXPECT_EQ(L.Calls, (std::vector<std::u16string>{u"SetValueFromIndex 1 v"}));
    EXPECT_EQ(Items(L), (Pairs{{u"n", u"1"}, {u"k", u"v"}}));

    TKXNameValueList* Base = &L;
    Base->SetValue(u"k", u"w");
    // This being the last entry also shows that the base SetValue changes an existing value
    // without going through SetValueFromIndex.
    EXPECT_EQ(L.Calls.back(), u"SetValue k w");
    EXPECT_EQ(L.Values(u"K"), u"w");
}
