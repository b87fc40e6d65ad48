// The common library's two list classes.
//
// Input: one byte of settings (delimiter, duplicates policy, sorted mode,
// name/value separator), then the text, one character per byte from a small
// alphabet rich in delimiters, quotes, blanks and letters of both cases, or
// any UTF-16 code unit after a byte of 0xF0 or more.
//
// Checked:
//  - SetDelimitedText, then GetDelimitedText, then SetDelimitedText into a
//    second list with the same settings gives the same items (for the
//    name/value list: with the names trimmed, which is what the written form
//    name=value reads back as);
//  - the list invariants after each operation (order, duplicates, Text);
//  - after Sort, Find / FindName agree with a linear scan: found exactly when
//    an equal item exists, the index is the number of smaller items when not
//    found (and under dupAccept also when found), an equal item otherwise;
//  - a sorted list fed by Add stays ordered and applies its duplicates rule.
#include "Common/StrLists.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::u16string>;
using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// The lists' comparison, from its description: a to z fold onto A to Z, the
// first differing unit decides, then the length.
int RefCompare(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) -> unsigned { return (c >= u'a' && c <= u'z') ? c - 32u : c; };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return fold(a[i]) < fold(b[i]) ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool IsBlank(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 32; });
}

std::u16string Trimmed(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && s[b] <= 32)
        ++b;
    while (e > b && s[e - 1] <= 32)
        --e;
    return std::u16string(s.substr(b, e - b));
}

std::u16string ToggleAsciiCase(std::u16string s) {
    for (char16_t& c : s) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        else if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    }
    return s;
}

Items ItemsOf(const TKXMinStringList& list) {
    Items out;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

Pairs PairsOf(const TKXNameValueList& list) {
    Pairs out;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list.Names(i), list.ValueFromIndex(i));
    return out;
}

template <class T> std::vector<T> SortedExactly(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void CheckOrdered(const Items& keys, TDuplicates dup) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const int c = RefCompare(keys[i - 1], keys[i]);
        FUZZ_CHECK(c <= 0);
        if (dup != dupAccept)
            FUZZ_CHECK(c != 0);
    }
}

void CheckMinList(const TKXMinStringList& list) {
    FUZZ_CHECK(list.Count() >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(list.Count()) <= list.List().size());
    for (std::size_t i = static_cast<std::size_t>(list.Count()); i < list.List().size(); ++i)
        FUZZ_CHECK(list.List()[i].empty());
    const Items items = ItemsOf(list);
    if (list.Sorted())
        CheckOrdered(items, list.Duplicates());
    std::u16string text;
    for (const auto& s : items)
        text += s + u"\r\n";
    if (items.size() == 1 && items[0].empty())
        text.clear();
    FUZZ_CHECK(list.Text() == text);
}

void CheckNameValueList(const TKXNameValueList& list) {
    FUZZ_CHECK(list.Count() >= 0 && list.Count() <= list.Capacity());
    FUZZ_CHECK(static_cast<std::size_t>(list.Capacity()) == list.List().size());
    Items names;
    std::u16string text;
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        names.push_back(list.Names(i));
        const std::u16string value = list.ValueFromIndex(i);
        const std::u16string form =
            value.empty() ? names.back() : names.back() + list.NameValueSeparator() + value;
        FUZZ_CHECK(list.Strings(i) == form);
        if (!names.back().empty())
            text += names.back() + list.NameValueSeparator() + value;
        text += u"\r\n";
    }
    if (list.Count() == 1 && names[0].empty())
        text.clear();
    FUZZ_CHECK(list.Text() == text);
    if (list.Sorted())
        CheckOrdered(names, list.Duplicates());
}

// Find against a scan of the same keys.
template <class FindFn>
void CheckFind(const Items& keys, const std::u16string& probe, TDuplicates dup, FindFn find) {
    std::int32_t smaller = 0;
    bool exists = false;
    for (const auto& k : keys) {
        const int c = RefCompare(k, probe);
        if (c < 0)
            ++smaller;
        else if (c == 0)
            exists = true;
    }
    std::int32_t index = -7;
    const bool found = find(probe, index);
    FUZZ_CHECK(found == exists);
    if (!found || dup == dupAccept) {
        FUZZ_CHECK(index == smaller);
    } else {
        FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < keys.size());
        FUZZ_CHECK(RefCompare(keys[static_cast<std::size_t>(index)], probe) == 0);
    }
}

