// LIKE on a query connection answers what SQLite's own like() answers: the
// same statements run on a connection with the log functions and on a plain
// one, and every answer (value, type or error) must be the same.
#include "query/LogFunctions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Owns one in-memory database. Copying is deleted because two owners would close the same handle.
class TConnection {
public:
    // EXPECT is used because gtest's ASSERT macros cannot stand in a constructor. A failed open or
    // registration is reported, and the object is still built.
    explicit TConnection(bool logFunctions) {
        EXPECT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
        if (logFunctions) {
            EXPECT_EQ(RegisterLogFunctions(mDb), SQLITE_OK);
        }
    }
    ~TConnection() { sqlite3_close(mDb); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // The first row of sql, each value written with its type, or the error;
    // texts are bound as texts, "blob:" ones as blobs, "null" as NULL.
    std::string Answer(const std::string& sql, const std::vector<std::string>& values = {}) {
        sqlite3_stmt* stmt = nullptr;
        // A refused statement becomes part of the answer, so two connections that refuse it with
        // the same message count as equal. No statement exists at this point, so there is nothing
        // to finalize.
        if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return "prepare: "s + sqlite3_errmsg(mDb);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1.
            const int at = static_cast<int>(i) + 1;
            const std::string& v = values[i];
            // The word "null" and the prefix "blob:" are reserved by this helper, and a text
            // spelled so cannot be bound as a text. Lengths are passed explicitly, so "a\0b"
            // arrives with all three bytes, and "blob:" alone gives a blob of length zero.
            if (v == "null")
                sqlite3_bind_null(stmt, at);
            else if (v.rfind("blob:", 0) == 0)
                sqlite3_bind_blob(stmt, at, v.data() + 5, static_cast<int>(v.size() - 5), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text(stmt, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        std::string out;
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // The type is read before the text, because sqlite3_column_text may convert the
                // value and leave the type undefined. Two integer results of 1 come out as
                // "1:1|1:1|". A NULL writes its type alone, since its text pointer is null.
                const int type = sqlite3_column_type(stmt, c);
                out += std::to_string(type) + ":";
                if (type != SQLITE_NULL)
                    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                out += "|";
            }
        } else if (rc != SQLITE_DONE) {
            out = "error: "s + sqlite3_errmsg(mDb);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    sqlite3* Db() const { return mDb; }

private:
    sqlite3* mDb = nullptr;
};

// The two sides of the comparison. A setting that changes answers must be made on both, as the
// pattern length test does.
struct TPair {
    TConnection Ours{true};
    TConnection Theirs{false};

    void ExpectSame(const std::string& sql, const std::vector<std::string>& values = {}) {
        const std::string ours = Ours.Answer(sql, values);
        EXPECT_EQ(ours, Theirs.Answer(sql, values)) << sql;
    }
};

std::string Printable(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        // Without the unsigned step a signed 0xC3 would be widened and printed as FFFFFFC3, which
        // the buffer has no room for.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(LikeFunction, AnswersAsSqliteOnChosenCases) {
    TPair pair;
    // The signs @, [, ` and { are the neighbours of the letter ranges. Folding case by flipping
    // bit 0x20 without a range check would make @ equal ` and [ equal {.
    const std::vector<std::string> patterns = {
        "%admin%", "admin", "admin%", "%admin", "%ADMIN%", "Admin", "%a%", "a", "%", "%%", "", "_", "%_%",
        "a_c", "%b_", "%%a%%", "[a]%", "%=%", "% %", "%é%", "é", "%\xC3%", "%\xEF\xBF\xBD%", "%5%", "5",
        "%a\0b%"s, "a\0"s, "\0"s, "%\x7F%", "%@%", "%`%", "%[%", "%{%", "%Z%", "%z%"};
    // The long texts place the word around offset 16: "0123456789abcdefADMIN" has it at 16, the
    // two after it at 15 and 18.
    const std::vector<std::string> texts = {
        "admin", "ADMIN", "/x/admin/y", "xadmi", "adminx", "xadmin", "a", "", "abc", "aXc", "AbC",
        "caf\xC3\xA9", "\xC3\xA9", "\xC3", "\xC0" "A", "\xFF", "a\0admin"s, "admin\0x"s, "\0"s, "x\0"s, "@", "`",
        "[", "{", "Z", "z", "blob:admin", "blob:", "blob:a\0b"s, "null", "admin admin", "a b", "=",
        "/path/with/a/long/text/beyond/sixteen/bytes/admin", "/path/with/a/long/text/beyond/sixteen/bytes/admi",
        "0123456789abcdefADMIN", "0123456789abcdeADMIN", "0123456789abcdefghADMIN"};
    for (const std::string& p : patterns)
        for (const std::string& t : texts) {
            SCOPED_TRACE("pattern '" + Printable(p) + "', text '" + Printable(t) + "'");
            // The operator and the function take their operands in opposite order: text LIKE
            // pattern is like(pattern, text).
            pair.ExpectSame("SELECT ?1 LIKE ?2, like(?2, ?1)", {t, p});
        }
    // Numbers, NULLs, literals and the other forms SQLite keeps.
    for (const char* sql : {"SELECT 5 LIKE '5'", "SELECT 15 LIKE '%5'", "SELECT 1.5 LIKE '1.%'",
                            "SELECT NULL LIKE 'a'", "SELECT 'a' LIKE NULL", "SELECT 'A' LIKE 5",
                            "SELECT 'a_c' LIKE 'a\\_c' ESCAPE '\\'", "SELECT 'abc' LIKE 'a%' ESCAPE 'x'",
                            "SELECT 'abc' NOT LIKE '%b%'", "SELECT x'61' LIKE 'a'",
                            "SELECT typeof(x), x LIKE '%b%', typeof(x), x FROM (SELECT 'abc' AS x)"})
        pair.ExpectSame(sql);
}

TEST(LikeFunction, AnswersAsSqliteOnEveryRowUnderOnePattern) {
    // One pattern over rows of every kind, in either order: what is worked
    // out on the first row must hold for the rows after it.
    TPair pair;
    const std::string rows = "(VALUES ('admin'), (NULL), (x'61646d696e'), (5), ('xADMINx'), (''), ('a5'), (1.5))";
    // The coalesce keeps a NULL answer visible, as group_concat would drop it and hide which row
    // it belonged to. The descending order starts with the blob and ends with the NULL, so a
    // different type meets the pattern first.
    for (const char* pattern : {"'%admin%'", "'admin'", "'%5'", "'%'", "'5'", "x'25'", "NULL", "'%a_%'"})
        for (const char* order : {"", " ORDER BY 1 DESC"}) {
            const std::string sql = std::string("SELECT group_concat(coalesce(x LIKE ") + pattern +
                                    ", 'null'), ',') FROM (SELECT column1 AS x FROM " + rows + order + ")";
            pair.ExpectSame(sql);
        }
}

TEST(LikeFunction, AnswersAsSqliteOnEveryPlaceOfAHit) {
    // The literal at every place of texts of every length up to 48, in either
    // case, with a NUL before or after it, or only its first and last
    // characters in their places: the word and block edges of the search.
    TPair pair;
    for (std::size_t length = 0; length <= 48; ++length)
        for (std::size_t at = 0; at <= length; ++at)
            for (const std::string& piece : {"Ab"s, "ab"s, "\0"s, "a"s, "aBc"s, "axc"s, "a\0c"s, "ab\0"s}) {
                std::string text(length, 'x');
                // The piece is clipped so that the length stays fixed: with length 5 and place 4,
                // "aBc" leaves "xxxxa". At place 5 nothing is replaced.
                text.replace(at, std::min(piece.size(), length - at), piece.substr(0, length - at));
                for (const char* pattern : {"%ab%", "ab%", "%ab", "ab", "%abc%", "%a%"}) {
                    SCOPED_TRACE("pattern '" + std::string(pattern) + "', text '" + Printable(text) + "'");
                    pair.ExpectSame("SELECT ?1 LIKE ?2", {text, pattern});
                }
            }
}

TEST(LikeFunction, AnswersAsSqliteOnRandomPairs) {
    TPair pair;
    // A fixed seed gives the same pairs on each run. The numbers are reduced by modulo because the
    // standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 random(20261217);
    // Pieces are joined without regard to characters, so a lone \xC3 may meet \x80 and form a
    // valid pair or stay broken.
    const std::vector<std::string> pieces = {"a", "A", "b", "%", "_", "\0"s, "\xC3\xA9", "\xC3", "\x80", "z", "ab"};
    auto make = [&](std::size_t most) {
        std::string s;
        const std::size_t n = random() % (most + 1);
        for (std::size_t i = 0; i < n; ++i)
            s += pieces[random() % pieces.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string pattern = make(6);
        const std::string text = make(24);
        SCOPED_TRACE("pattern '" + Printable(pattern) + "', text '" + Printable(text) + "'");
        pair.ExpectSame("SELECT ?1 LIKE ?2", {text, pattern});
        // Stops at the first pair that differs, so that one cause does not fill the log with
        // thousands of failures.
        if (HasFailure())
            break;
    }
}

TEST(LikeFunction, KeepsThePatternLengthBound) {
    TPair pair;
    // The limit belongs to a connection, so both get it. "%abcdefghi" has exactly 10 bytes and
    // passes, while one letter more makes 11.
    for (TConnection* c : {&pair.Ours, &pair.Theirs})
        sqlite3_limit(c->Db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
    pair.ExpectSame("SELECT 'abc' LIKE ?1", {"%abcdefghi"});
    pair.ExpectSame("SELECT 'abc' LIKE ?1", {"%abcdefghij"});
    pair.ExpectSame("SELECT NULL LIKE ?1", {"%abcdefghij"});
    // Names the expected error, because the comparisons above would also hold if neither side
    // refused.
    EXPECT_EQ(pair.Ours.Answer("SELECT 'abc' LIKE ?1", {"%abcdefghij"}), "error: LIKE or GLOB pattern too complex");
}

} // namespace
