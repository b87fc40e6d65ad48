#include "query/LikeFunction.h"

#include "kit/FoldedSearch.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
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
    kx::TFoldedSearch Search; // of '%text%': the literal
    std::string Pattern; // the pattern up to its first NUL, for the matcher
};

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
        parsed.Literal.push_back(static_cast<char>(kx::FoldAscii(static_cast<unsigned char>(c))));
    if (parsed.Form == TLikePattern::TForm::Contains)
        parsed.Search = kx::TFoldedSearch({parsed.Literal});
    return parsed;
}

bool Matches(const TLikePattern& pattern, const unsigned char* s, std::size_t n) {
    const std::string& literal = pattern.Literal;
    const std::size_t m = literal.size();
    switch (pattern.Form) {
    case TLikePattern::TForm::Exact:
        // The text ends at its first NUL; the literal holds none.
        return n >= m && kx::EqualsFolded(s, literal) && (n == m || s[m] == 0);
    case TLikePattern::TForm::Prefix:
        return n >= m && kx::EqualsFolded(s, literal);
    case TLikePattern::TForm::Suffix: {
        if (const void* nul = std::memchr(s, 0, n))
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - s);
        return n >= m && kx::EqualsFolded(s + n - m, literal);
    }
    case TLikePattern::TForm::Contains:
        return pattern.Search.AnyBeforeNul(s, n);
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
