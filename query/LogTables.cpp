#include "query/LogTables.h"

#include "platform/DateTime.h"
#include "platform/TextConv.h"
#include "query/SessionColumns.h"
#include "session_log/SessionView.h"
#include "session_log/Sessions.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

// ------------------------------------------------------------ time texts

inline void Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// ------------------------------------------------------------ helpers

// Every CR LF pair, scanned from the left, replaced by "; " (the grid's
// form of the field lists); CR and LF are ASCII, so bytes do for UTF-8.
void ReplaceCrLfUtf8(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            break;
        }
        out.append(text.data() + i, cr - i);
        if (cr + 1 < text.size() && text[cr + 1] == '\n') {
            out.append("; ", 2);
            i = cr + 2;
        } else {
            out.push_back('\r');
            i = cr + 1;
        }
    }
}

void ResultText(sqlite3_context* ctx, std::string_view text) {
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void ResultTime(sqlite3_context* ctx, double stamp) {
    char buffer[kQueryTimeLength];
    if (FormatQueryTime(stamp, buffer))
        sqlite3_result_text(ctx, buffer, kQueryTimeLength, SQLITE_TRANSIENT);
    else
        sqlite3_result_null(ctx);
}

// A stamp as a REAL: SQLite turns not-a-number into NULL by itself.
void ResultStamp(sqlite3_context* ctx, double stamp) {
    sqlite3_result_double(ctx, stamp);
}

// The grid's Event text of each kind, in UTF-8.
const std::string& KindText(TSessionEventKind kind) {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> t;
        for (int k = 0; k < 256; ++k)
            t[static_cast<std::size_t>(k)] = Utf16ToUtf8(EventKindText(static_cast<TSessionEventKind>(k)));
        return t;
    }();
    return texts[kind];
}

// Runs a callback body, turning an exception into an SQLite error: the
// exception is kept for the caller, its text becomes the table's message.
template <typename Body>
int Guarded(TLogTablesContext* context, sqlite3_vtab* vtab, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& e) {
        context->Pending = std::current_exception();
        if (vtab != nullptr) {
            sqlite3_free(vtab->zErrMsg);
            vtab->zErrMsg = sqlite3_mprintf("%s", e.what());
        }
        return SQLITE_ERROR;
    } catch (...) {
        context->Pending = std::current_exception();
        return SQLITE_ERROR;
    }
}

struct TTable : sqlite3_vtab {
    TLogTablesContext* Context = nullptr;
};

TTable* NewTable(sqlite3* db, void* aux, sqlite3_vtab** out, const char* schema) {
    const int rc = sqlite3_declare_vtab(db, schema);
    if (rc != SQLITE_OK)
        return nullptr;
    auto* table = new (std::nothrow) TTable();
    if (table == nullptr)
        return nullptr;
    table->Context = static_cast<TLogTablesContext*>(aux);
    *out = table;
    return table;
}

int Disconnect(sqlite3_vtab* vtab) {
    delete static_cast<TTable*>(vtab);
    return SQLITE_OK;
}

// A constraint's value as a whole-number bound on a 1-based position.
// Returns false when the value tells nothing usable (not a number).
bool NumericValue(sqlite3_value* v, double& out) {
    const int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_INTEGER) {
        out = static_cast<double>(sqlite3_value_int64(v));
        return true;
    }
    if (type == SQLITE_FLOAT) {
        out = sqlite3_value_double(v);
        return !std::isnan(out);
    }
    return false;
}

// Narrows [lo, hi] (1-based positions) by one comparison "position OP v".
// A value that is not a number leaves the range alone: SQLite checks every
// row it gets against the constraint again.
void NarrowRange(int op, sqlite3_value* value, std::int64_t& lo, std::int64_t& hi) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        lo = 1;
        hi = 0; // a comparison with NULL is never true
        return;
    }
    double v = 0.0;
    if (!NumericValue(value, v))
        return;
    constexpr double kBig = 9.0e18;
    if (v > kBig)
        v = kBig;
    if (v < -kBig)
        v = -kBig;
    switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
        if (std::floor(v) != v) {
            lo = 1;
            hi = 0;
        } else {
            lo = std::max(lo, static_cast<std::int64_t>(v));
            hi = std::min(hi, static_cast<std::int64_t>(v));
        }
        break;
    case SQLITE_INDEX_CONSTRAINT_GT:
        lo = std::max(lo, static_cast<std::int64_t>(std::floor(v)) + 1);
        break;
    case SQLITE_INDEX_CONSTRAINT_GE:
        lo = std::max(lo, static_cast<std::int64_t>(std::ceil(v)));
        break;
    case SQLITE_INDEX_CONSTRAINT_LT:
        hi = std::min(hi, static_cast<std::int64_t>(std::ceil(v)) - 1);
        break;
    case SQLITE_INDEX_CONSTRAINT_LE:
        hi = std::min(hi, static_cast<std::int64_t>(std::floor(v)));
        break;
    default:
        break;
    }
}

