// KX.Common.StrLists: the common library's lean list classes.
//
//  - TKXMinStringList: an ordered list of strings, optionally kept sorted under
//    a duplicates policy, with a delimited-text form using double-quote quoting.
//  - TKXNameValueList: an ordered list of name/value pairs, optionally kept
//    sorted by name, with a one-line text form per item (name, separator, value).
//
// Both lists match texts ignoring the case of the ASCII letters a to z only,
// and raise EStringListError with one of four fixed messages.
#pragma once

#include "platform/Exceptions.h"
#include "platform/StringList.h" // TObject, TDuplicates, TStrings, TStringList

#include <cstdint>
#include <string>
#include <vector>

// Fixed messages of the list errors; "%d" stands for the offending number.
inline constexpr const char16_t* kListIndexOutOfBounds = u"List index out of bounds (%d)";
inline constexpr const char16_t* kListCapacityOutOfBounds = u"List capacity out of bounds (%d)";
inline constexpr const char16_t* kListNoDuplicates = u"String list does not allow duplicates";
inline constexpr const char16_t* kListSortedOperation = u"Operation not allowed on sorted list";

// Removes every character of code 32 or less from both ends of S.
void TrimInPlace(std::u16string& S);
// Raises EStringListError carrying Msg.
[[noreturn]] void RaiseListError(const std::u16string& Msg);
// Raises EStringListError carrying Msg with its first "%d" replaced by Value
// in decimal; a message without "%d" is used unchanged.
[[noreturn]] void RaiseListErrorFmt(const std::u16string& Msg, std::int32_t Value);

using TStringArray = std::vector<std::u16string>;

// ---------------------------------------------------------------------------
// TKXMinStringList
// ---------------------------------------------------------------------------
class TKXMinStringList : public TObject {
public:
    // An empty, unsorted list with dupIgnore; ACapacity > 0 reserves that
    // many slots, 0 or less reserves none.
    explicit TKXMinStringList(std::int32_t ACapacity = 0);
    ~TKXMinStringList() override;
    TKXMinStringList(const TKXMinStringList&) = delete;
    TKXMinStringList& operator=(const TKXMinStringList&) = delete;

    // Adds S (in order when sorted); returns its position, or that of the
    // equal item kept when dupIgnore drops S.
    std::int32_t Add(std::u16string S);
    void Clear();
    // Halving search (meaningful on a sorted list). Index receives the
    // position found or the insertion position.
    bool Find(const std::u16string& S, std::int32_t& Index) const;
    std::int32_t IndexOf(const std::u16string& S) const;
    void Sort();
    // Adds every string of a general string list; null adds nothing.
    void AddStrings(const TStrings* Strings);
    // Adds every item of another minimal list; null adds nothing.
    void AddStrings(const TKXMinStringList* Strings);
    void Delete(std::int32_t Index);
    bool Remove(const std::u16string& S);
    // Makes the list a copy of Source when Source is a TKXMinStringList (or a
    // descendant); any other object, or none, leaves the list unchanged.
    void Assign(const TObject* Source);
    void SetDelimitedText(const std::u16string& ADelimitedText, char16_t ADelimiter);
    std::u16string GetDelimitedText(const std::u16string& ADelimiter) const;
    bool Contains(const std::u16string& S) const;

    // Properties.
    std::u16string Strings(std::int32_t Index) const { return Get(Index); }
    void SetStrings(std::int32_t Index, const std::u16string& Value) { Put(Index, Value); }
    std::u16string operator[](std::int32_t Index) const { return Get(Index); }
    std::int32_t Count() const { return FCount; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    std::u16string Text() const { return GetText(); }
    // The storage itself: its size is the capacity, the first Count() entries
    // are the items and the rest are empty.
    const TStringArray& List() const { return FList; }

private:
    std::u16string Get(std::int32_t Index) const;
    void Put(std::int32_t Index, const std::u16string& Value);
    void SetCapacity(std::int32_t NewCapacity);
    std::u16string GetText() const;
    std::u16string JoinItems(const std::u16string& ADelimiter, bool AQuote) const;
    void CheckIndex(std::int32_t Index) const;
    void ReserveFor(std::int32_t Extra);

    TStringArray FList;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
};

// ---------------------------------------------------------------------------
// TKXNameValueList
// ---------------------------------------------------------------------------
struct TNameValueItem {
    std::u16string FName;
    std::u16string FValue;
};

using TNameValueArray = std::vector<TNameValueItem>;

class TKXNameValueList : public TObject {
public:
    // An empty list: capacity 0, unsorted, dupIgnore, separator '='.
    TKXNameValueList();
    ~TKXNameValueList() override;
    TKXNameValueList(const TKXNameValueList&) = delete;
    TKXNameValueList& operator=(const TKXNameValueList&) = delete;

