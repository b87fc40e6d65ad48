#include "query/LogTables.h"

#include "platform/DateTime.h"
#include "kit/Bytes.h"
#include "kit/Memory.h"
#include "kit/Simd.h"
#include "platform/TextConv.h"
#include "query/ColumnValues.h"
#include "query/SessionColumns.h"
#include "session_log/SessionView.h"
#include "session_log/Sessions.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// ------------------------------------------------------------ time texts

inline void Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// ------------------------------------------------------------ helpers

void ResultText(sqlite3_context* ctx, std::string_view text) {
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A column's text (ColumnValues.h): one made in buffer is copied, any other
// is handed over in place (it stays where it is while a statement runs).
void ResultView(sqlite3_context* ctx, std::string_view text, const std::string& buffer) {
    sqlite3_result_text64(ctx, text.data(), text.size(),
                          text.data() == buffer.data() ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
}

void ResultId(sqlite3_context* ctx, const TSession& session, std::string& buffer) {
    std::string_view id;
    const bool inPlace = IdUtf8(session, buffer, id);
    sqlite3_result_text64(ctx, id.data(), id.size(), inPlace ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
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

// An id constraint can go through the registry's lookup only where the
// lookup answers exactly what a scan would: equality under the binary
// collation. An IN is left to a scan: SQLite makes one of a chain of ORs too,
// reporting the binary collation for it whatever the ORs compare with.
bool IdLookupUsable(sqlite3_index_info* info, int constraint) {
    if (sqlite3_vtab_in(info, constraint, -1) != 0)
        return false;
    const char* collation = sqlite3_vtab_collation(info, constraint);
    return collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0;
}

// The registry's entry for a text id value, or -1 when there is none.
std::int32_t FindEntry(const TSessions& sessions, sqlite3_value* value) {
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

// The entry an id constraint's value names (none for NULL). Only a text
// value goes through the lookup: a number or a blob compares under the
// affinity rules ('05' = 5), which only a scan answers, so false is returned
// and the caller scans (SQLite checks every row it gets).
bool LookupEntry(const TSessions& sessions, sqlite3_value* value, std::vector<std::int32_t>& out) {
    out.clear();
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL)
        return true; // equal to nothing
    if (type != SQLITE_TEXT)
        return false;
    const std::int32_t entry = FindEntry(sessions, value);
    if (entry >= 0)
        out.push_back(entry);
    return true;
}

// An entry in the id order, with its id's first eight bytes as a big-endian
// number (shorter ids padded with zeros, which sort first as they should).
struct TKeyed {
    std::uint64_t Prefix;
    std::int32_t Entry;
};

std::uint64_t PrefixOf(std::string_view id) {
    if (id.size() >= 8)
        return kx::LoadBE64(id.data());
    std::uint64_t prefix = 0;
    for (std::size_t k = 0; k < 8; ++k)
        prefix = (prefix << 8) | (k < id.size() ? static_cast<unsigned char>(id[k]) : 0u);
    return prefix;
}

// Sorts keyed[0..n) by Prefix, a byte at a time from the lowest (stable
// passes between keyed and spare), leaving out the bytes every prefix
// shares; returns the array that holds the order.
TKeyed* SortByPrefix(TKeyed* keyed, TKeyed* spare, std::size_t n) {
    for (int shift = 0; shift < 64; shift += 8) {
        std::size_t counts[256] = {};
        for (std::size_t i = 0; i < n; ++i)
            ++counts[(keyed[i].Prefix >> shift) & 0xFF];
        if (std::find(std::begin(counts), std::end(counts), n) != std::end(counts))
            continue;
        std::size_t at = 0;
        for (std::size_t& c : counts) {
            const std::size_t k = c;
            c = at;
            at += k;
        }
        for (std::size_t i = 0; i < n; ++i)
            spare[counts[(keyed[i].Prefix >> shift) & 0xFF]++] = keyed[i];
        std::swap(keyed, spare);
    }
    return keyed;
}

// Sorts run[0..n), entries whose ids share their first eight bytes, by
// their ids.
void SortRunByIds(const TSessions& sessions, TKeyed* run, std::size_t n) {
    std::vector<std::pair<std::string_view, std::int32_t>> ids(n);
    std::deque<std::string> converted;
    std::string buffer;
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view id;
        if (!IdUtf8(*sessions.Session(run[i].Entry), buffer, id))
            id = converted.emplace_back(buffer);
        ids[i] = {id, run[i].Entry};
    }
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < n; ++i)
        run[i].Entry = ids[i].second;
}

} // namespace

// ------------------------------------------------------------ kept figures

// What the tables derive from many events or sessions, kept between
// statements for the registry it was made from. A registry loaded again
// (another file, fewer sessions or records) starts it afresh; one that grew
// (follow) brings it up to date from where it stopped.
struct TLogTablesCache {
    // Sessions with fewer events are counted on every read.
    static constexpr std::size_t kKeptFrom = 64;

    struct TRequests {
        std::uint32_t FirstRecord = 0; // the session's first record when counted
        std::uint32_t Counted = 0;     // its events counted so far
        std::int64_t Requests = 0;
    };

    std::u16string File;
    std::int32_t Sessions = 0;
    std::int64_t Records = 0;
    std::unordered_map<std::int32_t, TRequests> LongSessions;
    // The entries in the binary order of their ids (made when first asked):
    // Entries[0..Count), in the block the sort used.
    struct TIdOrder {
        kx::TPageBlock Block;
        const std::int32_t* Entries = nullptr;
        std::size_t Count = 0;
    };
    std::shared_ptr<const TIdOrder> ById;

    // Drops what belongs to another registry than sessions.
    void Sync(const TSessions& sessions) {
        const std::int32_t count = sessions.Count();
        const std::int64_t records = sessions.RecordsFiled();
        if (count == Sessions && records == Records)
            return;
        std::u16string file = sessions.FileName();
        if (count < Sessions || records < Records || file != File) {
            LongSessions.clear();
            ById.reset();
        } else if (count != Sessions) {
            ById.reset();
        }
        File = std::move(file);
        Sessions = count;
        Records = records;
    }

    std::int64_t Requests(std::int32_t entry, const TSession& session) {
        const TEventList& events = session.Events();
        if (events.size() < kKeptFrom)
            return CountRequests(events, 0);
        TRequests& kept = LongSessions[entry];
        if (kept.Counted > events.size() || (kept.Counted > 0 && kept.FirstRecord != events.RecordAt(0)))
            kept = TRequests();
        if (kept.Counted < events.size()) {
            kept.Requests += CountRequests(events, kept.Counted);
            kept.Counted = static_cast<std::uint32_t>(events.size());
            kept.FirstRecord = events.RecordAt(0);
        }
        return kept.Requests;
    }

    std::shared_ptr<const TIdOrder> OrderById(const TSessions& sessions) {
        if (ById)
            return ById;
        const auto count = static_cast<std::size_t>(sessions.Count());
        // Each entry beside its id's first eight bytes as a number, which
        // nearly always decides the order without reading the ids again. The
        // two arrays of the sort come in huge pages: fresh memory costs more
        // in page faults than the sort itself. The order is kept in the
        // array the sort leaves free, whose pages it has made already.
        auto order = std::make_shared<TIdOrder>();
        order->Block = kx::TPageBlock(2 * std::max<std::size_t>(count, 1) * sizeof(TKeyed));
        TKeyed* const first = order->Block.Get<TKeyed>();
        TKeyed* keyed = first;
        std::string buffer;
        std::string_view id;
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kAhead < count)
                sessions.Session(static_cast<std::int32_t>(i + kAhead))->IdText().Prefetch();
            IdUtf8(*sessions.Session(static_cast<std::int32_t>(i)), buffer, id);
            keyed[i] = TKeyed{PrefixOf(id), static_cast<std::int32_t>(i)};
        }
        // Byte order, as SQLite's BINARY collation compares the UTF-8 texts:
        // by the prefixes first, then each run of equal ones by the ids.
        keyed = SortByPrefix(keyed, keyed + count, count);
        for (std::size_t run = 0; run < count;) {
            std::size_t runEnd = run + 1;
            while (runEnd < count && keyed[runEnd].Prefix == keyed[run].Prefix)
                ++runEnd;
            if (runEnd - run > 1)
                SortRunByIds(sessions, keyed + run, runEnd - run);
            run = runEnd;
        }
        TKeyed* const freeArray = keyed == first ? first + std::max<std::size_t>(count, 1) : first;
        auto* entries = reinterpret_cast<std::int32_t*>(freeArray);
        for (std::size_t i = 0; i < count; ++i)
            entries[i] = keyed[i].Entry;
        order->Entries = entries;
        order->Count = count;
        ById = std::move(order);
        return ById;
    }

