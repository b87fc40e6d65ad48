// Texts numbered in order of first appearance: one flat table of numbers
// over one buffer of bytes, so that a log's hundreds of thousands of
// addresses and agents cost no allocation each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TTextIds {
public:
    // The number of text, given the next free number when it is new (added
    // tells which).
    std::uint32_t Intern(std::string_view text, bool* added = nullptr);
    // The number of text, or kNone when it has none.
    std::uint32_t Find(std::string_view text) const;
    std::string_view Text(std::uint32_t id) const {
        return std::string_view(mBytes).substr(mStarts[id], mStarts[id + 1] - mStarts[id]);
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(mStarts.size() - 1); }
    void Reserve(std::size_t texts);

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

private:
    static std::uint64_t Hash(std::string_view text);
    // The slot that holds text, or the empty slot where it goes.
    std::size_t SlotOf(std::string_view text, std::uint64_t hash) const;
    void Grow();

    // Open addressing with linear probing: each slot the upper half of a
    // text's hash and its number plus one (0: empty).
    struct TSlot {
        std::uint32_t Hash = 0;
        std::uint32_t Id = 0;
    };
    std::vector<TSlot> mSlots;
    std::vector<std::uint64_t> mStarts{0}; // text i is mBytes[mStarts[i], mStarts[i + 1])
    std::string mBytes;
};
