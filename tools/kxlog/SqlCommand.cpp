#include "tools/kxlog/SqlCommand.h"

#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/Output.h"
#include "tools/kxlog/PartFile.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "query/SqliteExport.h"
#include "session_log/Loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

// Loads the file or the set of files as the other commands do; false (after
// the message) when the load failed. options: the load's (see TLoadOptions).
bool Load(const std::vector<std::u16string>& paths, TSessions& sessions, std::FILE* err,
          const TLoadOptions& options, bool keepGoing) {
    return kxlog::LoadWithMessages(paths, sessions, err, options, keepGoing).has_value();
}

// ------------------------------------------------------------ value texts

// A real in the shortest form that reads back as the same double, always
// with a fraction or an exponent so that it reads as a real.
void AppendReal(std::string& out, double value) {
    if (std::isinf(value)) {
        out += value > 0 ? "Inf" : "-Inf";
        return;
    }
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void AppendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// Decodes the UTF-8 sequence at text[i]; a byte that starts no well-formed
// sequence gives U+FFFD and a length of 1.
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    length = 1;
    if (b0 < 0x80)
        return b0;
    int n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(n) >= text.size())
        return 0xFFFD;
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    length = static_cast<std::size_t>(n) + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    const char* const end = PutUtf8(bytes, cp);
    out.append(bytes, static_cast<std::size_t>(end - bytes));
}

// Columns a character takes in a terminal: 2 for the wide East Asian ranges
// and the pictographs, 0 for combining marks, 1 for the rest.
int CharWidth(char32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F))
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
        (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

// ------------------------------------------------------------ writers

class TResultWriter {
public:
    virtual ~TResultWriter() = default;
    virtual void Begin(const std::vector<std::string>& columns) = 0;
    virtual void Row(const std::vector<TQueryValue>& row) = 0;
    virtual void End() = 0;
    // The query failed after some rows: what is held back is written, and
    // nothing closes the result.
    virtual void Abandon() {}
};

// RFC 4180, as kxlog export writes: a header row, CR LF line ends, a field
// quoted when it holds a comma, a double quote, CR or LF; NULL is the null
// text (empty unless --null gives one), written as a field.
class TCsvWriter : public TResultWriter {
public:
    TCsvWriter(TOutput& out, std::string nullText) : mOut(out), mNull(std::move(nullText)) {}

    void Begin(const std::vector<std::string>& columns) override {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                mOut.Put(',');
            Field(columns[i]);
        }
        mOut.Put("\r\n");
    }
    void Row(const std::vector<TQueryValue>& row) override {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                mOut.Put(',');
            const TQueryValue& v = row[i];
            switch (v.Type) {
            case TQueryType::Null:
                if (!mNull.empty())
                    Field(mNull);
                break;
            case TQueryType::Integer:
                mText.clear();
                AppendInteger(mText, v.Integer);
                mOut.Put(mText);
                break;
            case TQueryType::Real:
                mText.clear();
                AppendReal(mText, v.Real);
                mOut.Put(mText);
                break;
            case TQueryType::Text:
                Field(v.Text);
                break;
            }
        }
        mOut.Put("\r\n");
    }
    void End() override {}

private:
    void Field(std::string_view text) {
        if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
            mOut.Put(text);
            return;
        }
        mOut.Put('"');
        std::size_t start = 0;
        for (std::size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', start)) {
            mOut.Put(text.substr(start, q + 1 - start));
            mOut.Put('"');
            start = q + 1;
        }
        mOut.Put(text.substr(start));
        mOut.Put('"');
    }

    TOutput& mOut;
    std::string mNull;
    std::string mText;
};

// An array of one object per row, keyed by column name; integers, reals,
// texts and nulls as JSON numbers, strings and null. A real that is infinite
// is written as the number 1e999 or -1e999 (which JSON readers take as
// infinity), so that it never reads as a text. A column whose name an
// earlier key took is keyed NAME:2, NAME:3, ... (the first free), so that
// every key of an object is unique.
class TJsonWriter : public TResultWriter {
public:
    explicit TJsonWriter(TOutput& out) : mOut(out) {}