private:
    static std::int64_t CountRequests(const TEventList& events, std::size_t from) {
        std::int64_t requests = 0;
        for (std::size_t i = from; i < events.size(); ++i)
            if (IsRequestKind(events[i].EventId()))
                ++requests;
        return requests;
    }
};

namespace {

TLogTablesCache& CacheOf(TTable* table) {
    return *table->Context->Cache;
}

// ------------------------------------------------------------ sessions

// The table's declaration, from its columns.
const std::string& SessionsSchema() {
    static const std::string schema = "CREATE TABLE x(" + ColumnDeclarations(kSessionColumns) + ")";
    return schema;
}

// idxNum bits of a sessions plan.
constexpr int kPlanId = 1;     // argv holds an id value first
constexpr int kPlanRange = 2;  // idxStr lists range constraints on the position

struct TSessionsCursor : sqlite3_vtab_cursor {
    std::int64_t Row = 0; // 1-based list row
    std::int64_t End = 0; // last row to visit
    // The entries to visit when a lookup named them (in list order), else empty.
    bool UseList = false;
    std::vector<std::int32_t> List;
    std::size_t At = 0;
    // The texts of its first record (address and browser), once asked.
    bool HaveFirst = false;
    TEventTexts First;
    std::string Text;

    // Moves Row to the next listed entry within [.., End] (list plans only).
    void SettleList() {
        while (At < List.size() && List[At] + 1 < Row)
            ++At;
        Row = At < List.size() ? List[At] + 1 : End + 1;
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
    // The columns taken from a record (the state: a session with a Reset Id
    // reads its new id).
    constexpr sqlite3_uint64 kFromRecords = (sqlite3_uint64{1} << scRemoteAddr) | (sqlite3_uint64{1} << scBrowser) |
                                            (sqlite3_uint64{1} << scUserAgent) | (sqlite3_uint64{1} << scNewId) |
                                            (sqlite3_uint64{1} << scState);
    if ((info->colUsed & kFromRecords) != 0)
        static_cast<TTable*>(vtab)->Context->ReadsRecordTexts = true;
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
        CacheOf(table).Sync(sessions);
        std::int64_t lo = 1;
        std::int64_t hi = sessions.Count();
        int arg = 0;
        cursor->UseList = false;
        if ((idxNum & kPlanId) != 0)
            cursor->UseList = LookupEntry(sessions, argv[arg++], cursor->List);
        if ((idxNum & kPlanRange) != 0 && idxStr != nullptr)
            for (const char* op = idxStr; *op != '\0'; ++op)
                NarrowRange(*op - '0', argv[arg++], lo, hi);
        cursor->Row = lo;
        cursor->End = hi;
        cursor->At = 0;
        if (cursor->UseList)
            cursor->SettleList();
        cursor->HaveFirst = false;
        return SQLITE_OK;
    });
}

