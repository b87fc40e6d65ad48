// The generic string lists: TStrings (abstract ordered strings with optional
// attached objects) and TStringList (the stored implementation).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Root of the classes whose objects a list may hold.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

// What a sorted list does with a string equal to one it holds.
enum TDuplicates : std::uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TStrings : public TObject {
public:
    virtual std::int32_t Count() const = 0;
    // A list without a capacity of its own reports its count and ignores the setting.
    virtual std::int32_t Capacity() const { return Count(); }
    virtual void SetCapacity(std::int32_t) {}

    std::int32_t Add(const std::u16string& s) { return AddObject(s, nullptr); }
    virtual std::int32_t AddObject(const std::u16string& s, TObject* object) = 0;
    virtual const std::u16string& Strings(std::int32_t index) const = 0;
    virtual void SetStrings(std::int32_t index, const std::u16string& s) = 0;
    virtual TObject* Objects(std::int32_t index) const = 0;
    virtual void Delete(std::int32_t index) = 0;
    virtual void Clear() = 0;
    virtual std::int32_t IndexOf(std::u16string_view s) const;

    // Every entry followed by CR LF, the last one too; empty for no entries.
    std::u16string Text() const;

    // A nesting bracket during which the list defers its change notifications.
    void BeginUpdate();
    void EndUpdate();
    std::int32_t UpdateCount() const { return mUpdateCount; }

protected:
    // Called when the bracket opens (true) and closes (false).
    virtual void SetUpdateState(bool) {}
    // Comparison of two entry texts used by IndexOf and sorting.
    virtual int CompareStrings(std::u16string_view s1, std::u16string_view s2) const;

private:
    std::int32_t mUpdateCount = 0;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() override;

    std::int32_t Count() const override { return static_cast<std::int32_t>(mItems.size()); }
    std::int32_t Capacity() const override { return static_cast<std::int32_t>(mItems.capacity()); }
    void SetCapacity(std::int32_t capacity) override;

    using TStrings::Add;
    std::int32_t AddObject(const std::u16string& s, TObject* object) override;
    void Insert(std::int32_t index, const std::u16string& s, TObject* object = nullptr);
    const std::u16string& Strings(std::int32_t index) const override;
    void SetStrings(std::int32_t index, const std::u16string& s) override;
    TObject* Objects(std::int32_t index) const override;
    void Delete(std::int32_t index) override;
    void Clear() override;
    std::int32_t IndexOf(std::u16string_view s) const override;
    // Halving search of a sorted list: true when found; index is where s is
    // or would be inserted.
    bool Find(std::u16string_view s, std::int32_t& index) const;

    bool CaseSensitive() const { return mCaseSensitive; }
    void SetCaseSensitive(bool value);
    bool Sorted() const { return mSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return mDuplicates; }
    void SetDuplicates(TDuplicates value) { mDuplicates = value; }
    // When true the list frees the objects of entries it deletes or clears.
    bool OwnsObjects() const { return mOwnsObjects; }
    void SetOwnsObjects(bool value) { mOwnsObjects = value; }

protected:
    int CompareStrings(std::u16string_view s1, std::u16string_view s2) const override;
    // Every insertion goes through here.
    virtual void InsertItem(std::int32_t index, const std::u16string& s, TObject* object);
    void CheckIndex(std::int32_t index) const;
    // The text at a position known to be valid.
    const std::u16string& TextAt(std::int32_t index) const noexcept {
        return mItems[static_cast<std::size_t>(index)].text;
    }
    // Called after the entries changed places (sorting).
    virtual void Reordered() {}

private:
    void Sort();

    struct Item {
        std::u16string text;
        TObject* object;
    };
    std::vector<Item> mItems;
    bool mCaseSensitive = false;
    bool mSorted = false;
    bool mOwnsObjects = false;
    TDuplicates mDuplicates = dupIgnore;
};

// Raises EStringListError with "%d" in msg replaced by value.
[[noreturn]] void RaiseStringListError(const char* msg, std::int32_t value);
