/*
 * Checks a case-folding search for a list of literals against a slow reference that tries each
 * place in turn. The sweep builds a text from a fill byte, a needle and sometimes a NUL, then asks
 * both searches the same question. One form looks at the whole text, the other stops at the first
 * NUL. Both sides fold through the same function, so the sweep tests the searching and not the
 * fold itself.
 */
#include "kit/FoldedSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The search written plainly: every place, every literal.
bool Naive(std::string_view text, const std::vector<std::string>& literals, bool stopAtNul) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    if (stopAtNul)
        text = text.substr(0, text.find('\0'));
    // Needed for the empty literal, which would otherwise match at place 0 of an empty text; here
    // it matches non-empty texts only.
    if (text.empty())
        return false;
    for (const std::string& literal : literals) {
        // Written as a sum because text.size() - literal.size() would wrap round for a literal
        // longer than the text.
        for (std::size_t at = 0; at + literal.size() <= text.size(); ++at) {
            bool equal = true;
            for (std::size_t k = 0; k < literal.size() && equal; ++k)
                equal = kx::FoldAscii(static_cast<unsigned char>(text[at + k])) ==
                        kx::FoldAscii(static_cast<unsigned char>(literal[k]));
            if (equal)
                return true;
        }
    }
    return false;
}

TEST(KitFoldedSearch, AgreesWithThePlainSearchAtEveryPlaceAndLength) {
    const std::vector<std::vector<std::string>> lists = {
        {"login"}, {"L"}, {"sessionid", "JSESSIONID", "sid"}, {"a%b"}, {"/Auth/", "signin"}, {""}, {"[z"}};
    // '{' is '[' with bit 0x20 set, so "{z" exposes a search that folds by setting that bit on
    // non-letters too.
    const std::vector<std::string> needles = {"LOGIN", "l", "SessionId", "sid", "a%B", "/auth/", "SIGNIN", "[Z",
                                              "@", "{z", "ZZ"};
    for (const std::vector<std::string>& literals : lists) {
        const kx::TFoldedSearch search(literals);
        for (std::size_t n = 0; n <= 48; ++n)
            for (std::size_t at = 0; at <= n; ++at)
                for (const std::string& needle : needles) {
                    for (const char fill : {'.', 'X', '\xc3'}) {
                        std::string text(n, fill);
                        // The replaced count is clipped at the end, so a needle placed late
                        // lengthens the text: n = 48, at = 48 and "LOGIN" give 53 bytes.
                        text.replace(std::min(at, n), needle.size(), needle);
                        for (const bool nul : {false, true}) {
                            std::string t = text;
                            // The NUL lands just before the needle, hiding it from AnyBeforeNul
                            // while AnyIn must still find it.
                            if (nul && at > 0)
                                t[at - 1] = '\0';
                            const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
                            ASSERT_EQ(search.AnyIn(t), Naive(t, literals, false))
                                << literals[0] << " in " << t.size() << " at " << at;
                            ASSERT_EQ(search.AnyBeforeNul(bytes, t.size()), Naive(t, literals, true))
                                << literals[0] << " in " << t.size() << " at " << at;
                        }
                    }
                }
    }
}

TEST(KitFoldedSearch, BytesAboveAsciiNeverMatchALetter) {
    const kx::TFoldedSearch search({"e"});
    EXPECT_FALSE(search.AnyIn("\xc3\xa9\xc3\x89"));
    EXPECT_TRUE(search.AnyIn("caf\xc3\xa9 E"));
}

} // namespace
