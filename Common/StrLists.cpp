#include "Common/StrLists.h"

#include "platform/TextConv.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

constexpr char16_t kQuote = u'"';
const std::u16string kCrLf = u"\r\n";

// Sign of the comparison of A and B under the lists' rule: the letters a to
// z folded onto A to Z, every other unit compared by its code.
int CompareText(std::u16string_view A, std::u16string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        const char16_t CA = AsciiUpper(A[I]);
        const char16_t CB = AsciiUpper(B[I]);
        if (CA != CB)
            return CA < CB ? -1 : 1;
    }
    if (A.size() == B.size())
        return 0;
    return A.size() < B.size() ? -1 : 1;
}

inline std::size_t ToSize(std::int32_t V) { return static_cast<std::size_t>(V); }

// True when T must be written quoted in a delimited text.
bool NeedsQuoting(const std::u16string& T, const std::u16string& ADelimiter) {
    if (T.find(kQuote) != std::u16string::npos)
        return true;
    return !ADelimiter.empty() && T.find(ADelimiter) != std::u16string::npos;
}

// Appends T to Out, quoted when asked and needed: a double quote, T with its
// double quotes doubled, a double quote.
void AppendItem(std::u16string& Out, const std::u16string& T, const std::u16string& ADelimiter,
                bool AQuote) {
    if (!AQuote || !NeedsQuoting(T, ADelimiter)) {
        Out += T;
        return;
    }
    Out += kQuote;
    for (const char16_t C : T) {
        Out += C;
        if (C == kQuote)
            Out += kQuote;
    }
    Out += kQuote;
}

// Drops the trailing delimiter that the join loops leave behind.
void DropLastDelimiter(std::u16string& Out, const std::u16string& ADelimiter) {
    if (Out.size() >= ADelimiter.size())
        Out.resize(Out.size() - ADelimiter.size());
    else
        Out.clear();
}

// Reads the item that starts at Pos (Pos < Text.size()). A quoted item runs to
// the next double quote not followed by another one, doubled quotes standing
// for one; Pos ends just after that closing quote, or at the end of the text
// when there is none. Any other item runs up to the next delimiter (or the
// end), and Pos ends on that delimiter (or the end).
std::u16string ReadDelimitedItem(const std::u16string& Text, std::size_t& Pos,
                                 char16_t ADelimiter) {
    const std::size_t N = Text.size();
    std::u16string Item;
    if (Text[Pos] == kQuote) {
        ++Pos;
        while (Pos < N) {
            const char16_t C = Text[Pos];
            if (C == kQuote) {
                if (Pos + 1 < N && Text[Pos + 1] == kQuote) {
                    Item += kQuote;
                    Pos += 2;
                    continue;
                }
                ++Pos; // closing quote
                break;
            }
            Item += C;
            ++Pos;
        }
        return Item;
    }
    std::size_t Stop = Text.find(ADelimiter, Pos);
    if (Stop == std::u16string::npos)
        Stop = N;
    Item.assign(Text, Pos, Stop - Pos);
    Pos = Stop;
    return Item;
}

bool IsBlank(const std::u16string& S) {
    return std::all_of(S.begin(), S.end(), [](char16_t C) { return C <= 32; });
}

std::u16string DecimalText(std::int32_t Value) {
    const std::string Digits = std::to_string(Value);
    return std::u16string(Digits.begin(), Digits.end());
}

// The text an item is matched and sorted by: a string itself, a pair's name.
const std::u16string& KeyOf(const std::u16string& S) { return S; }
const std::u16string& KeyOf(const TNameValueItem& Item) { return Item.FName; }

void CheckListIndex(std::int32_t Index, std::int32_t Count) {
    if (Index < 0 || Index >= Count)
        RaiseListErrorFmt(kListIndexOutOfBounds, Index);
}