int SessionsNext(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<TSessionsCursor*>(base);
    ++cursor->Row;
    if (cursor->UseList)
        cursor->SettleList();
    cursor->HaveFirst = false;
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

// The session's address and browser are those of the record that created
// its entry, its first event: one read gives all three.
const TEventTexts& FirstTexts(TSessionsCursor& cursor, const TSession& session) {
    if (!cursor.HaveFirst) {
        if (session.Events().empty())
            cursor.First = TEventTexts();
        else
            session.Events().front().ReadTexts(cursor.First, FieldBit(rfRemoteAddr) | FieldBit(rfBrowserName) |
                                                                 FieldBit(rfBrowserUA));
        cursor.HaveFirst = true;
    }
    return cursor.First;
}

void ResultUtf16(sqlite3_context* ctx, std::string& buffer, std::u16string_view text) {
    buffer.clear();
    AppendUtf16AsUtf8(buffer, text);
    ResultText(ctx, buffer);
}

// The path of the log's file, as it was given; NULL for records that came
// from no file.
void ResultFile(sqlite3_context* ctx, const TSessions& sessions, std::int32_t file, std::string& buffer) {
    ResultText(ctx, FileUtf8(sessions, file, buffer));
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
            ResultId(ctx, session, cursor->Text);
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
        case scLastStamp: {
            const TSessionScan scan = ScanSessionEvents(session);
            if (!IsDateTimeSet(scan.LastAccess))
                sqlite3_result_null(ctx);
            else if (column == scLastAccess)
                ResultTime(ctx, scan.LastAccess);
            else
                ResultStamp(ctx, scan.LastAccess);
            break;
        }
        case scCreatedStamp:
            ResultStamp(ctx, session.CreatedAt());
            break;
        case scEvents:
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(session.Events().size()));
            break;
        case scRequests:
            sqlite3_result_int64(ctx, CacheOf(table).Requests(index, session));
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
            sqlite3_result_text(
                ctx, SessionStateText(SessionStateOf(sessions, session, ScanSessionEvents(session))), -1,
                SQLITE_STATIC);
            break;
        case scDurationS: {
            const std::optional<double> duration =
                SessionDurationS(session.CreatedAt(), ScanSessionEvents(session).LastAccess);
            if (duration)
                sqlite3_result_double(ctx, *duration);
            else
                sqlite3_result_null(ctx);
            break;
        }
        case scFile:
            ResultFile(ctx, sessions, session.File(), cursor->Text);
            break;
        default:
            sqlite3_result_null(ctx);
            break;
        }
        return SQLITE_OK;
    });
}