Items Probes(const Items& keys, const std::u16string& text) {
    Items probes = {u"", u"a", u"A", u"_", u"\u00E9", u"\uFFFF"};
    for (const auto& k : keys) {
        probes.push_back(k);
        probes.push_back(ToggleAsciiCase(k));
        probes.push_back(k + u"a");
        if (!k.empty())
            probes.push_back(k.substr(0, k.size() - 1));
        if (probes.size() > 48)
            break;
    }
    for (std::size_t i = 0; i + 3 <= text.size() && probes.size() < 64; i += 5)
        probes.push_back(text.substr(i, 3));
    return probes;
}

void MinListRoundTrip(const std::u16string& text, char16_t delim, TDuplicates dup, bool sorted) {
    TKXMinStringList l1;
    l1.SetDuplicates(dup);
    l1.SetSorted(sorted);
    try {
        l1.SetDelimitedText(text, delim);
    } catch (const EStringListError&) {
        FUZZ_CHECK(sorted && dup == dupError);
    }
    CheckMinList(l1);
    const Items items = ItemsOf(l1);
    // Blank items are dropped; only a delimiter that ends the text adds an
    // empty one.
    std::size_t empties = 0;
    for (const auto& s : items) {
        if (s.empty())
            ++empties;
        else
            FUZZ_CHECK(!IsBlank(s));
    }
    FUZZ_CHECK(empties <= 1);
    if (!sorted && empties == 1)
        FUZZ_CHECK(items.back().empty());

    const std::u16string written = l1.GetDelimitedText(std::u16string(1, delim));
    // The written form of a lone empty item ("") reads back as no item, and
    // an empty item that does not come last reads back as nothing.
    const bool emptyNotLast = empties == 1 && !items.back().empty();
    const bool loneEmpty = items.size() == 1 && items[0].empty();
    if (emptyNotLast || loneEmpty)
        return;
    TKXMinStringList l2;
    l2.SetDuplicates(dup);
    l2.SetSorted(sorted);
    l2.SetDelimitedText(written, delim);
    CheckMinList(l2);
    const Items again = ItemsOf(l2);
    if (sorted && dup == dupAccept) // equal items may come back in another order
        FUZZ_CHECK(SortedExactly(again) == SortedExactly(items));
    else
        FUZZ_CHECK(again == items);
}

void NameValueRoundTrip(const std::u16string& text, char16_t delim, char16_t sep, TDuplicates dup,
                        bool sorted) {
    TKXNameValueList n1;
    n1.SetNameValueSeparator(sep);
    n1.SetDuplicates(dup);
    n1.SetSorted(sorted);
    try {
        n1.SetDelimitedText(text, delim);
    } catch (const EStringListError&) {
        FUZZ_CHECK(sorted && dup == dupError);
    }
    CheckNameValueList(n1);
    Pairs pairs = PairsOf(n1);
    bool allTrimmed = true;
    for (auto& [name, value] : pairs) {
        FUZZ_CHECK(!IsBlank(name));
        FUZZ_CHECK(name.find(sep) == std::u16string::npos);
        if (Trimmed(name) != name) {
            allTrimmed = false;
            name = Trimmed(name);
        }
    }

    const std::u16string written = n1.GetDelimitedText(std::u16string(1, delim));
    TKXNameValueList n2;
    n2.SetNameValueSeparator(sep);
    n2.SetDuplicates(dup);
    n2.SetSorted(sorted);
    try {
        n2.SetDelimitedText(written, delim);
    } catch (const EStringListError&) {
        // Trimming can make two names equal.
        FUZZ_CHECK(sorted && dup == dupError && !allTrimmed);
        return;
    }
    CheckNameValueList(n2);
    const Pairs again = PairsOf(n2);
    if (!sorted)
        FUZZ_CHECK(again == pairs);
    else if (allTrimmed && dup == dupAccept)
        FUZZ_CHECK(SortedExactly(again) == SortedExactly(pairs));
    else if (allTrimmed)
        FUZZ_CHECK(again == pairs);
}