// Gives the storage NewCapacity slots, releasing its memory when it shrinks,
// or all of it when NewCapacity is 0.
template <typename TItem>
void ResizeStorage(std::vector<TItem>& List, std::int32_t NewCapacity, std::int32_t OldCapacity) {
    if (NewCapacity == 0) {
        std::vector<TItem>().swap(List);
        return;
    }
    const bool Shrinking = NewCapacity < OldCapacity;
    List.resize(ToSize(NewCapacity));
    if (Shrinking)
        List.shrink_to_fit();
}

// Moves the items from Index up to Count one slot up, into the free slot at
// Count, so that Index is free for a new item.
template <typename TItem>
void OpenSlot(std::vector<TItem>& List, std::int32_t Count, std::int32_t Index) {
    const auto Base = List.begin();
    if (Index < Count)
        std::move_backward(Base + Index, Base + Count, Base + Count + 1);
}

// Deletes item Index of Count: the items after it move one slot down, the
// slot this frees at the end is emptied and Count drops by one.
template <typename TItem>
void DeleteItem(std::vector<TItem>& List, std::int32_t& Count, std::int32_t Index) {
    CheckListIndex(Index, Count);
    const auto Base = List.begin();
    std::move(Base + Index + 1, Base + Count, Base + Index);
    --Count;
    List[ToSize(Count)] = TItem();
}

// Whether a sorted list adds an item whose key it already holds: dupIgnore
// drops it, dupError raises, dupAccept adds it.
bool AddsDuplicate(TDuplicates ADuplicates) {
    switch (ADuplicates) {
    case dupIgnore:
        return false;
    case dupError:
        RaiseListErrorFmt(kListNoDuplicates, 0);
    case dupAccept:
        break;
    }
    return true;
}

// Halving search for the key S among the first Count items (meaningful when
// they are sorted). Index receives the position found (the first of equal
// keys unless ADuplicates is dupAccept) or the insertion position.
template <typename TItem>
bool FindKey(const std::vector<TItem>& List, std::int32_t Count, TDuplicates ADuplicates,
             const std::u16string& S, std::int32_t& Index) {
    bool Result = false;
    std::int32_t L = 0;
    std::int32_t H = Count - 1;
    while (L <= H) {
        const std::int32_t I = L + (H - L) / 2;
        const int C = CompareText(KeyOf(List[ToSize(I)]), S);
        if (C < 0) {
            L = I + 1;
        } else {
            H = I - 1;
            if (C == 0) {
                Result = true;
                if (ADuplicates != dupAccept)
                    L = I;
            }
        }
    }
    Index = L;
    return Result;
}

// The position of the key S among the first Count items, or -1: by halving
// search in a sorted list, else the first match from the start.
template <typename TItem>
std::int32_t IndexOfKey(const std::vector<TItem>& List, std::int32_t Count, bool ASorted,
                        TDuplicates ADuplicates, const std::u16string& S) {
    if (ASorted) {
        std::int32_t Index = 0;
        return FindKey(List, Count, ADuplicates, S, Index) ? Index : -1;
    }
    for (std::int32_t I = 0; I < Count; ++I)
        if (CompareText(KeyOf(List[ToSize(I)]), S) == 0)
            return I;
    return -1;
}

