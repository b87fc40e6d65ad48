#include "query/LikeFunction.h"

#include "platform/Intrinsics.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

namespace {

// What a pattern asks, worked out once per statement when it is constant.
struct TLikePattern {
    enum class TForm {
        Exact,    // 'text'
        Prefix,   // 'text%'
        Suffix,   // '%text'
        Contains, // '%text%'
        General,  // anything else: SQLite's matcher
    };
    TForm Form = TForm::General;
    std::string Literal; // of the four simple forms: the text, ASCII lower case
    std::string Pattern; // the pattern up to its first NUL, for the matcher
};

unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

TLikePattern Parse(std::string_view pattern) {
    // SQLite reads the pattern as a C string.
    pattern = pattern.substr(0, pattern.find('\0'));
    TLikePattern parsed;
    parsed.Pattern.assign(pattern);
    std::string_view literal = pattern;
    const bool leading = !literal.empty() && literal.front() == '%';
    if (leading)
        literal.remove_prefix(1);
    const bool trailing = !literal.empty() && literal.back() == '%';
    if (trailing)
        literal.remove_suffix(1);
    // Only ASCII text without wildcards matches byte for byte: any other
    // character is compared by SQLite as a code point, where a damaged
    // sequence reads as U+FFFD.
    if (literal.empty())
        return parsed;
    for (const char c : literal)
        if (c == '%' || c == '_' || static_cast<unsigned char>(c) >= 0x80)
            return parsed;
    parsed.Form = leading ? (trailing ? TLikePattern::TForm::Contains : TLikePattern::TForm::Suffix)
                          : (trailing ? TLikePattern::TForm::Prefix : TLikePattern::TForm::Exact);
    parsed.Literal.reserve(literal.size());
    for (const char c : literal)
        parsed.Literal.push_back(static_cast<char>(Fold(static_cast<unsigned char>(c))));
    return parsed;
}

// Whether s[0..m) is the folded ASCII literal, letters compared without
// case. A byte of 0x80 or above never equals one of the literal's.
bool EqualsFolded(const unsigned char* s, const std::string& literal) {
    for (std::size_t k = 0; k < literal.size(); ++k)
        if (Fold(s[k]) != static_cast<unsigned char>(literal[k]))
            return false;
    return true;
}

// The mask that makes a byte equal to the folded literal character c
// whatever its case: 0x20 for a letter, nothing for any other character.
unsigned char CaseMask(unsigned char c) {
    return c >= 'a' && c <= 'z' ? 0x20 : 0;
}

// Whether the folded ASCII literal (two characters or more) stands in
// s[0..n) before its first NUL. Sixteen places at a time are tested for the
// literal's first and last characters both (far fewer candidates than the
// first alone), and for NUL; the last block overlaps the one before. Returns
// false with done unset when the text is too short for a block.
bool ContainsFoldedBlocks(const unsigned char* s, std::size_t n, const std::string& literal, bool& done) {
    done = false;
#if defined(__SSE2__)
    const std::size_t m = literal.size();
    if (n < m + 15)
        return false;
    done = true;
    const auto first = static_cast<unsigned char>(literal[0]);
    const auto last = static_cast<unsigned char>(literal[m - 1]);
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first));
    const __m128i mFirst = _mm_set1_epi8(static_cast<char>(CaseMask(first)));
    const __m128i vLast = _mm_set1_epi8(static_cast<char>(last));
    const __m128i mLast = _mm_set1_epi8(static_cast<char>(CaseMask(last)));
    const __m128i zero = _mm_setzero_si128();
    // Candidates start before stop; places below keepFrom were tested before.
    const std::size_t stop = n - (m - 1);
    auto block = [&](std::size_t at, unsigned keepFrom, bool& ended) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m - 1));
        const unsigned keep = 0xFFFFu & ~((1u << keepFrom) - 1u);
        const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) & keep;
        const __m128i firsts = _mm_cmpeq_epi8(_mm_or_si128(a, mFirst), vFirst);
        const __m128i lasts = _mm_cmpeq_epi8(_mm_or_si128(b, mLast), vLast);
        unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, lasts))) & keep;
        // The text ends at its first NUL: no match starts there or after. A
        // NUL inside a candidate fails the comparison (the literal has none).
        if (nul != 0)
            hit &= (nul & (0u - nul)) - 1u;
        ended = nul != 0;
        for (; hit != 0; hit &= hit - 1)
            if (EqualsFolded(s + at + static_cast<std::size_t>(__builtin_ctz(hit)), literal))
                return true;
        return false;
    };
    bool ended = false;
    std::size_t at = 0;
    for (; at + 16 <= stop; at += 16) {
        if (block(at, 0, ended))
            return true;
        if (ended)
            return false;
    }
    if (at < stop) {
        const std::size_t from = stop - 16;
        return block(from, static_cast<unsigned>(at - from), ended);
    }
    return false;
