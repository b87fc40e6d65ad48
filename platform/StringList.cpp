/*
 * Implements string lists whose entries can each carry an object pointer. The base class supplies
 * comparison, linear search, joining into text and nested update brackets; the derived class
 * stores the items and can keep them sorted. Sorted mode rests on one invariant: the items are
 * ordered by the current CompareStrings, because Find searches by halving and AddObject inserts
 * where Find points. So changes that could break the order are refused or followed by a new sort.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <string>

namespace {

char16_t FoldCase(char16_t c) {
    // ASCII and Latin-1 letters fold to capitals; everything else is compared
    // as it is.
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // 0xF7 is the division sign, not a letter. 0xFF is left out because its capital lies outside
    // Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    return c;
}

} // namespace

// Always throws, so callers need no return after it. Only the first %d is replaced; a message
// without one ignores value.
void RaiseStringListError(const char* msg, std::int32_t value) {
    std::string text(msg);
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(value));
    throw EStringListError(text.c_str());
}

// ---------------------------------------------------------------- TStrings

int TStrings::CompareStrings(std::u16string_view s1, std::u16string_view s2) const {
    // Compares UTF-16 units after folding, without locale rules. When one string is the start of
    // the other, the shorter comes first.
    const std::size_t n = std::min(s1.size(), s2.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int a = FoldCase(s1[i]);
        const int b = FoldCase(s2[i]);
        if (a != b)
            return a - b;
    }
    return s1.size() < s2.size() ? -1 : (s1.size() > s2.size() ? 1 : 0);
}

std::int32_t TStrings::IndexOf(std::u16string_view s) const {
    const std::int32_t n = Count();
    for (std::int32_t i = 0; i < n; ++i)
        if (CompareStrings(Strings(i), s) == 0)
            return i;
    return -1;
}

std::u16string TStrings::Text() const {
    const std::int32_t n = Count();
    std::size_t total = 0;
    // The 2 is for the line break that follows every string, the last included: "a" and "bc" need
    // 7 units. An empty list gives an empty text.
    for (std::int32_t i = 0; i < n; ++i)
        total += Strings(i).size() + 2;
    std::u16string out;
    out.reserve(total);
    for (std::int32_t i = 0; i < n; ++i) {
        out += Strings(i);
        out += u"\r\n";
    }
    return out;
}

void TStrings::BeginUpdate() {
    // Only the outermost of nested BeginUpdate calls reports the change, and only the matching
    // last EndUpdate reports its end.
    if (mUpdateCount++ == 0)
        SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // A surplus EndUpdate is ignored, so the count never drops below zero.
    if (mUpdateCount > 0 && --mUpdateCount == 0)
        SetUpdateState(false);
}

// ------------------------------------------------------------- TStringList

TStringList::~TStringList() {
    if (mOwnsObjects)
        for (auto& item : mItems)
            delete item.object;
}

void TStringList::CheckIndex(std::int32_t index) const {
    if (index < 0 || index >= Count())
        RaiseStringListError("List index out of bounds (%d)", index);
}

void TStringList::SetCapacity(std::int32_t capacity) {
    // Capacity may not cut off existing items. A value below the present capacity but not below
    // Count changes nothing, as reserve does not shrink.
    if (capacity < Count())
        RaiseStringListError("List capacity out of bounds (%d)", capacity);
    mItems.reserve(static_cast<std::size_t>(capacity));
}

int TStringList::CompareStrings(std::u16string_view s1, std::u16string_view s2) const {
    if (!mCaseSensitive)
        return TStrings::CompareStrings(s1, s2);
    return s1.compare(s2) < 0 ? -1 : (s1 == s2 ? 0 : 1);
}

void TStringList::InsertItem(std::int32_t index, const std::u16string& s, TObject* object) {
    mItems.insert(mItems.begin() + index, Item{s, object});
}

std::int32_t TStringList::AddObject(const std::u16string& s, TObject* object) {
    std::int32_t index = Count();
    // An unsorted list skips Find and appends at Count(). In a sorted one Find sets index even
    // when it finds nothing, to the place that keeps the order.
    if (mSorted && Find(s, index)) {
        // The object passed in is neither stored nor deleted in this case, so it remains the
        // caller's.
        if (mDuplicates == dupIgnore)
            return index;
        if (mDuplicates == dupError)
            RaiseStringListError("String list does not allow duplicates", 0);
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::Insert(std::int32_t index, const std::u16string& s, TObject* object) {
    // In a sorted list the text decides the place, so a position chosen by the caller could break
    // the order that Find needs.
    if (mSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count())
        RaiseStringListError("List index out of bounds (%d)", index);
    InsertItem(index, s, object);
}

const std::u16string& TStringList::Strings(std::int32_t index) const {
    CheckIndex(index);
    return mItems[static_cast<std::size_t>(index)].text;
}

void TStringList::SetStrings(std::int32_t index, const std::u16string& s) {
    if (mSorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    mItems[static_cast<std::size_t>(index)].text = s;
}

TObject* TStringList::Objects(std::int32_t index) const {
    CheckIndex(index);
    return mItems[static_cast<std::size_t>(index)].object;
}

void TStringList::Delete(std::int32_t index) {
    CheckIndex(index);
    auto it = mItems.begin() + index;
    if (mOwnsObjects)
        delete it->object;
    mItems.erase(it);
}

void TStringList::Clear() {
    if (mOwnsObjects)
        for (auto& item : mItems)
            delete item.object;
    mItems.clear();
    mItems.shrink_to_fit();
}

std::int32_t TStringList::IndexOf(std::u16string_view s) const {
    if (!mSorted)
        return TStrings::IndexOf(s);
    std::int32_t index = 0;
    return Find(s, index) ? index : -1;
}

// Binary search that needs the items in CompareStrings order. When s is missing, index receives
// its insertion point: for "b" in "a", "c" that is 1.
bool TStringList::Find(std::u16string_view s, std::int32_t& index) const {
    std::int32_t lo = 0;
    std::int32_t hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareStrings(mItems[static_cast<std::size_t>(mid)].text, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Unless duplicates are accepted, the first match ends the loop, as lo is now
                // above hi. With dupAccept the search goes on to the left and ends at the first
                // equal item: "b" in "a", "b", "b", "c" gives 1.
                if (mDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    // The stable sort keeps items with equal text in their previous order, each with its object.
    std::stable_sort(mItems.begin(), mItems.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.text, b.text) < 0;
    });
    Reordered();
}

void TStringList::SetSorted(bool value) {
    // The items are put in order before the flag is set, since Find relies on both. Turning it off
    // leaves the present order.
    if (value && !mSorted)
        Sort();
    mSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == mCaseSensitive)
        return;
    mCaseSensitive = value;
    // The case rule changes the order: "B" comes before "a" when case counts and after it
    // otherwise. A sorted list is therefore sorted again, and Sort calls Reordered itself.
    if (mSorted)
        Sort();
    else
        Reordered();
}