    void Begin(const std::vector<std::string>& columns) override {
        mKeys.clear();
        for (const std::string& key : UniqueKeys(columns)) {
            std::string text;
            AppendString(text, key);
            text.push_back(':');
            mKeys.push_back(std::move(text));
        }
        mOut.Put('[');
    }
    void Row(const std::vector<TQueryValue>& row) override {
        mText.clear();
        mText += mRows == 0 ? "\n{" : ",\n{";
        ++mRows;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                mText.push_back(',');
            mText += mKeys[i];
            const TQueryValue& v = row[i];
            switch (v.Type) {
            case TQueryType::Null:
                mText += "null";
                break;
            case TQueryType::Integer:
                AppendInteger(mText, v.Integer);
                break;
            case TQueryType::Real:
                if (std::isinf(v.Real))
                    mText += v.Real > 0 ? "1e999" : "-1e999";
                else
                    AppendReal(mText, v.Real);
                break;
            case TQueryType::Text:
                AppendString(mText, v.Text);
                break;
            }
        }
        mText.push_back('}');
        mOut.Put(mText);
    }
    void End() override { mOut.Put(mRows == 0 ? "]\n" : "\n]\n"); }

private:
    // Each column's name, or the first of NAME:2, NAME:3, ... that no
    // earlier key took.
    static std::vector<std::string> UniqueKeys(const std::vector<std::string>& columns) {
        std::vector<std::string> keys;
        std::set<std::string> used;
        for (const std::string& c : columns) {
            std::string key = c;
            for (int n = 2; used.count(key) != 0; ++n)
                key = c + ":" + std::to_string(n);
            used.insert(key);
            keys.push_back(std::move(key));
        }
        return keys;
    }

    // A JSON string; bytes that are not UTF-8 become U+FFFD.
    static void AppendString(std::string& out, std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out.push_back('"');
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                out.push_back(static_cast<char>(c));
                ++i;
                continue;
            }
            switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
            }
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                ++i;
                continue;
            }
            std::size_t length = 1;
            const char32_t cp = DecodeUtf8(text, i, length);
            if (cp == 0xFFFD && length == 1)
                AppendUtf8(out, cp);
            else
                out.append(text.data() + i, length);
            i += length;
        }
        out.push_back('"');
    }

    TOutput& mOut;
    std::vector<std::string> mKeys;
    std::string mText;
    std::int64_t mRows = 0;
};

// An aligned table for reading: a header, a rule, the rows, a count. The
// widths come from the first rows (kSampleRows); a longer value further down
// widens its own line only. Numbers stand right-aligned, NULL shows as NULL,
// and control characters as escapes (\n, \r, \t, \xNN) so that every row
// stays on one line.
class TTableWriter : public TResultWriter {
public:
    explicit TTableWriter(TOutput& out) : mOut(out) {}