// ------------------------------------------------------------ events

const std::string& EventsSchema() {
    static const std::string schema = "CREATE TABLE x(" + ColumnDeclarations(kEventColumns) + ")";
    return schema;
}

// idxNum bits of an events plan. Its idxStr starts with a letter that names
// the record fields the statement reads ('a' + their FieldBits >>
// kFieldsShift), then lists the range constraints on the row.
constexpr int kPlanSession = 1;     // argv holds a session id first
constexpr int kPlanRow = 2;         // idxStr lists range constraints on the row
constexpr int kPlanById = 8;        // sessions in the order of their ids
constexpr int kPlanFirstRow = 16;   // the first row of each session only
constexpr unsigned kFieldsShift = rfRemoteAddr;
static_assert(rfRemoteAddr < rfPathInfo && rfPathInfo < rfContentFields && rfContentFields < rfCookieFields &&
              rfCookieFields - rfRemoteAddr < 4);

struct TEventsCursor : sqlite3_vtab_cursor {
    // The sessions to visit: Order's entries [Pos, End) when Order is set,
    // else the entries Pos to End - 1 in list order.
    const std::int32_t* Order = nullptr;
    std::vector<std::int32_t> List;                          // a lookup's entries
    std::shared_ptr<const TLogTablesCache::TIdOrder> ById; // kept while used
    std::size_t Pos = 0;
    std::size_t End = 0;
    std::int32_t Session = 0;    // entry of the current event
    std::int64_t Row = 0;        // 1-based row of the current event in its session
    std::int64_t RowLo = 1;      // the rows to visit in every session
    std::int64_t RowHi = std::numeric_limits<std::int64_t>::max();
    const TEventList* Events = nullptr; // of the current session
    bool Eof = true;
    unsigned Fields = 0;  // the record fields the statement reads
    unsigned Read = 0;    // those read for the current event
    // The session id of entry IdOf as SQLite gets it: in place (Static) or
    // from IdText.
    std::int32_t IdOf = -1;
    std::string_view Id;
    bool IdStatic = false;
    std::string IdText;
    // The record fields read for the current event, in place, and their layout.
    TFieldView Views[kRecordFieldCount];
    TRecordLayout Layout;
    TBulkRead Bulk; // a scan's, from its xFilter on
    std::string Text;

    // Sessions visited out of list order lie anywhere in memory: the one a
    // few places ahead is asked for, and the id of the one nearer, whose
    // session was asked for before. Inlined where it is called: as a function
    // of its own, with no effect the compiler sees, its call would be dropped.
    KX_ALWAYS_INLINE void PrefetchAhead(const TSessions& sessions) const {
        constexpr std::size_t kSessionAhead = 16;
        constexpr std::size_t kIdAhead = 8;
        if (Pos + kSessionAhead < End)
            kx::Prefetch(sessions.Session(Order[Pos + kSessionAhead]));
        if (Pos + kIdAhead < End)
            sessions.Session(Order[Pos + kIdAhead])->IdText().Prefetch();
    }