    // Adds a pair; when AValue is empty and AName holds the separator, AName
    // is split at its first separator. Returns the position used (or that of
    // the equal name kept under dupIgnore).
    std::int32_t Add(const std::u16string& AName, const std::u16string& AValue);
    // Empties a non-empty list and releases its storage (capacity 0); an
    // empty list keeps its capacity.
    void Clear();
    // Exactly Clear(), whatever the flag: the flag belongs to the list's
    // published interface, which has never kept the capacity for it.
    void Clear(bool aResetCapacity);
    bool FindName(const std::u16string& AName, std::int32_t& Index) const;
    std::int32_t IndexOfName(const std::u16string& AName) const;
    void Sort();
    void Delete(std::int32_t Index);
    bool Remove(const std::u16string& AName);
    // Makes the list a copy of Source (separator included) when Source is a
    // TKXNameValueList (or a descendant); anything else changes nothing.
    void Assign(const TObject* Source);
    // Adds every pair of ASource as a pair, never split; null adds nothing.
    void AddStrings(const TKXNameValueList* ASource);
    // Adds every string of a general string list through Add(s, ""), so a
    // string holding the separator is split; null adds nothing.
    void AddStrings(const TStrings* ASource);
    void SetDelimitedText(const std::u16string& ADelimitedText, char16_t ADelimiter);
    std::u16string GetDelimitedText(const std::u16string& ADelimiter) const;
    bool ContainsName(const std::u16string& AName) const;

    // Writers of the Values and ValueFromIndex properties; overridable.
    // SetValue updates the item named Name, or inserts (Name, Value) where Add
    // would put it (Name is never split).
    virtual void SetValue(const std::u16string& Name, const std::u16string& Value);
    virtual void SetValueFromIndex(std::int32_t Index, const std::u16string& AValue);

    // Properties.
    // Text form of an item: the name, then the separator and the value when
    // the value is not empty.
    std::u16string Strings(std::int32_t Index) const { return GetTextString(Index); }
    // Not allowed on a sorted list. A blank text changes nothing; "k=v" sets
    // name and value; "k" sets the name only.
    void SetStrings(std::int32_t Index, const std::u16string& Value) {
        SetTextString(Index, Value);
    }
    std::u16string operator[](std::int32_t Index) const { return GetTextString(Index); }
    std::u16string Names(std::int32_t Index) const { return GetName(Index); }
    void SetName(std::int32_t Index, const std::u16string& AName);
    std::u16string Values(const std::u16string& Name) const { return GetValue(Name); }
    std::u16string ValueFromIndex(std::int32_t Index) const { return GetValueFromIndex(Index); }
    std::int32_t Count() const { return FCount; }
    std::int32_t Capacity() const { return FCapacity; }
    void SetCapacity(std::int32_t NewCapacity);
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    char16_t NameValueSeparator() const { return FNameValueSeparator; }
    void SetNameValueSeparator(char16_t Value) { FNameValueSeparator = Value; }
    std::u16string Text() const { return GetText(); }
    // The storage itself: its size is the capacity, the first Count() entries
    // are the items and the rest hold empty names and values.
    const TNameValueArray& List() const { return FList; }

private:
    std::u16string GetTextString(std::int32_t Index) const;
    void SetTextString(std::int32_t Index, const std::u16string& Value);
    std::u16string GetName(std::int32_t Index) const;
    std::u16string GetValue(const std::u16string& Name) const;
    std::u16string GetValueFromIndex(std::int32_t Index) const;
    std::u16string GetText() const;
    std::u16string JoinItems(const std::u16string& ADelimiter, bool AQuote) const;
    void CheckIndex(std::int32_t Index) const;
    void ReserveFor(std::int32_t Extra);
    // Places an already split pair under the sorted/duplicates rules.
    std::int32_t AddPair(std::u16string AName, std::u16string AValue);
    // Stores a pair at Index, growing the storage when it is full.
    void InsertItem(std::int32_t Index, std::u16string AName, std::u16string AValue);

    TNameValueArray FList;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    char16_t FNameValueSeparator = u'=';
};