    void Begin(const std::vector<std::string>& columns) override {
        mHeader.clear();
        for (const std::string& c : columns)
            mHeader.push_back(Cell(c, false));
        mWidths.assign(columns.size(), 0);
        for (std::size_t i = 0; i < columns.size(); ++i)
            mWidths[i] = mHeader[i].Width;
    }
    void Row(const std::vector<TQueryValue>& row) override {
        ++mRows;
        if (!mStarted) {
            std::vector<TCell> cells(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                FillValueCell(cells[i], row[i]);
            for (std::size_t i = 0; i < cells.size() && i < mWidths.size(); ++i)
                mWidths[i] = std::max(mWidths[i], cells[i].Width);
            mPending.push_back(std::move(cells));
            if (mPending.size() >= kSampleRows)
                Start();
            return;
        }
        // Once the widths are set, every row goes through the same cells.
        mCells.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            FillValueCell(mCells[i], row[i]);
        PutLine(mCells);
    }
    void End() override {
        if (!mStarted)
            Start();
        mOut.Put(mRows == 1 ? "(1 row)\n" : "(" + std::to_string(mRows) + " rows)\n");
    }
    void Abandon() override {
        if (!mStarted)
            Start();
    }

private:
    static constexpr std::size_t kSampleRows = 1000;
    struct TCell {
        std::string Text;
        std::size_t Width = 0;
        bool Right = false;
    };

    static TCell Cell(std::string_view text, bool right) {
        TCell cell;
        FillCell(cell, text, right);
        return cell;
    }

    // Printable ASCII stands as it is, one column a byte.
    static bool PlainAscii(std::string_view text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c >= 0x7F)
                return false;
        }
        return true;
    }

    // The cell of text, made in cell (whose text's room is kept).
    static void FillCell(TCell& cell, std::string_view text, bool right) {
        static constexpr char kHex[] = "0123456789abcdef";
        cell.Right = right;
        if (PlainAscii(text)) {
            cell.Text.assign(text);
            cell.Width = text.size();
            return;
        }
        cell.Text.clear();
        cell.Width = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c == 0x7F) {
                const std::size_t before = cell.Text.size();
                cell.Text.push_back('\\');
                if (c == '\n') {
                    cell.Text.push_back('n');
                } else if (c == '\r') {
                    cell.Text.push_back('r');
                } else if (c == '\t') {
                    cell.Text.push_back('t');
                } else {
                    cell.Text.push_back('x');
                    cell.Text.push_back(kHex[c >> 4]);
                    cell.Text.push_back(kHex[c & 0xF]);
                }
                cell.Width += cell.Text.size() - before;
                ++i;
                continue;
            }
            std::size_t length = 1;
            const char32_t cp = DecodeUtf8(text, i, length);
            if (cp == 0xFFFD && length == 1)
                AppendUtf8(cell.Text, cp);
            else
                cell.Text.append(text.data() + i, length);
            cell.Width += static_cast<std::size_t>(CharWidth(cp));
            i += length;
        }
    }

    // The cell of a value: numbers (plain ASCII) right-aligned.
    static void FillValueCell(TCell& cell, const TQueryValue& v) {
        switch (v.Type) {
        case TQueryType::Null:
            FillCell(cell, "NULL", false);
            return;
        case TQueryType::Integer:
        case TQueryType::Real:
            cell.Text.clear();
            if (v.Type == TQueryType::Integer)
                AppendInteger(cell.Text, v.Integer);
            else
                AppendReal(cell.Text, v.Real);
            cell.Width = cell.Text.size();
            cell.Right = true;
            return;
        case TQueryType::Text:
            break;
        }
        FillCell(cell, v.Text, false);
    }

    void Start() {
        mStarted = true;
        PutLine(mHeader, true);
        std::string rule;
        for (std::size_t i = 0; i < mWidths.size(); ++i) {
            if (i > 0)
                rule += "  ";
            rule.append(std::max<std::size_t>(mWidths[i], 1), '-');
        }
        rule.push_back('\n');
        mOut.Put(rule);
        for (const std::vector<TCell>& cells : mPending)
            PutLine(cells);
        mPending.clear();
    }

    void PutLine(const std::vector<TCell>& cells, bool header = false) {
        mLine.clear();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const TCell& cell = cells[i];
            const std::size_t width = i < mWidths.size() ? mWidths[i] : 0;
            const std::size_t pad = width > cell.Width ? width - cell.Width : 0;
            if (i > 0)
                mLine += "  ";
            if (cell.Right && !header)
                mLine.append(pad, ' ');
            mLine += cell.Text;
            if (!(cell.Right && !header))
                mLine.append(pad, ' ');
        }
        while (!mLine.empty() && mLine.back() == ' ')
            mLine.pop_back();
        mLine.push_back('\n');
        mOut.Put(mLine);
    }

    TOutput& mOut;
    std::vector<TCell> mHeader;
    std::vector<std::size_t> mWidths;
    std::vector<std::vector<TCell>> mPending;
    std::vector<TCell> mCells; // a row's, once the widths are set
    std::string mLine;
    std::int64_t mRows = 0;
    bool mStarted = false;
};

enum class TFormat { Table, Csv, Json };

std::unique_ptr<TResultWriter> MakeWriter(TFormat format, TOutput& out, const std::string& nullText) {
    switch (format) {
    case TFormat::Csv:
        return std::make_unique<TCsvWriter>(out, nullText);
    case TFormat::Json:
        return std::make_unique<TJsonWriter>(out);
    case TFormat::Table:
        break;
    }
    return std::make_unique<TTableWriter>(out);
}


// ------------------------------------------------------------ options

// The longest query read from a file or standard input.
constexpr std::size_t kMaxQueryBytes = std::size_t{64} << 20;

// A size: a whole number of bytes, or with K, M, G or T (powers of 1024; an
// optional B or iB after it). False when text is none.
bool ParseSize(std::string_view text, std::int64_t& out) {
    std::uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr == text.data())
        return false;
    std::string_view unit(r.ptr, static_cast<std::size_t>(text.data() + text.size() - r.ptr));
    int shift = 0;
    if (!unit.empty()) {
        switch (unit[0]) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        case 'b': case 'B': shift = 0; break;
        default: return false;
        }
        unit.remove_prefix(1);
        if (shift > 0 && (unit == "B" || unit == "iB" || unit == "b"))
            unit = {};
        if (!unit.empty())
            return false;
    }
    if (value == 0 || value > (std::uint64_t{1} << (62 - shift)))
        return false;
    out = static_cast<std::int64_t>(value << shift);
    return true;
}