    // Moves to the first event at or after (Pos, Row) within the bounds.
    void Settle(const TSessions& sessions) {
        while (Pos < End) {
            if (Events == nullptr) {
                if (Order != nullptr) {
                    Session = Order[Pos];
                    PrefetchAhead(sessions);
                } else {
                    Session = static_cast<std::int32_t>(Pos);
                }
                Events = &sessions.Session(Session)->Events();
                if (Row < RowLo)
                    Row = RowLo;
            }
            const auto size = static_cast<std::int64_t>(Events->size());
            if (Row <= size && Row <= RowHi) {
                Eof = false;
                return;
            }
            ++Pos;
            Events = nullptr;
            Row = RowLo;
        }
        Eof = true;
    }
};

int EventsConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    return Guarded(static_cast<TLogTablesContext*>(aux), nullptr, [&] {
        return NewTable(db, aux, out, EventsSchema().c_str()) != nullptr ? SQLITE_OK : SQLITE_ERROR;
    });
}

// Whether the rows can come as the ORDER BY asks: every term on the session
// id (ascending), then at most the row or the sequence number (ascending,
// which a session's events follow). byId: the sessions must come sorted by
// id; otherwise keeping each session's rows together is enough.
bool EventsOrderServed(sqlite3_index_info* info, bool& byId) {
    if (info->nOrderBy == 0)
        return false;
    const int distinct = sqlite3_vtab_distinct(info);
    bool sawId = false;
    for (int i = 0; i < info->nOrderBy; ++i) {
        const auto& term = info->aOrderBy[i];
        if (term.desc)
            return false;
        if (term.iColumn == ecSessionId && i == 0)
            sawId = true;
        else if (!(sawId && (term.iColumn == ecRow || term.iColumn == ecSeq || term.iColumn == -1)))
            return false;
    }
    // 2: DISTINCT: a group's rows next to each other will do. A GROUP BY (1)
    // gets them sorted all the same: SQLite leaves out the sort of an ORDER
    // BY on the grouped columns.
    byId = distinct != 2;
    return true;
}

// A DISTINCT over the session id alone, which nothing else of the row
// decides: one row per session answers it (SQLite still makes the rows
// distinct).
bool OneRowPerSession(sqlite3_index_info* info) {
    if (sqlite3_vtab_distinct(info) != 2 || info->nOrderBy != 1 || info->aOrderBy[0].iColumn != ecSessionId)
        return false;
    if (info->colUsed != (sqlite3_uint64{1} << ecSessionId))
        return false;
    for (int i = 0; i < info->nConstraint; ++i)
        if (info->aConstraint[i].iColumn != ecSessionId)
            return false;
    return true;
}