// Sorts the items L to R by their keys (quick sort; equal keys keep no
// particular order).
template <typename TItem>
void QuickSortByKey(std::vector<TItem>& List, std::int32_t L, std::int32_t R) {
    std::int32_t I = 0;
    do {
        I = L;
        std::int32_t J = R;
        std::int32_t P = L + (R - L) / 2;
        do {
            while (CompareText(KeyOf(List[ToSize(I)]), KeyOf(List[ToSize(P)])) < 0)
                ++I;
            while (CompareText(KeyOf(List[ToSize(J)]), KeyOf(List[ToSize(P)])) > 0)
                --J;
            if (I <= J) {
                if (I != J)
                    std::swap(List[ToSize(I)], List[ToSize(J)]);
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            QuickSortByKey(List, L, J);
        L = I;
    } while (I < R);
}

template <typename TItem>
void SortByKey(std::vector<TItem>& List, std::int32_t Count) {
    if (Count > 1)
        QuickSortByKey(List, 0, Count - 1);
}

// Sets a list's sorted flag, sorting its items when the flag turns on.
template <typename TItem>
void SetSortedFlag(std::vector<TItem>& List, std::int32_t Count, bool& Sorted, bool Value) {
    if (Value && !Sorted)
        SortByKey(List, Count);
    Sorted = Value;
}

// The texts of items 0 to Count - 1 (TextOf(I) gives item I's), each followed
// by ADelimiter but the last, and quoted when AQuote asks and it needs it.
template <typename TTextOf>
std::u16string JoinTexts(std::int32_t Count, const std::u16string& ADelimiter, bool AQuote,
                         TTextOf TextOf) {
    std::u16string Result;
    for (std::int32_t I = 0; I < Count; ++I) {
        AppendItem(Result, TextOf(I), ADelimiter, AQuote);
        Result += ADelimiter;
    }
    DropLastDelimiter(Result, ADelimiter);
    return Result;
}

// The lines form of joined items: CR LF after each line, none when empty.
std::u16string WithLastLineBreak(std::u16string Joined) {
    if (!Joined.empty())
        Joined += kCrLf;
    return Joined;
}

// Calls OnItem with each item of a delimited text in turn (see
// ReadDelimitedItem); returns whether the text ends with a delimiter.
template <typename TOnItem>
bool ForEachDelimitedItem(const std::u16string& Text, char16_t ADelimiter, TOnItem OnItem) {
    const std::size_t N = Text.size();
    std::size_t Pos = 0;
    while (Pos < N) {
        OnItem(ReadDelimitedItem(Text, Pos, ADelimiter));
        if (Pos < N && Text[Pos] == ADelimiter) {
            ++Pos;
            if (Pos == N)
                return true;
        }
    }
    return false;
}

} // namespace

// ------------------------------------------------------------ unit helpers

void TrimInPlace(std::u16string& S) {
    std::size_t First = 0;
    std::size_t Last = S.size();
    while (First < Last && S[First] <= 32)
        ++First;
    while (Last > First && S[Last - 1] <= 32)
        --Last;
    if (Last < S.size())
        S.erase(Last);
    if (First > 0)
        S.erase(0, First);
}

void RaiseListError(const std::u16string& Msg) { throw EStringListError(Msg); }

void RaiseListErrorFmt(const std::u16string& Msg, std::int32_t Value) {
    std::u16string Text = Msg;
    const std::size_t At = Text.find(u"%d");
    if (At != std::u16string::npos)
        Text.replace(At, 2, DecimalText(Value));
    throw EStringListError(std::move(Text));
}

// -------------------------------------------------------- TKXMinStringList

TKXMinStringList::TKXMinStringList(std::int32_t ACapacity) {
    if (ACapacity > 0)
        SetCapacity(ACapacity);
}

TKXMinStringList::~TKXMinStringList() {
    FCount = 0;
    SetCapacity(0);
}

void TKXMinStringList::CheckIndex(std::int32_t Index) const { CheckListIndex(Index, FCount); }

void TKXMinStringList::SetCapacity(std::int32_t NewCapacity) {
    if (NewCapacity == FCapacity)
        return;
    if (NewCapacity < 0)
        NewCapacity = 0;
    ResizeStorage(FList, NewCapacity, FCapacity);
    FCapacity = NewCapacity;
}

void TKXMinStringList::ReserveFor(std::int32_t Extra) {
    const std::int64_t Need = static_cast<std::int64_t>(FCount) + Extra;
    if (Need > FCapacity)
        SetCapacity(static_cast<std::int32_t>(Need));
}

std::int32_t TKXMinStringList::Add(std::u16string S) {
    std::int32_t Index = FCount;
    if (FSorted && Find(S, Index) && !AddsDuplicate(FDuplicates))
        return Index;
    if (FCount == FCapacity)
        SetCapacity(FCapacity + 4);
    OpenSlot(FList, FCount, Index);
    FList[ToSize(Index)] = std::move(S);
    ++FCount;
    return Index;
}

void TKXMinStringList::Clear() {
    if (FCount > 0) {
        FCount = 0;
        SetCapacity(0);
    }
}

bool TKXMinStringList::Find(const std::u16string& S, std::int32_t& Index) const {
    return FindKey(FList, FCount, FDuplicates, S, Index);
}

std::int32_t TKXMinStringList::IndexOf(const std::u16string& S) const {
    return IndexOfKey(FList, FCount, FSorted, FDuplicates, S);
}

void TKXMinStringList::Sort() { SortByKey(FList, FCount); }

void TKXMinStringList::SetSorted(bool Value) { SetSortedFlag(FList, FCount, FSorted, Value); }

void TKXMinStringList::AddStrings(const TStrings* Strings) {
    if (Strings == nullptr)
        return;
    const std::int32_t N = Strings->Count();
    ReserveFor(N);
    for (std::int32_t I = 0; I < N; ++I)
        Add(Strings->Strings(I));
}

void TKXMinStringList::AddStrings(const TKXMinStringList* Strings) {
    if (Strings == nullptr)
        return;
    // The count is taken once, so a list may add its own items.
    const std::int32_t N = Strings->FCount;
    ReserveFor(N);
    for (std::int32_t I = 0; I < N; ++I)
        Add(Strings->FList[ToSize(I)]); // copied before Add may move the storage
}

std::u16string TKXMinStringList::Get(std::int32_t Index) const {
    CheckIndex(Index);
    return FList[ToSize(Index)];
}

void TKXMinStringList::Put(std::int32_t Index, const std::u16string& Value) {
    CheckIndex(Index);
    FList[ToSize(Index)] = Value;
}

void TKXMinStringList::Delete(std::int32_t Index) { DeleteItem(FList, FCount, Index); }

bool TKXMinStringList::Remove(const std::u16string& S) {
    const std::int32_t I = IndexOf(S);
    if (I >= 0)
        DeleteItem(FList, FCount, I);
    return I >= 0;
}

void TKXMinStringList::Assign(const TObject* Source) {
    const auto* Other = dynamic_cast<const TKXMinStringList*>(Source);
    // Assigning a list to itself keeps it as it is.
    if (Other == nullptr || Other == this)
        return;
    Clear();
    FSorted = Other->FSorted;
    FDuplicates = Other->FDuplicates;
    AddStrings(Other);
}

bool TKXMinStringList::Contains(const std::u16string& S) const { return IndexOf(S) >= 0; }

std::u16string TKXMinStringList::JoinItems(const std::u16string& ADelimiter, bool AQuote) const {
    // A lone empty item is written as a quoted empty text.
    if (AQuote && FCount == 1 && FList[0].empty())
        return u"\"\"";
    return JoinTexts(FCount, ADelimiter, AQuote,
                     [this](std::int32_t I) -> const std::u16string& { return FList[ToSize(I)]; });
}

std::u16string TKXMinStringList::GetText() const { return WithLastLineBreak(JoinItems(kCrLf, false)); }

std::u16string TKXMinStringList::GetDelimitedText(const std::u16string& ADelimiter) const {
    return JoinItems(ADelimiter, true);
}

void TKXMinStringList::SetDelimitedText(const std::u16string& ADelimitedText,
                                        char16_t ADelimiter) {
    Clear();
    const bool EndsWithDelimiter =
        ForEachDelimitedItem(ADelimitedText, ADelimiter, [this](std::u16string Item) {
            if (!IsBlank(Item))
                Add(std::move(Item));
        });
    // A delimiter at the very end stands before one more, empty, item.
    if (EndsWithDelimiter)
        Add(std::u16string());
}

// -------------------------------------------------------- TKXNameValueList

TKXNameValueList::TKXNameValueList() = default;

TKXNameValueList::~TKXNameValueList() {
    FCount = 0;
    TNameValueArray().swap(FList);
    FCapacity = 0;
}

void TKXNameValueList::CheckIndex(std::int32_t Index) const { CheckListIndex(Index, FCount); }

void TKXNameValueList::SetCapacity(std::int32_t NewCapacity) {
    if (NewCapacity < FCount)
        RaiseListErrorFmt(kListCapacityOutOfBounds, NewCapacity);
    if (NewCapacity == FCapacity)
        return;
    ResizeStorage(FList, NewCapacity, FCapacity);
    FCapacity = NewCapacity;
}

void TKXNameValueList::ReserveFor(std::int32_t Extra) {
    const std::int64_t Need = static_cast<std::int64_t>(FCount) + Extra;
    if (Need > FCapacity)
        SetCapacity(static_cast<std::int32_t>(Need));
}

void TKXNameValueList::InsertItem(std::int32_t Index, std::u16string AName,
                                  std::u16string AValue) {
    if (FCount == FCapacity)
        SetCapacity(FCount < 8 ? FCapacity + 2 : FCapacity + 4);
    OpenSlot(FList, FCount, Index);
    TNameValueItem& Item = FList[ToSize(Index)];
    Item.FName = std::move(AName);
    Item.FValue = std::move(AValue);
    ++FCount;
}

std::int32_t TKXNameValueList::AddPair(std::u16string AName, std::u16string AValue) {
    std::int32_t Index = FCount;
    if (FSorted && FindName(AName, Index) && !AddsDuplicate(FDuplicates))
        return Index;
    InsertItem(Index, std::move(AName), std::move(AValue));
    return Index;
}

std::int32_t TKXNameValueList::Add(const std::u16string& AName, const std::u16string& AValue) {
    if (AValue.empty()) {
        const std::size_t At = AName.find(FNameValueSeparator);
        if (At != std::u16string::npos)
            return AddPair(AName.substr(0, At), AName.substr(At + 1));
    }
    return AddPair(AName, AValue);
}

void TKXNameValueList::Clear() {
    if (FCount > 0) {
        FCount = 0;
        SetCapacity(0);
    }
}

void TKXNameValueList::Clear(bool /*aResetCapacity*/) {
    Clear();
}

bool TKXNameValueList::FindName(const std::u16string& AName, std::int32_t& Index) const {
    return FindKey(FList, FCount, FDuplicates, AName, Index);
}

std::int32_t TKXNameValueList::IndexOfName(const std::u16string& AName) const {
    return IndexOfKey(FList, FCount, FSorted, FDuplicates, AName);
}

void TKXNameValueList::Sort() { SortByKey(FList, FCount); }

void TKXNameValueList::SetSorted(bool Value) { SetSortedFlag(FList, FCount, FSorted, Value); }

void TKXNameValueList::Delete(std::int32_t Index) { DeleteItem(FList, FCount, Index); }

bool TKXNameValueList::Remove(const std::u16string& AName) {
    const std::int32_t I = IndexOfName(AName);
    if (I >= 0)
        DeleteItem(FList, FCount, I);
    return I >= 0;
}

void TKXNameValueList::Assign(const TObject* Source) {
    const auto* Other = dynamic_cast<const TKXNameValueList*>(Source);
    // Assigning a list to itself keeps it as it is.
    if (Other == nullptr || Other == this)
        return;
    Clear();
    FSorted = Other->FSorted;
    FDuplicates = Other->FDuplicates;
    FNameValueSeparator = Other->FNameValueSeparator;
    AddStrings(Other);
}

void TKXNameValueList::AddStrings(const TKXNameValueList* ASource) {
    if (ASource == nullptr)
        return;
    // The count is taken once, so a list may add its own items.
    const std::int32_t N = ASource->FCount;
    ReserveFor(N);
    for (std::int32_t I = 0; I < N; ++I) {
        const TNameValueItem& Item = ASource->FList[ToSize(I)];
        AddPair(Item.FName, Item.FValue); // copied before the storage may move
    }
}

void TKXNameValueList::AddStrings(const TStrings* ASource) {
    if (ASource == nullptr)
        return;
    const std::int32_t N = ASource->Count();
    ReserveFor(N);
    for (std::int32_t I = 0; I < N; ++I)
        Add(ASource->Strings(I), std::u16string());
}

bool TKXNameValueList::ContainsName(const std::u16string& AName) const {
    return IndexOfName(AName) >= 0;
}

std::u16string TKXNameValueList::GetTextString(std::int32_t Index) const {
    CheckIndex(Index);
    const TNameValueItem& Item = FList[ToSize(Index)];
    if (Item.FValue.empty())
        return Item.FName;
    std::u16string Result;
    Result.reserve(Item.FName.size() + 1 + Item.FValue.size());
    Result += Item.FName;
    Result += FNameValueSeparator;
    Result += Item.FValue;
    return Result;
}

void TKXNameValueList::SetTextString(std::int32_t Index, const std::u16string& Value) {
    if (FSorted)
        RaiseListError(kListSortedOperation);
    CheckIndex(Index);
    if (IsBlank(Value))
        return;
    const std::size_t At = Value.find(FNameValueSeparator);
    if (At != std::u16string::npos) {
        FList[ToSize(Index)].FName = Value.substr(0, At);
        SetValueFromIndex(Index, Value.substr(At + 1));
    } else {
        FList[ToSize(Index)].FName = Value;
    }
}

std::u16string TKXNameValueList::GetName(std::int32_t Index) const {
    CheckIndex(Index);
    return FList[ToSize(Index)].FName;
}

void TKXNameValueList::SetName(std::int32_t Index, const std::u16string& AName) {
    CheckIndex(Index);
    FList[ToSize(Index)].FName = AName;
}

std::u16string TKXNameValueList::GetValueFromIndex(std::int32_t Index) const {
    CheckIndex(Index);
    return FList[ToSize(Index)].FValue;
}

void TKXNameValueList::SetValueFromIndex(std::int32_t Index, const std::u16string& AValue) {
    CheckIndex(Index);
    FList[ToSize(Index)].FValue = AValue;
}

std::u16string TKXNameValueList::GetValue(const std::u16string& Name) const {
    const std::int32_t I = IndexOfName(Name);
    return I >= 0 ? FList[ToSize(I)].FValue : std::u16string();
}

void TKXNameValueList::SetValue(const std::u16string& Name, const std::u16string& Value) {
    std::int32_t Index = FCount;
    if (FSorted) {
        if (FindName(Name, Index)) {
            FList[ToSize(Index)].FValue = Value;
            return;
        }
    } else {
        const std::int32_t I = IndexOfName(Name);
        if (I >= 0) {
            FList[ToSize(I)].FValue = Value;
            return;
        }
    }
    InsertItem(Index, Name, Value);
}

std::u16string TKXNameValueList::JoinItems(const std::u16string& ADelimiter, bool AQuote) const {
    // An item's text is its name, the separator and its value; an item
    // without a name is written as an empty text.
    std::u16string T;
    return JoinTexts(FCount, ADelimiter, AQuote, [this, &T](std::int32_t I) -> const std::u16string& {
        const TNameValueItem& Item = FList[ToSize(I)];
        T.clear();
        if (!Item.FName.empty()) {
            T += Item.FName;
            T += FNameValueSeparator;
            T += Item.FValue;
        }
        return T;
    });
}

std::u16string TKXNameValueList::GetText() const { return WithLastLineBreak(JoinItems(kCrLf, false)); }

std::u16string TKXNameValueList::GetDelimitedText(const std::u16string& ADelimiter) const {
    return JoinItems(ADelimiter, true);
}

void TKXNameValueList::SetDelimitedText(const std::u16string& ADelimitedText,
                                        char16_t ADelimiter) {
    Clear();
    ForEachDelimitedItem(ADelimitedText, ADelimiter, [this](const std::u16string& Item) {
        const std::size_t At = Item.find(FNameValueSeparator);
        if (At != std::u16string::npos) {
            std::u16string Name = Item.substr(0, At);
            TrimInPlace(Name);
            if (!Name.empty()) {
                std::u16string Value = Item.substr(At + 1);
                TrimInPlace(Value);
                Add(Name, Value);
            }
        } else if (!IsBlank(Item)) {
            Add(Item, std::u16string());
        }
    });
}