// A time in seconds: a positive decimal number.
bool ParseSeconds(const std::string& text, double& out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out) && out > 0;
}

// The whole of a stream, at most kMaxQueryBytes; false with a message when it
// cannot be read or is longer.
bool ReadQuery(std::FILE* in, const std::string& what, std::string& out, std::FILE* err) {
    out.clear();
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        out.append(buffer, n);
        if (out.size() > kMaxQueryBytes) {
            PutMessage(err, "kxlog: the query in " + what + " is longer than 64 MiB");
            return false;
        }
        if (n < sizeof buffer)
            break;
    }
    if (std::ferror(in)) {
        PutMessage(err, "kxlog: cannot read the query from " + what + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// Writes the message of a query stopped by one of its bounds, with the option
// that sets it.
int LimitFailed(std::FILE* err, const EQueryLimit& e) {
    PutMessage(err, std::string("kxlog: ") + e.what() +
                        (e.Kind() == EQueryLimit::TKind::Memory ? " (see --max-memory)" : " (see --timeout)"));
    return kExitFailure;
}

} // namespace

int RunKxLogSql(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel,
                bool keepGoing) {
    return RunKxLogSql(argc, argv, stdin, out, err, releaseModel, keepGoing);
}

int RunKxLogSql(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
                bool releaseModel, bool keepGoing) {
    TFormat format = TFormat::Table;
    bool formatGiven = false;
    const char* queryFile = nullptr;
    const char* nullText = nullptr;
    TQueryLimits limits;
    std::vector<const char*> operands;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool isOption = operands.empty() && a.size() > 1 && a[0] == '-';
        if (!isOption) {
            operands.push_back(argv[i]);
            continue;
        }
        if (a == "--csv" || a == "--json") {
            if (formatGiven)
                return UsageError(err, "'sql' takes one of --csv and --json");
            format = a == "--csv" ? TFormat::Csv : TFormat::Json;
            formatGiven = true;
            continue;
        }
        if (a != "--file" && a != "--null" && a != "--timeout" && a != "--max-memory")
            return UsageError(err, "'sql' has no option '" + std::string(a) + "'");
        if (i + 1 >= argc)
            return UsageError(err, std::string(a) + " needs a value");
        const char* value = argv[++i];
        if (a == "--file") {
            if (queryFile != nullptr)
                return UsageError(err, "'sql' takes --file once");
            queryFile = value;
        } else if (a == "--null") {
            nullText = value;
        } else if (a == "--timeout") {
            if (!ParseSeconds(value, limits.TimeLimitS))
                return UsageError(err, "--timeout takes a number of seconds above 0, not '" + std::string(value) + "'");
        } else if (!ParseSize(value, limits.MaxMemory)) {
            return UsageError(err, "--max-memory takes a size such as 256M or 2G, not '" + std::string(value) + "'");
        } else if (limits.MaxMemory < TQueryLimits::kMinMaxMemory) {
            return UsageError(err, "--max-memory takes at least 1M (" +
                                       std::to_string(TQueryLimits::kMinMaxMemory) + " bytes), not '" +
                                       std::string(value) + "'");
        }
    }
    if (nullText != nullptr && format != TFormat::Csv)
        return UsageError(err, "--null is for --csv");
    if (queryFile != nullptr ? operands.empty() : operands.size() < 2)
        return UsageError(err, queryFile != nullptr ? "'sql --file QUERY.sql' takes a FILE"
                                                    : "'sql' takes a FILE and a QUERY (or - to read it from standard input)");
    // The files, then the query unless --file gave it.
    const std::vector<const char*> files(operands.begin(),
                                         queryFile != nullptr ? operands.end() : operands.end() - 1);

    std::string sql;
    if (queryFile != nullptr) {
        std::FILE* file = std::fopen(queryFile, "rb");
        if (file == nullptr) {
            PutMessage(err, std::string("kxlog: cannot open the query file \"") + queryFile + "\": " +
                                std::strerror(errno));
            return kExitFailure;
        }
        const bool read = ReadQuery(file, std::string("\"") + queryFile + "\"", sql, err);
        std::fclose(file);
        if (!read)
            return kExitFailure;
    } else if (std::string_view(operands.back()) == "-") {
        if (!ReadQuery(in, "standard input", sql, err))
            return kExitFailure;
    } else {
        sql = operands.back();
    }

    // The query is checked before the file is read, so that a mistyped one
    // fails at once however large the file. Its plan tells whether it reads
    // texts of the records: when it does not, the file is read without
    // mapping its pages, which no read then needs.
    bool readsTexts = true;
    try {
        TSessions empty;
        TLogQuery check(empty);
        static_cast<void>(check.Prepare(sql));
        readsTexts = check.ReadsRecordTexts();
    } catch (const EQueryError&) {
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }

    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(files, paths, err))
        return kExitUsage;
    kxlog::TModel model;
    model.Release = releaseModel;
    // No table or function reads the count of expired sessions.
    TLoadOptions loadOptions;
    loadOptions.CountExpired = false;
    loadOptions.MapWhileLoading = readsTexts;
    if (!Load(paths, *model.Sessions, err, loadOptions, keepGoing))
        return kExitFailure;

    TOutput output(out);
    std::unique_ptr<TResultWriter> writer;
    std::int64_t rows = 0;
    // After a failure, says that the rows written so far are not the whole result.
    auto partial = [&] {
        if (writer == nullptr || rows == 0)
            return;
        try {
            writer->Abandon();
            output.Flush();
        } catch (const EOutputError&) {
            return;
        }
        PutMessage(err, "kxlog: the output is incomplete: the query failed after " + std::to_string(rows) +
                            (rows == 1 ? " row" : " rows"));
    };
    try {
        // Left to the process's end with the registry (see TModel): its
        // memory then goes at once with the rest.
        auto owned = std::make_unique<TLogQuery>(*model.Sessions, limits);
        struct TLeave {
            std::unique_ptr<TLogQuery>& Query;
            bool Release;
            ~TLeave() {
                if (!Release)
                    static_cast<void>(Query.release());
            }
        } leave{owned, releaseModel};
        TLogQuery& query = *owned;
        TQueryStatement statement = query.Prepare(sql);
        if (statement.ColumnCount() == 0) {
            // A statement without a result (BEGIN, an empty transaction)
            // prints nothing, or an empty array.
            while (statement.Step()) {
            }
            if (format == TFormat::Json)
                output.Put("[]\n");
        } else {
            writer = MakeWriter(format, output, nullText != nullptr ? nullText : "");
            writer->Begin(statement.ColumnNames());
            std::vector<TQueryValue> row;
            while (statement.Step()) {
                statement.Row(row);
                writer->Row(row);
                ++rows;
            }
            writer->End();
        }
        output.Flush();
    } catch (const EQueryLimit& e) {
        LimitFailed(err, e);
        partial();
        return kExitFailure;
    } catch (const EOutputError&) {
        return CommandFailed(err);
    } catch (const Exception&) { // a query error among them
        CommandFailed(err);
        partial();
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        CommandFailed(err);
        partial();
        return kExitFailure;
    }
    return kExitOk;
}