// A statement without an ORDER BY that reads nothing of the events but the
// session id. Its rows may come in any order, and the id order is the one
// that serves what SQLite does with the ids alone: a DISTINCT it makes
// through an index of its own (count(DISTINCT session_id), which asks for no
// order) then receives every id at that index's end, where no search is
// needed, instead of at a random place.
bool IdAloneUnordered(sqlite3_index_info* info) {
    return info->nOrderBy == 0 && info->colUsed == (sqlite3_uint64{1} << ecSessionId);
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
    bool byId = false;
    if (EventsOrderServed(info, byId))
        info->orderByConsumed = 1;
    unsigned fields = 0;
    for (int column = ecRemoteAddr; column < kEventColumnCount; ++column)
        if ((info->colUsed & (sqlite3_uint64{1} << column)) != 0 && EventField(column) != kRecordFieldCount)
            fields |= FieldBit(EventField(column));
    if (fields != 0)
        static_cast<TTable*>(vtab)->Context->ReadsRecordTexts = true;
    info->idxNum = (sessionConstraint >= 0 ? kPlanSession : 0) | (ranges.empty() ? 0 : kPlanRow) |
                   ((info->orderByConsumed && byId) || IdAloneUnordered(info) ? kPlanById : 0) |
                   (OneRowPerSession(info) ? kPlanFirstRow : 0);
    const char fieldsLetter = static_cast<char>('a' + (fields >> kFieldsShift));
    info->idxStr = sqlite3_mprintf("%c%s", fieldsLetter, ranges.c_str());
    if (info->idxStr == nullptr)
        return SQLITE_NOMEM;
    info->needToFreeIdxStr = 1;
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
        TLogTablesCache& cache = CacheOf(table);
        cache.Sync(sessions);
        cursor->Order = nullptr;
        cursor->ById.reset();
        cursor->Pos = 0;
        cursor->End = static_cast<std::size_t>(sessions.Count());
        cursor->RowLo = 1;
        cursor->RowHi = std::numeric_limits<std::int64_t>::max();
        cursor->Fields = 0;
        if (idxStr != nullptr && *idxStr != '\0')
            cursor->Fields = static_cast<unsigned>(*idxStr++ - 'a') << kFieldsShift;
        const bool byId = (idxNum & kPlanById) != 0;
        int arg = 0;
        if ((idxNum & kPlanSession) != 0 && LookupEntry(sessions, argv[arg++], cursor->List)) {
            cursor->Order = cursor->List.data();
            cursor->End = cursor->List.size();
        } else if (byId) {
            cursor->ById = cache.OrderById(sessions);
            cursor->Order = cursor->ById->Entries;
            cursor->End = cursor->ById->Count;
        }
        if ((idxNum & kPlanRow) != 0 && idxStr != nullptr)
            for (const char* op = idxStr; *op != '\0'; ++op)
                NarrowRange(*op - '0', argv[arg++], cursor->RowLo, cursor->RowHi);
        if ((idxNum & kPlanFirstRow) != 0)
            cursor->RowHi = std::min<std::int64_t>(cursor->RowHi, cursor->RowLo);
        cursor->Events = nullptr;
        cursor->Read = 0;
        cursor->IdOf = -1;
        cursor->Bulk = TBulkRead();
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
        cursor->Read = 0;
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
        switch (column) {
        case ecSessionId:
            // Asked for every event of a session in turn: made once per session.
            if (cursor->IdOf != cursor->Session) {
                cursor->IdStatic = IdUtf8(*table->Context->Sessions->Session(cursor->Session), cursor->IdText,
                                          cursor->Id);
                cursor->IdOf = cursor->Session;
            }
            sqlite3_result_text64(ctx, cursor->Id.data(), cursor->Id.size(),
                                  cursor->IdStatic ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
            return SQLITE_OK;
        case ecRow:
            sqlite3_result_int64(ctx, cursor->Row);
            return SQLITE_OK;
        default:
            break;
        }
        const TSessionEvent event = (*cursor->Events)[static_cast<std::size_t>(cursor->Row - 1)];
        switch (column) {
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
            const std::string& text = KindTextUtf8(event.EventId());
            sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
            return SQLITE_OK;
        }
        case ecFile:
            ResultFile(ctx, *table->Context->Sessions, event.File(), cursor->Text);
            return SQLITE_OK;
        default:
            break;
        }
        const TRecordField field = EventField(column);
        if (field == kRecordFieldCount) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        // The texts: one read of the record for every field the statement
        // reads (a column asked for outside the plan's list is read alone).
        if ((cursor->Read & FieldBit(field)) == 0) {
            const unsigned wanted = (cursor->Fields | FieldBit(field)) & ~cursor->Read;
            event.ReadFieldViews(cursor->Views, wanted, cursor->Layout, &cursor->Bulk);
            cursor->Read |= wanted;
        }
        const TFieldView& view = cursor->Views[field];
        if (column == ecRemoteAddr || column == ecPath)
            ResultView(ctx, FieldTextUtf8(view, cursor->Layout, cursor->Text), cursor->Text);
        else
            ResultView(ctx, FieldListUtf8(view, cursor->Text), cursor->Text);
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

int RegisterLogTables(sqlite3* db, TLogTablesContext* context, const char* sessionsName,
                      const char* eventsName) {
    if (!context->Cache)
        context->Cache = std::make_shared<TLogTablesCache>();
    int rc = sqlite3_create_module_v2(db, sessionsName, &kSessionsModule, context, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_module_v2(db, eventsName, &kEventsModule, context, nullptr);
    return rc;
}