void MinListFind(const Items& keys, const std::u16string& text, TDuplicates dup) {
    TKXMinStringList list(3);
    for (const auto& k : keys)
        list.Add(k);
    FUZZ_CHECK(ItemsOf(list) == keys);
    const Items probes = Probes(keys, text);
    for (const auto& p : probes) { // unsorted: the first equal item
        std::int32_t first = -1;
        for (std::size_t i = 0; i < keys.size() && first < 0; ++i)
            if (RefCompare(keys[i], p) == 0)
                first = static_cast<std::int32_t>(i);
        FUZZ_CHECK(list.IndexOf(p) == first);
        FUZZ_CHECK(list.Contains(p) == (first >= 0));
    }

    list.SetDuplicates(dup);
    list.Sort();
    FUZZ_CHECK(!list.Sorted());
    const Items sortedKeys = ItemsOf(list);
    CheckOrdered(sortedKeys, dupAccept);
    FUZZ_CHECK(SortedExactly(sortedKeys) == SortedExactly(keys));
    for (const auto& p : probes)
        CheckFind(sortedKeys, p, dup,
                  [&](const std::u16string& s, std::int32_t& i) { return list.Find(s, i); });

    // A sorted list fed one item at a time.
    TKXMinStringList fed;
    fed.SetDuplicates(dup);
    fed.SetSorted(true);
    for (const auto& p : probes) {
        Items before = ItemsOf(fed);
        std::int32_t smaller = 0;
        bool exists = false;
        for (const auto& k : before) {
            smaller += RefCompare(k, p) < 0 ? 1 : 0;
            exists = exists || RefCompare(k, p) == 0;
        }
        if (exists && dup == dupError) {
            bool threw = false;
            try {
                fed.Add(p);
            } catch (const EStringListError& e) {
                threw = true;
                FUZZ_CHECK(e.Message() == kListNoDuplicates);
            }
            FUZZ_CHECK(threw);
            FUZZ_CHECK(ItemsOf(fed) == before);
            continue;
        }
        const std::int32_t at = fed.Add(p);
        if (exists && dup == dupIgnore) {
            FUZZ_CHECK(ItemsOf(fed) == before);
            FUZZ_CHECK(RefCompare(fed[at], p) == 0);
        } else {
            FUZZ_CHECK(at == smaller);
            FUZZ_CHECK(fed[at] == p);
            FUZZ_CHECK(static_cast<std::size_t>(fed.Count()) == before.size() + 1);
        }
        FUZZ_CHECK(fed.IndexOf(p) >= 0);
    }
    CheckMinList(fed);
}

void NameValueFind(const Items& keys, const std::u16string& text, TDuplicates dup, char16_t sep) {
    TKXNameValueList list;
    list.SetNameValueSeparator(sep);
    for (const auto& k : keys)
        list.Add(k, u"v");
    const Items probes = Probes(keys, text);
    for (const auto& p : probes) {
        std::int32_t first = -1;
        for (std::size_t i = 0; i < keys.size() && first < 0; ++i)
            if (RefCompare(keys[i], p) == 0)
                first = static_cast<std::int32_t>(i);
        FUZZ_CHECK(list.IndexOfName(p) == first);
        FUZZ_CHECK(list.Values(p) == (first >= 0 ? u"v" : u""));
    }
    list.SetDuplicates(dup);
    list.Sort();
    Items names;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        names.push_back(list.Names(i));
    CheckOrdered(names, dupAccept);
    FUZZ_CHECK(SortedExactly(names) == SortedExactly(keys));
    for (const auto& p : probes)
        CheckFind(names, p, dup,
                  [&](const std::u16string& s, std::int32_t& i) { return list.FindName(s, i); });
    CheckNameValueList(list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint8_t flags = in.Byte();
    static constexpr char16_t kDelimiters[] = {u',', u';', u' ', u'\t', u'|', u'=', u':', u'a'};
    const char16_t delim = kDelimiters[flags & 7];
    const auto dup = static_cast<TDuplicates>(((flags >> 3) & 3) % 3);
    const bool sorted = (flags & 0x20) != 0;
    const char16_t sep = (flags & 0x40) ? u':' : u'=';

    static constexpr char16_t kAlphabet[] = u"aAbBzZ_[\u00E9\u00C9,;\"= \t:|x\r\n\u0001";
    constexpr std::size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;
    std::u16string text;
    while (!in.Empty() && text.size() < 2048) {
        const std::uint8_t b = in.Byte();
        text.push_back(b >= 0xF0 ? static_cast<char16_t>(in.Word()) : kAlphabet[b % kAlphabetSize]);
    }

    MinListRoundTrip(text, delim, dup, sorted);
    NameValueRoundTrip(text, delim, sep, dup, sorted);

    // Keys for the search checks: the items of an unsorted parse.
    TKXMinStringList parsed;
    parsed.SetDelimitedText(text, delim);
    Items keys = ItemsOf(parsed);
    if (keys.size() > 256)
        keys.resize(256);
    MinListFind(keys, text, dup);
    Items names;
    for (const auto& k : keys)
        if (k.find(sep) == std::u16string::npos)
            names.push_back(k);
    NameValueFind(names, text, dup, sep);
    return 0;
}