bool IsExportSqliteCommand(int argc, const char* const* argv) {
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--sqlite" || a == "--force")
            return true;
    }
    return false;
}

int RunKxLogExportSqlite(int argc, const char* const* argv, std::FILE*, std::FILE* err, bool releaseModel,
                         bool keepGoing) {
    const char* database = nullptr;
    bool force = false;
    std::vector<const char*> operands;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--force") {
            force = true;
        } else if (a == "--sqlite") {
            if (database != nullptr)
                return UsageError(err, "'export' takes --sqlite once");
            if (i + 1 >= argc)
                return UsageError(err, "--sqlite needs the name of the database file");
            database = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(err, "'export' has no option '" + std::string(a) + "'");
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (database == nullptr)
        return UsageError(err, "--force is for 'export --sqlite OUT.db'");
    if (operands.empty())
        return UsageError(err, "'export --sqlite OUT.db' takes a FILE");
    if (*database == '\0')
        return UsageError(err, "the database file name is empty");

    // Refused before the log is read.
    struct stat st {};
    if (::lstat(database, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            PutMessage(err, std::string("kxlog: \"") + database +
                                "\" is not a regular file; --force replaces only a regular file");
            return kExitFailure;
        }
        if (!force) {
            PutMessage(err, std::string("kxlog: \"") + database + "\" exists already; give --force to replace it");
            return kExitFailure;
        }
    }

    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(operands, paths, err))
        return kExitUsage;
    kxlog::TModel model;
    model.Release = releaseModel;
    if (!Load(paths, *model.Sessions, err, {}, keepGoing))
        return kExitFailure;
    try {
        kxlog::TPartOnSignal guard(SqliteExportPartPath(database));
        ExportSqliteDatabase(*model.Sessions, database, force);
    } catch (const Exception&) { // a query error among them
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
    return kExitOk;
}
