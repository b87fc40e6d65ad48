// The one search of ASCII literals in texts with the case of letters
// ignored: LIKE's '%text%' and the findings' lists of names and paths.
//
// Contract:
// - Literals are folded to lower case when the search is made; a text's
//   ASCII letters are compared without case, every other byte as it is
//   (a UTF-8 sequence matches itself only).
// - AnyIn: whether one of the literals stands in the text. An empty text
//   holds nothing; an empty literal stands in every other text.
// - AnyBeforeNul: the same for a text that ends at its first NUL byte (as
//   SQLite reads one); nothing at or after it is read as the text.
// - No read goes outside the text. The SSE2 path (sixteen places at a time,
//   candidates where a literal's first and last characters both stand) and
//   the scalar one (a word scan for the first character) answer alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// c with 'A' to 'Z' made lower case.
inline unsigned char FoldAscii(unsigned char c) {
    return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// Whether s[0..folded.size()) equals folded (lower case) with the case of
// s's letters ignored.
inline bool EqualsFolded(const unsigned char* s, std::string_view folded) {
    for (std::size_t k = 0; k < folded.size(); ++k)
        if (FoldAscii(s[k]) != static_cast<unsigned char>(folded[k]))
            return false;
    return true;
}

class TFoldedSearch {
public:
    TFoldedSearch() = default;
    explicit TFoldedSearch(std::vector<std::string> literals);

    bool AnyIn(std::string_view text) const;
    bool AnyBeforeNul(const unsigned char* text, std::size_t n) const;
    // The literals, folded.
    const std::vector<std::string>& Literals() const { return mLiterals; }

private:
    template <bool StopAtNul>
    bool Any(const unsigned char* text, std::size_t n) const;

    std::vector<std::string> mLiterals;
};

} // namespace kx