#else
    static_cast<void>(s);
    static_cast<void>(n);
    static_cast<void>(literal);
    return false;
#endif
}

bool Matches(const TLikePattern& pattern, const unsigned char* s, std::size_t n) {
    const std::string& literal = pattern.Literal;
    const std::size_t m = literal.size();
    switch (pattern.Form) {
    case TLikePattern::TForm::Exact:
        // The text ends at its first NUL; the literal holds none.
        return n >= m && EqualsFolded(s, literal) && (n == m || s[m] == 0);
    case TLikePattern::TForm::Prefix:
        return n >= m && EqualsFolded(s, literal);
    case TLikePattern::TForm::Suffix: {
        if (const void* nul = std::memchr(s, 0, n))
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - s);
        return n >= m && EqualsFolded(s + n - m, literal);
    }
    case TLikePattern::TForm::Contains: {
        if (m >= 2) {
            bool done = false;
            const bool found = ContainsFoldedBlocks(s, n, literal, done);
            if (done)
                return found;
        }
        // Candidates are the literal's first character, a letter in either
        // case; a NUL ends the text.
        const auto first = static_cast<unsigned char>(literal[0]);
        const unsigned char mask = CaseMask(first);
        for (std::size_t at = 0; at + m <= n; ++at) {
            at += kx::FindMaskedOrZero(s + at, n - at, first, mask);
            if (at + m > n || s[at] == 0)
                return false;
            if (EqualsFolded(s + at, literal))
                return true;
        }
        return false;
    }
    case TLikePattern::TForm::General:
        break;
    }
    thread_local std::string text;
    text.assign(reinterpret_cast<const char*>(s), n);
    return sqlite3_strlike(pattern.Pattern.c_str(), text.c_str(), 0) == 0;
}

// like(pattern, text): the arguments in SQLite's order (`text LIKE pattern`).
// NoBlobs where the library was built to match no blob. What concerns the
// pattern alone (its type, its length against the bound, its form) is
// worked out on the first row and kept while the pattern stays the same, so
// that a row costs a few calls into SQLite besides the search.
template <bool NoBlobs>
void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* kept = static_cast<const TLikePattern*>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<TLikePattern> parsed;
    const int type = sqlite3_value_type(argv[1]);
    if (kept == nullptr) {
        if (NoBlobs && sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        const auto* pattern = sqlite3_value_text(argv[0]);
        const int patternBytes = sqlite3_value_bytes(argv[0]);
        if (NoBlobs && type == SQLITE_BLOB) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        if (patternBytes > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
            sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
            return;
        }
        if (pattern == nullptr)
            return; // NULL
        parsed = std::make_unique<TLikePattern>(
            Parse(std::string_view(reinterpret_cast<const char*>(pattern), static_cast<std::size_t>(patternBytes))));
        kept = parsed.get();
    } else if (NoBlobs && type == SQLITE_BLOB) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    if (type == SQLITE_NULL)
        return;
    // A text or a blob is read in place (no terminating NUL needed); a
    // number as its text, as SQLite's like() reads it.
    const unsigned char* text = type == SQLITE_TEXT || type == SQLITE_BLOB
                                    ? static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]))
                                    : sqlite3_value_text(argv[1]);
    const auto textBytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
    static const unsigned char kEmpty[1] = {0};
    if (text == nullptr)
        text = kEmpty; // an empty text or blob
    sqlite3_result_int(ctx, Matches(*kept, text, textBytes) ? 1 : 0);
    // Kept for the next row while the pattern stays the same; SQLite may
    // free it at once, so it is not used after this.
    if (parsed)
        sqlite3_set_auxdata(ctx, 0, parsed.release(), [](void* p) { delete static_cast<TLikePattern*>(p); });
}

} // namespace

int RegisterLikeFunction(sqlite3* db) {
    const bool noBlobs = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    return sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      noBlobs ? LikeFunction<true> : LikeFunction<false>, nullptr, nullptr, nullptr);
}