bool IsRangeOp(int op) {
    return op == SQLITE_INDEX_CONSTRAINT_EQ || op == SQLITE_INDEX_CONSTRAINT_GT ||
           op == SQLITE_INDEX_CONSTRAINT_GE || op == SQLITE_INDEX_CONSTRAINT_LT ||
           op == SQLITE_INDEX_CONSTRAINT_LE;
}

// An id constraint can go through the registry's lookup when it compares
// with the binary collation or NOCASE: the lookup folds 'a' to 'z' as NOCASE
// does, so it finds the one entry that can match; SQLite checks the match.
bool IdLookupUsable(sqlite3_index_info* info, int constraint) {
    const char* collation = sqlite3_vtab_collation(info, constraint);
    return collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0 ||
           sqlite3_stricmp(collation, "NOCASE") == 0;
}

// The registry's entry for an id value, or -1 when there is none.
std::int32_t FindEntry(const TSessions& sessions, sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return -1;
    const unsigned char* text = sqlite3_value_text(value);
    const int length = sqlite3_value_bytes(value);
    if (text == nullptr)
        return -1;
    std::u16string id;
    if (!TryAppendUtf8AsUtf16(id, std::string_view(reinterpret_cast<const char*>(text),
                                                   static_cast<std::size_t>(length))))
        return -1;
    return sessions.IndexOf(id);
}

// ------------------------------------------------------------ sessions

// The table's declaration, from its columns.
const std::string& SessionsSchema() {
    static const std::string schema = [] {
        std::string text = "CREATE TABLE x(";
        for (int column = 0; column < kSessionColumnCount; ++column) {
            if (column > 0)
                text += ", ";
            text += SessionColumnName(column);
            text += ' ';
            text += SessionColumnType(column);
        }
        return text + ")";
    }();
    return schema;
}

// idxNum bits of a sessions plan.
constexpr int kPlanId = 1;    // argv holds an id value first
constexpr int kPlanRange = 2; // idxStr lists range constraints on the position

struct TSessionsCursor : sqlite3_vtab_cursor {
    std::int64_t Row = 0; // 1-based list row
    std::int64_t End = 0; // last row to visit
    // What the current row's summary derives from its events, once asked.
    bool Scanned = false;
    TSessionScan Scan;
    std::int64_t Requests = 0;
    // The texts of its first record (address and browser), once asked.
    bool HaveFirst = false;
    TEventTexts First;
    std::string Text;

    void NewRow() {
        Scanned = false;
        HaveFirst = false;
    }
};

const TSessions& SessionsOf(sqlite3_vtab_cursor* cursor) {
    return *static_cast<TTable*>(cursor->pVtab)->Context->Sessions;
}

int SessionsConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    return Guarded(static_cast<TLogTablesContext*>(aux), nullptr, [&] {
        return NewTable(db, aux, out, SessionsSchema().c_str()) != nullptr ? SQLITE_OK : SQLITE_ERROR;
    });
}

int SessionsBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const TSessions& sessions = *static_cast<TTable*>(vtab)->Context->Sessions;
    const double count = std::max(1.0, static_cast<double>(sessions.Count()));
    int idConstraint = -1;
    std::string ranges; // one letter per range constraint, in argv order
    int argc = 0;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable)
            continue;
        if (c.iColumn == scId && c.op == SQLITE_INDEX_CONSTRAINT_EQ && idConstraint < 0 &&
            IdLookupUsable(info, i))
            idConstraint = i;
    }
    if (idConstraint >= 0)
        info->aConstraintUsage[idConstraint].argvIndex = ++argc;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || !(c.iColumn == scListRow || c.iColumn == -1) || !IsRangeOp(c.op))
            continue;
        info->aConstraintUsage[i].argvIndex = ++argc;
        ranges.push_back(static_cast<char>('0' + c.op)); // the ops are small numbers
    }
    info->idxNum = (idConstraint >= 0 ? kPlanId : 0) | (ranges.empty() ? 0 : kPlanRange);
    if (!ranges.empty()) {
        info->idxStr = sqlite3_mprintf("%s", ranges.c_str());
        if (info->idxStr == nullptr)
            return SQLITE_NOMEM;
        info->needToFreeIdxStr = 1;
    }
    if (idConstraint >= 0) {
        info->estimatedRows = 1;
        info->estimatedCost = 10.0;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (!ranges.empty()) {
        info->estimatedRows = static_cast<sqlite3_int64>(std::max(1.0, count / 4));
        info->estimatedCost = 10.0 + count / 4;
        for (const char op : ranges)
            if (op - '0' == SQLITE_INDEX_CONSTRAINT_EQ) {
                info->estimatedRows = 1;
                info->estimatedCost = 10.0;
                info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            }
    } else {
        info->estimatedRows = static_cast<sqlite3_int64>(count);
        info->estimatedCost = 10.0 + count * 2;
    }
    // The rows come in list order: an ORDER BY on the position is free.
    if (info->nOrderBy == 1 && (info->aOrderBy[0].iColumn == scListRow || info->aOrderBy[0].iColumn == -1) &&
        !info->aOrderBy[0].desc)
        info->orderByConsumed = 1;
    return SQLITE_OK;
}

int SessionsOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) TSessionsCursor();
    if (cursor == nullptr)
        return SQLITE_NOMEM;
    *out = cursor;
    return SQLITE_OK;
}

int SessionsClose(sqlite3_vtab_cursor* cursor) {
    delete static_cast<TSessionsCursor*>(cursor);
    return SQLITE_OK;
}

int SessionsFilter(sqlite3_vtab_cursor* base, int idxNum, const char* idxStr, int, sqlite3_value** argv) {
    auto* cursor = static_cast<TSessionsCursor*>(base);
    TTable* table = static_cast<TTable*>(base->pVtab);
    return Guarded(table->Context, table, [&] {
        const TSessions& sessions = *table->Context->Sessions;
        std::int64_t lo = 1;
        std::int64_t hi = sessions.Count();
        int arg = 0;
        if ((idxNum & kPlanId) != 0) {
            const std::int32_t entry = FindEntry(sessions, argv[arg++]);
            if (entry < 0) {
                hi = 0;
            } else {
                lo = std::max<std::int64_t>(lo, entry + 1);
                hi = std::min<std::int64_t>(hi, entry + 1);
            }
        }
        if ((idxNum & kPlanRange) != 0 && idxStr != nullptr)
            for (const char* op = idxStr; *op != '\0'; ++op)
                NarrowRange(*op - '0', argv[arg++], lo, hi);
        cursor->Row = lo;
        cursor->End = hi;
        cursor->NewRow();
        return SQLITE_OK;
    });
}

int SessionsNext(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<TSessionsCursor*>(base);
    ++cursor->Row;
    cursor->NewRow();
    return SQLITE_OK;
}

int SessionsEof(sqlite3_vtab_cursor* base) {
    const auto* cursor = static_cast<TSessionsCursor*>(base);
    return cursor->Row > cursor->End ? 1 : 0;
}

int SessionsRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = static_cast<TSessionsCursor*>(base)->Row;
    return SQLITE_OK;
}

void ScanIfNeeded(TSessionsCursor& cursor, const TSession& session) {
    if (cursor.Scanned)
        return;
    cursor.Scan = ScanSessionEvents(session);
    std::int64_t requests = 0;
    for (const TSessionEvent e : session.Events()) {
        const TSessionEventKind kind = e.EventId();
        if (kind == sekCreated || kind == sekRequest)
            ++requests;
    }
    cursor.Requests = requests;
    cursor.Scanned = true;
}

// The session's address and browser are those of the record that created
// its entry, its first event: one read gives all three.
const TEventTexts& FirstTexts(TSessionsCursor& cursor, const TSession& session) {
    if (!cursor.HaveFirst) {
        if (session.Events().empty())
            cursor.First = TEventTexts();
        else
            session.Events().front().ReadTexts(cursor.First);
        cursor.HaveFirst = true;
    }
    return cursor.First;
}

void ResultUtf16(sqlite3_context* ctx, std::string& buffer, std::u16string_view text) {
    buffer.clear();
    AppendUtf16AsUtf8(buffer, text);
    ResultText(ctx, buffer);
}

int SessionsColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
    auto* cursor = static_cast<TSessionsCursor*>(base);
    TTable* table = static_cast<TTable*>(base->pVtab);
    return Guarded(table->Context, table, [&] {
        const TSessions& sessions = SessionsOf(base);
        const auto index = static_cast<std::int32_t>(cursor->Row - 1);
        const TSession& session = *sessions.Session(index);
        switch (column) {
        case scId:
            ResultUtf16(ctx, cursor->Text, sessions.Strings(index));
            break;
        case scListRow:
            sqlite3_result_int64(ctx, cursor->Row);
            break;
        case scCreated:
            ResultTime(ctx, session.CreatedAt());
            break;
        case scDestroyed: {
            // Shown only when the summary shows "Destroyed at: " with a date-time.
            const TDateTime destroyed = session.DestroyedAt();
            if (IsDateTimeSet(destroyed))
                ResultTime(ctx, destroyed);
            else
                sqlite3_result_null(ctx);
            break;
        }
        case scLastAccess:
        case scLastStamp:
            ScanIfNeeded(*cursor, session);
            if (!IsDateTimeSet(cursor->Scan.LastAccess))
                sqlite3_result_null(ctx);
            else if (column == scLastAccess)
                ResultTime(ctx, cursor->Scan.LastAccess);
            else
                ResultStamp(ctx, cursor->Scan.LastAccess);
            break;
        case scCreatedStamp:
            ResultStamp(ctx, session.CreatedAt());
            break;
        case scEvents:
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(session.Events().size()));
            break;
        case scRequests:
            ScanIfNeeded(*cursor, session);
            sqlite3_result_int64(ctx, cursor->Requests);
            break;
        case scRemoteAddr:
            ResultText(ctx, FirstTexts(*cursor, session).RemoteAddr);
            break;
        case scBrowser:
            ResultText(ctx, FirstTexts(*cursor, session).BrowserName);
            break;
        case scUserAgent:
            ResultText(ctx, FirstTexts(*cursor, session).BrowserUA);
            break;
        case scNewId:
            ResultUtf16(ctx, cursor->Text, session.NewId());
            break;
        case scState:
            ScanIfNeeded(*cursor, session);
            sqlite3_result_text(ctx, SessionStateText(SessionStateOf(sessions, session, cursor->Scan)), -1,
                                SQLITE_STATIC);
            break;
        case scDurationS: {
            ScanIfNeeded(*cursor, session);
            const std::optional<double> duration = SessionDurationS(session.CreatedAt(), cursor->Scan.LastAccess);
            if (duration)
                sqlite3_result_double(ctx, *duration);
            else
                sqlite3_result_null(ctx);
            break;
        }
        default:
            sqlite3_result_null(ctx);
            break;
        }
        return SQLITE_OK;
    });
}

// ------------------------------------------------------------ events

constexpr const char kEventsSchema[] =
    "CREATE TABLE x(session_id TEXT, row INTEGER, seq INTEGER, time TEXT, stamp REAL, "
    "kind INTEGER, event TEXT, remote_addr TEXT, path TEXT, cookies TEXT, content TEXT)";

enum TEventColumn : int {
    ecSessionId,
    ecRow,
    ecSeq,
    ecTime,
    ecStamp,
    ecKind,
    ecEvent,
    ecRemoteAddr,
    ecPath,
    ecCookies,
    ecContent,
};

constexpr int kPlanSession = 1; // argv holds a session id first
constexpr int kPlanRow = 2;     // idxStr lists range constraints on the row

struct TEventsCursor : sqlite3_vtab_cursor {
    std::int32_t Session = 0;    // entry of the current event
    std::int32_t SessionEnd = 0; // one past the last entry to visit
    std::int64_t Row = 0;        // 1-based row of the current event in its session
    std::int64_t RowLo = 1;      // the rows to visit in every session
    std::int64_t RowHi = std::numeric_limits<std::int64_t>::max();
    const TEventList* Events = nullptr; // of the current session
    bool Eof = true;
    bool HaveId = false;    // IdText holds the current session's id
    bool HaveTexts = false; // Texts holds the current event's texts
    std::string IdText;
    TEventTexts Texts;
    std::string Text;

    // Moves to the first event at or after (Session, Row) within the bounds.
    void Settle(const TSessions& sessions) {
        while (Session < SessionEnd) {
            if (Events == nullptr) {
                Events = &sessions.Session(Session)->Events();
                if (Row < RowLo)
                    Row = RowLo;
            }
            const auto size = static_cast<std::int64_t>(Events->size());
            if (Row <= size && Row <= RowHi) {
                Eof = false;
                return;
            }
            ++Session;
            Events = nullptr;
            HaveId = false;
            Row = RowLo;
        }
        Eof = true;
    }
};

int EventsConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    return NewTable(db, aux, out, kEventsSchema) != nullptr ? SQLITE_OK : SQLITE_ERROR;
}

int EventsBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const TSessions& sessions = *static_cast<TTable*>(vtab)->Context->Sessions;
    const double records = std::max(1.0, static_cast<double>(sessions.RecordsFiled()));
    const double perSession = std::max(1.0, records / std::max(1, sessions.Count()));
    int sessionConstraint = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == ecSessionId && c.op == SQLITE_INDEX_CONSTRAINT_EQ &&
            IdLookupUsable(info, i)) {
            sessionConstraint = i;
            break;
        }
    }
    int argc = 0;
    if (sessionConstraint >= 0)
        info->aConstraintUsage[sessionConstraint].argvIndex = ++argc;
    std::string ranges;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn != ecRow || !IsRangeOp(c.op))
            continue;
        info->aConstraintUsage[i].argvIndex = ++argc;
        ranges.push_back(static_cast<char>('0' + c.op));
    }
    info->idxNum = (sessionConstraint >= 0 ? kPlanSession : 0) | (ranges.empty() ? 0 : kPlanRow);
    if (!ranges.empty()) {
        info->idxStr = sqlite3_mprintf("%s", ranges.c_str());
        if (info->idxStr == nullptr)
            return SQLITE_NOMEM;
        info->needToFreeIdxStr = 1;
    }
    double rows = sessionConstraint >= 0 ? perSession : records;
    if (!ranges.empty())
        rows = std::max(1.0, rows / 4);
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    // A row costs a read of its record when a text is asked for.
    info->estimatedCost = (sessionConstraint >= 0 ? 10.0 : 100.0) + rows * 4;
    return SQLITE_OK;
}

int EventsOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) TEventsCursor();
    if (cursor == nullptr)
        return SQLITE_NOMEM;
    *out = cursor;
    return SQLITE_OK;
}

int EventsClose(sqlite3_vtab_cursor* cursor) {
    delete static_cast<TEventsCursor*>(cursor);
    return SQLITE_OK;
}

int EventsFilter(sqlite3_vtab_cursor* base, int idxNum, const char* idxStr, int, sqlite3_value** argv) {
    auto* cursor = static_cast<TEventsCursor*>(base);
    TTable* table = static_cast<TTable*>(base->pVtab);
    return Guarded(table->Context, table, [&] {
        const TSessions& sessions = *table->Context->Sessions;
        cursor->Session = 0;
        cursor->SessionEnd = sessions.Count();
        cursor->RowLo = 1;
        cursor->RowHi = std::numeric_limits<std::int64_t>::max();
        int arg = 0;
        if ((idxNum & kPlanSession) != 0) {
            const std::int32_t entry = FindEntry(sessions, argv[arg++]);
            cursor->Session = entry < 0 ? 0 : entry;
            cursor->SessionEnd = entry < 0 ? 0 : entry + 1;
        }
        if ((idxNum & kPlanRow) != 0 && idxStr != nullptr)
            for (const char* op = idxStr; *op != '\0'; ++op)
                NarrowRange(*op - '0', argv[arg++], cursor->RowLo, cursor->RowHi);
        cursor->Events = nullptr;
        cursor->HaveId = false;
        cursor->HaveTexts = false;
        cursor->Row = cursor->RowLo;
        cursor->Settle(sessions);
        return SQLITE_OK;
    });
}

int EventsNext(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<TEventsCursor*>(base);
    TTable* table = static_cast<TTable*>(base->pVtab);
    return Guarded(table->Context, table, [&] {
        ++cursor->Row;
        cursor->HaveTexts = false;
        cursor->Settle(*table->Context->Sessions);
        return SQLITE_OK;
    });
}

int EventsEof(sqlite3_vtab_cursor* base) {
    return static_cast<TEventsCursor*>(base)->Eof ? 1 : 0;
}

int EventsRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    const auto* cursor = static_cast<TEventsCursor*>(base);
    *rowid = (*cursor->Events)[static_cast<std::size_t>(cursor->Row - 1)].Seq();
    return SQLITE_OK;
}

int EventsColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
    auto* cursor = static_cast<TEventsCursor*>(base);
    TTable* table = static_cast<TTable*>(base->pVtab);
    return Guarded(table->Context, table, [&] {
        const TSessionEvent event = (*cursor->Events)[static_cast<std::size_t>(cursor->Row - 1)];
        switch (column) {
        case ecSessionId:
            if (!cursor->HaveId) {
                cursor->IdText.clear();
                AppendUtf16AsUtf8(cursor->IdText, table->Context->Sessions->Strings(cursor->Session));
                cursor->HaveId = true;
            }
            ResultText(ctx, cursor->IdText);
            return SQLITE_OK;
        case ecRow:
            sqlite3_result_int64(ctx, cursor->Row);
            return SQLITE_OK;
        case ecSeq:
            sqlite3_result_int64(ctx, event.Seq());
            return SQLITE_OK;
        case ecTime:
            ResultTime(ctx, event.TimeStamp());
            return SQLITE_OK;
        case ecStamp:
            ResultStamp(ctx, event.TimeStamp());
            return SQLITE_OK;
        case ecKind:
            sqlite3_result_int(ctx, event.EventId());
            return SQLITE_OK;
        case ecEvent: {
            const std::string& text = KindText(event.EventId());
            sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
            return SQLITE_OK;
        }
        default:
            break;
        }
        // The texts: one read of the record for all of them.
        if (!cursor->HaveTexts) {
            event.ReadTexts(cursor->Texts);
            cursor->HaveTexts = true;
        }
        switch (column) {
        case ecRemoteAddr:
            ResultText(ctx, cursor->Texts.RemoteAddr);
            break;
        case ecPath:
            ResultText(ctx, cursor->Texts.PathInfo);
            break;
        case ecCookies:
            ReplaceCrLfUtf8(cursor->Texts.CookieFields, cursor->Text);
            ResultText(ctx, cursor->Text);
            break;
        case ecContent:
            ReplaceCrLfUtf8(cursor->Texts.ContentFields, cursor->Text);
            ResultText(ctx, cursor->Text);
            break;
        default:
            sqlite3_result_null(ctx);
            break;
        }
        return SQLITE_OK;
    });
}

// ------------------------------------------------------------ modules

sqlite3_module MakeModule(decltype(sqlite3_module::xConnect) connect,
                          decltype(sqlite3_module::xBestIndex) bestIndex,
                          decltype(sqlite3_module::xOpen) open, decltype(sqlite3_module::xClose) close,
                          decltype(sqlite3_module::xFilter) filter, decltype(sqlite3_module::xNext) next,
                          decltype(sqlite3_module::xEof) eof, decltype(sqlite3_module::xColumn) column,
                          decltype(sqlite3_module::xRowid) rowid) {
    sqlite3_module m;
    std::memset(&m, 0, sizeof m);
    m.iVersion = 0;
    m.xCreate = nullptr; // eponymous only: the table exists without CREATE VIRTUAL TABLE
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = Disconnect;
    m.xDestroy = Disconnect;
    m.xOpen = open;
    m.xClose = close;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

const sqlite3_module kSessionsModule =
    MakeModule(SessionsConnect, SessionsBestIndex, SessionsOpen, SessionsClose, SessionsFilter,
               SessionsNext, SessionsEof, SessionsColumn, SessionsRowid);
const sqlite3_module kEventsModule = MakeModule(EventsConnect, EventsBestIndex, EventsOpen, EventsClose,
                                                EventsFilter, EventsNext, EventsEof, EventsColumn,
                                                EventsRowid);

} // namespace

bool FormatQueryTime(double stamp, char* out) {
    const std::optional<TDateTimeParts> p = DecodeDateTimeParts(stamp);
    if (!p)
        return false;
    const int y = p->Year;
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '-';
    Put2(out + 5, p->Month);
    out[7] = '-';
    Put2(out + 8, p->Day);
    out[10] = ' ';
    Put2(out + 11, p->Hour);
    out[13] = ':';
    Put2(out + 14, p->Minute);
    out[16] = ':';
    Put2(out + 17, p->Second);
    out[19] = '.';
    out[20] = static_cast<char>('0' + p->Millisecond / 100);
    Put2(out + 21, p->Millisecond % 100);
    return true;
}

int RegisterLogTables(sqlite3* db, TLogTablesContext* context, const char* sessionsName,
                      const char* eventsName) {
    int rc = sqlite3_create_module_v2(db, sessionsName, &kSessionsModule, context, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_module_v2(db, eventsName, &kEventsModule, context, nullptr);
    return rc;
}
