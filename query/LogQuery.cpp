/*
 * Runs single SQL statements over the session registry through an in-memory SQLite connection.
 * Prepare compiles a statement while Authorize accepts or refuses what it asks for, and hands it
 * to a TQueryStatement, whose Step runs it row by row under Progress, which watches the cancel
 * flag and the deadline. The callbacks cannot throw through SQLite, so they leave their reason in
 * TState, and Prepare and Step turn it into the matching exception once SQLite has returned. That
 * state describes one Step at a time, which is why statements of a connection must not step
 * concurrently; Interrupt alone comes from other threads, under RunMutex.
 */
#include "query/LogQuery.h"

#include "platform/Intrinsics.h"
#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogTables.h"
#include "query/TempStore.h"
#include "session_log/Sessions.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// A message from SQLite as UTF-16. SQLite may quote bytes of the query that
// are not UTF-8; those become '?'.
std::u16string MessageText(const std::string& utf8) {
    std::u16string out;
    if (TryAppendUtf8AsUtf16(out, utf8))
        return out;
    out.clear();
    for (const char c : utf8)
        out.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'?');
    return out;
}

// The length of sql's text once blanks, comments and stray semicolons at
// its start are skipped.
std::size_t SkipBlanks(std::string_view sql) {
    // The result is an offset into sql, and equals sql.size() when nothing but skippable text is
    // left. For "; -- x\nSELECT 1" it is 7, the position of the S.
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line comment without a line end runs to the end of the text, as an unclosed block
            // comment does below.
            const std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            // A lone '-' or '/' lands here too and counts as the start of a statement.
            break;
        }
    }
    return i;
}

// The pragmas that only describe the schema, the functions or the build.
bool IsDescribingPragma(const char* name) {
    static constexpr const char* kAllowed[] = {
        "table_info",   "table_xinfo",   "table_list",      "index_list",     "index_info",
        "index_xinfo",  "function_list", "module_list",     "pragma_list",    "collation_list",
        "compile_options", "database_list", "foreign_key_list",
    };
    if (name == nullptr)
        return false;
    for (const char* allowed : kAllowed)
        if (sqlite3_stricmp(name, allowed) == 0)
            return true;
    return false;
}

// Tells the schema tables, main and temporary, under both their old and new names. Authorize uses
// it to tell a schema change from a plain write; a null name is no schema table.
bool IsSchemaTable(const char* name) {
    return name != nullptr &&
           (sqlite3_stricmp(name, "sqlite_master") == 0 || sqlite3_stricmp(name, "sqlite_schema") == 0 ||
            sqlite3_stricmp(name, "sqlite_temp_master") == 0 || sqlite3_stricmp(name, "sqlite_temp_schema") == 0);
}

// What an authorizer action would do, for the refusal's message; null for
// the actions that only read.
const char* RefusedAction(int action) {
    // The temporary variants share the wording of the plain ones, since the user typed the same
    // kind of statement. An action without a name here still gets refused: Authorize then says
    // "This statement".
    switch (action) {
    case SQLITE_INSERT:
        return "INSERT";
    case SQLITE_UPDATE:
        return "UPDATE";
    case SQLITE_DELETE:
        return "DELETE";
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
        return "CREATE INDEX";
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
        return "CREATE TABLE";
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
        return "CREATE TRIGGER";
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
        return "CREATE VIEW";
    case SQLITE_CREATE_VTABLE:
        return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return "DROP INDEX";
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
        return "DROP TABLE";
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
        return "DROP TRIGGER";
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
        return "DROP VIEW";
    case SQLITE_DROP_VTABLE:
        return "DROP VIRTUAL TABLE";
    case SQLITE_ALTER_TABLE:
        return "ALTER TABLE";
    case SQLITE_ANALYZE:
        return "ANALYZE";
    case SQLITE_REINDEX:
        return "REINDEX";
    default:
        return nullptr;
    }
}

// Deadlines use the steady clock, so setting the system time neither shortens nor extends a
// running query.
std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A byte count as the messages give it: "512 MiB", "1.5 GiB", "300 KiB".
std::string SizeText(std::int64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides until the value is below 1024 or TiB is reached: 1610612736 bytes go through three
    // divisions to 1.5, giving "1.5 GiB". Whole values drop the decimal, so 512 MiB does not read
    // "512.0 MiB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value == std::floor(value))
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Whole numbers avoid %g, which would print 1000000 as "1e+06". 1.0 gives "1 second", 0.5 gives
// "0.5 seconds".
std::string SecondsText(double seconds) {
    char text[32];
    if (seconds == std::floor(seconds))
        std::snprintf(text, sizeof text, "%.0f", seconds);
    else
        std::snprintf(text, sizeof text, "%g", seconds);
    return std::string(text) + (seconds == 1.0 ? " second" : " seconds");
}

// SQLite's own bound of one text or blob.
constexpr std::int64_t kSqliteMaxLength = 1'000'000'000;

} // namespace

// The part of the connection that SQLite's callbacks share with Prepare and Step. SQLite keeps its
// raw address as user data, so it lives on the heap and must stay at one place while the
// connection is in use.
struct TLogQuery::TState {
    // Its Pending member carries an exception out of the table code; Prepare and Step clear it
    // before calling SQLite and rethrow it afterwards.
    TLogTablesContext Tables;
    // As given to SetLimits, except that MaxMemory is already raised to the smallest cap.
    TQueryLimits Limits;
    // The connection's temporary storage (held until the last file closes).
    TTempStore* Temp = nullptr;
    // The authorizer's reason for the last refusal (empty: none).
    std::string Refusal;
    // The cancel flag and the deadline (0: none) of the statement stepping now.
    const std::atomic<bool>* RunningCancel = nullptr;
    std::int64_t RunningDeadline = 0;
    // Set when the progress handler stopped a statement for its time limit.
    bool TimedOut = false;
    // Whether a Step runs, for Interrupt from another thread.
    std::mutex RunMutex;
    // Read and written under RunMutex.
    bool Running = false;

    // Keeps the first reason given since Prepare cleared it; later refusals of the same statement
    // do not replace it.
    void Refuse(std::string reason) {
        if (Refusal.empty())
            Refusal = std::move(reason);
    }

    static int Authorize(void* user, int action, const char* arg1, const char* arg2, const char*,
                         const char*) {
        auto* state = static_cast<TState*>(user);
        try {
            switch (action) {
            case SQLITE_UPDATE:
                // SQLite asks this of its schema table itself when a table is
                // first connected; an UPDATE statement still fails, on the
                // read-only check that follows the authorizer.
                if (IsSchemaTable(arg1))
                    return SQLITE_OK;
                state->Refuse("UPDATE is not allowed: the log is opened read-only");
                return SQLITE_DENY;
            case SQLITE_SELECT:
            case SQLITE_READ:
            case SQLITE_RECURSIVE:
            case SQLITE_TRANSACTION:
            case SQLITE_SAVEPOINT:
                return SQLITE_OK;
            case SQLITE_FUNCTION:
                // Extension loading is switched off in the constructor as well; refusing the name
                // here gives the user a clear reason at prepare time.
                if (arg2 != nullptr && sqlite3_stricmp(arg2, "load_extension") == 0) {
                    state->Refuse("load_extension() is not allowed: extension loading is off");
                    return SQLITE_DENY;
                }
                return SQLITE_OK;
            case SQLITE_PRAGMA:
                if (IsDescribingPragma(arg1))
                    return SQLITE_OK;
                state->Refuse("PRAGMA " + std::string(arg1 != nullptr ? arg1 : "") +
                              " is not allowed: the log is opened read-only");
                return SQLITE_DENY;
            case SQLITE_ATTACH:
            case SQLITE_DETACH:
                state->Refuse(std::string(action == SQLITE_ATTACH ? "ATTACH" : "DETACH") +
                              " is not allowed: queries read the loaded log only");
                return SQLITE_DENY;
            // Whatever is not accepted above is denied, so an action code this switch does not
            // know is refused rather than let through.
            default: {
                // Every schema change writes the schema table first.
                if ((action == SQLITE_INSERT || action == SQLITE_DELETE) && IsSchemaTable(arg1)) {
                    state->Refuse("Schema changes (CREATE, DROP, ALTER, ANALYZE) are not allowed: the log is "
                                  "opened read-only");
                    return SQLITE_DENY;
                }
                const char* what = RefusedAction(action);
                state->Refuse(std::string(what != nullptr ? what : "This statement") +
                              " is not allowed: the log is opened read-only");
                return SQLITE_DENY;
            }
            }
        } catch (...) {
            // An exception must not pass through SQLite's C frames. If building the message fails,
            // the action is still denied, and Prepare falls back to SQLite's message when Refusal
            // stayed empty.
            return SQLITE_DENY;
        }
    }

    // A non-zero result makes the running sqlite3_step fail with SQLITE_INTERRUPT. The cancel flag
    // is tested first, so a statement both cancelled and late counts as interrupted; TimedOut
    // marks the other case for Step. Outside a Step both fields are unset and nothing is stopped.
    static int Progress(void* user) {
        auto* state = static_cast<TState*>(user);
        if (state->RunningCancel != nullptr && state->RunningCancel->load(std::memory_order_relaxed))
            return 1;
        if (state->RunningDeadline != 0 && SteadyNanoseconds() > state->RunningDeadline) {
            state->TimedOut = true;
            return 1;
        }
        return 0;
    }
};

// ------------------------------------------------------------ errors

EQueryError::EQueryError(const std::string& utf8Message, int code)
    : Exception(MessageText(utf8Message)), mCode(code) {}

EQueryInterrupted::EQueryInterrupted() : EQueryError("interrupted", SQLITE_INTERRUPT) {}

// A time limit carries the same code as an interruption, so a handler tells them apart by the
// exception's type, not by Code(). Memory gives SQLITE_FULL even when SQLite reported a text that
// was too long.
EQueryLimit::EQueryLimit(TKind kind, const std::string& utf8Message)
    : EQueryError(utf8Message, kind == TKind::Memory ? SQLITE_FULL : SQLITE_INTERRUPT), mKind(kind) {}

// ------------------------------------------------------------ connection

TLogQuery::TLogQuery(const TSessions& sessions, const TQueryLimits& limits)
    : mSessions(sessions), mState(std::make_unique<TState>()) {
    // When this constructor throws, the destructor does not run. Each failure below therefore
    // closes the connection and releases Temp itself before throwing.
    mState->Tables.Sessions = &sessions;
    mState->Temp = TTempStore::Create();
    if (mState->Temp == nullptr)
        throw EQueryError("the temporary storage of the query could not be set up", SQLITE_ERROR);
    // The connection may move between threads, used by one at a time; it
    // takes no lock of its own on every call (sqlite3_interrupt needs none).
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_PRIVATECACHE;
    // Naming the storage's VFS sends the files this connection opens through Temp, where the
    // memory cap applies.
    int rc = sqlite3_open_v2(":memory:", &mDb, flags, mState->Temp->VfsName());
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it must be closed; it
        // is null when memory ran out. The message belongs to the connection, so it is copied
        // before the close.
        const std::string message = mDb != nullptr ? sqlite3_errmsg(mDb) : sqlite3_errstr(rc);
        sqlite3_close(mDb);
        mDb = nullptr;
        mState->Temp->Release();
        throw EQueryError(message, rc & 0xFF);
    }
    sqlite3_extended_result_codes(mDb, 0);
    // This switches off the C interface for extensions; the next call covers the SQL function as
    // well.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_enable_load_extension(mDb, 0);
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(mDb, SQLITE_LIMIT_ATTACHED, 0);
    // The authorizer is installed last, so nothing the two registrations do is put to it.
    rc = RegisterLogTables(mDb, &mState->Tables, "sessions", "events");
    if (rc == SQLITE_OK)
        rc = RegisterLogFunctions(mDb);
    if (rc == SQLITE_OK)
        rc = sqlite3_set_authorizer(mDb, &TState::Authorize, mState.get());
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(mDb);
        sqlite3_close(mDb);
        mDb = nullptr;
        mState->Temp->Release();
        throw EQueryError(message, rc & 0xFF);
    }
    // Progress is asked about once per 1000 virtual machine instructions. A smaller number reacts
    // sooner to a cancel or a deadline but costs every query more; one long instruction delays the
    // check until it ends.
    sqlite3_progress_handler(mDb, 1000, &TState::Progress, mState.get());
    SetLimits(limits);
}

TLogQuery::~TLogQuery() {
    // Statements still open keep the connection as a zombie until they go;
    // their temporary files keep the temporary storage.
    sqlite3_close_v2(mDb);
    // Comes after the close, which may still use the storage.
    mState->Temp->Release();
}

// Holding the lock over both lines keeps Step from marking itself ended between the test and the
// interrupt. Step does not hold it during sqlite3_step, so this call does not wait for the query.
void TLogQuery::Interrupt() noexcept {
    std::lock_guard<std::mutex> lock(mState->RunMutex);
    if (mState->Running)
        sqlite3_interrupt(mDb);
}

bool TLogQuery::ReadsRecordTexts() const {
    return mState->Tables.ReadsRecordTexts;
}

// MaxMemory reads back as the cap in use: a request for 1000 bytes is returned as 1048576.
const TQueryLimits& TLogQuery::Limits() const {
    return mState->Limits;
}

void TLogQuery::SetLimits(const TQueryLimits& limits) {
    mState->Limits = limits;
    // A zero or negative MaxMemory ends up as 1 MiB too. At the other end a cap of 4 GiB goes to
    // Temp in full, while the length of one text stays at 1'000'000'000, which also keeps the cast
    // to int in range.
    const std::int64_t cap = std::max(limits.MaxMemory, TQueryLimits::kMinMaxMemory);
    mState->Limits.MaxMemory = cap;
    mState->Temp->SetLimit(cap);
    // One text or blob is held whole in memory: it is bounded by the cap too.
    sqlite3_limit(mDb, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min(cap, kSqliteMaxLength)));
}

TQueryStatement TLogQuery::Prepare(std::string_view sql, const std::atomic<bool>* cancel) {
    // Leftovers of an earlier statement would otherwise be reported as the reason this one fails.
    mState->Refusal.clear();
    mState->Tables.Pending = nullptr;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed along, so sql needs no terminating zero; it is capped at the largest
    // int SQLite takes.
    const int rc = sqlite3_prepare_v3(mDb, sql.data(), static_cast<int>(std::min<std::size_t>(sql.size(), 0x7FFFFFFF)),
                                      0, &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        // The causes are tried from the most specific on: an exception of the table code, the
        // authorizer's reason, an interruption, then SQLite's own message. The exchange empties
        // Pending, so the exception is not kept after it is thrown.
        if (mState->Tables.Pending) {
            std::exception_ptr pending = std::exchange(mState->Tables.Pending, nullptr);
            std::rethrow_exception(pending);
        }
        if (!mState->Refusal.empty())
            throw EQueryError(mState->Refusal, SQLITE_AUTH);
        if ((rc & 0xFF) == SQLITE_INTERRUPT)
            throw EQueryInterrupted();
        throw EQueryError(sqlite3_errmsg(mDb), rc & 0xFF);
    }
    // SQLite succeeds without a statement when the text holds just blanks or comments.
    if (stmt == nullptr)
        throw EQueryError("the query is empty: give one SQL statement", SQLITE_ERROR);
    // From here the statement object owns stmt, so the throws below finalize it.
    TQueryStatement statement(*this, stmt, cancel);
    // tail points behind the first statement. "SELECT 1; -- done" passes, as the rest is all
    // skipped; "SELECT 1; SELECT 2" leaves " SELECT 2", where SkipBlanks stops at 1 of 9
    // characters, and is refused.
    const std::string_view rest =
        tail != nullptr ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
    if (SkipBlanks(rest) < rest.size())
        throw EQueryError("only one SQL statement can be run at a time", SQLITE_ERROR);
    // Statements that would write even though the authorizer let them
    // through (VACUUM INTO writes a file).
    if (sqlite3_stmt_readonly(stmt) == 0)
        throw EQueryError("This statement is not allowed: the log is opened read-only", SQLITE_AUTH);
    return statement;
}

TQueryTable TLogQuery::Run(std::string_view sql, std::size_t maxRows, const std::atomic<bool>* cancel) {
    TQueryStatement statement = Prepare(sql, cancel);
    TQueryTable table;
    table.Columns = statement.ColumnNames();
    // The row count is tested before the Step, so no row beyond maxRows is computed. With maxRows
    // 0 nothing is run, and the table holds the column names alone.
    while (table.Rows.size() < maxRows && statement.Step()) {
        table.Rows.emplace_back();
        statement.Row(table.Rows.back());
    }
    return table;
}

// ------------------------------------------------------------ statement

TQueryStatement::TQueryStatement(TLogQuery& owner, sqlite3_stmt* stmt, const std::atomic<bool>* cancel)
    : mOwner(&owner), mStmt(stmt), mCancel(cancel) {
    const int n = sqlite3_column_count(stmt);
    mColumns.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The names are copied because SQLite's pointers last no longer than the statement.
        const char* name = sqlite3_column_name(stmt, i);
        mColumns.emplace_back(name != nullptr ? name : "");
    }
}

// The source is left without a statement, so its destructor finalizes nothing. It has no owner
// either: it may be destroyed or assigned to, but not stepped.
TQueryStatement::TQueryStatement(TQueryStatement&& other) noexcept
    : mOwner(std::exchange(other.mOwner, nullptr)), mStmt(std::exchange(other.mStmt, nullptr)),
      mCancel(std::exchange(other.mCancel, nullptr)), mColumns(std::move(other.mColumns)),
      mDeadline(std::exchange(other.mDeadline, 0)) {}

TQueryStatement& TQueryStatement::operator=(TQueryStatement&& other) noexcept {
    // Without this test a self-assignment would finalize the statement it is meant to keep.
    if (this != &other) {
        sqlite3_finalize(mStmt);
        mOwner = std::exchange(other.mOwner, nullptr);
        mStmt = std::exchange(other.mStmt, nullptr);
        mCancel = std::exchange(other.mCancel, nullptr);
        mColumns = std::move(other.mColumns);
        mDeadline = std::exchange(other.mDeadline, 0);
    }
    return *this;
}

TQueryStatement::~TQueryStatement() {
    sqlite3_finalize(mStmt);
}

namespace {

// Besides an index out of range, this catches a bind on a statement that has been stepped and not
// reset, which SQLite refuses as misuse.
void CheckBind(sqlite3_stmt* stmt, int rc) {
    if (rc != SQLITE_OK)
        throw EQueryError(sqlite3_errmsg(sqlite3_db_handle(stmt)), rc & 0xFF);
}

} // namespace

void TQueryStatement::BindNull(int index) {
    CheckBind(mStmt, sqlite3_bind_null(mStmt, index));
}

void TQueryStatement::BindInteger(int index, std::int64_t value) {
    CheckBind(mStmt, sqlite3_bind_int64(mStmt, index, value));
}

void TQueryStatement::BindReal(int index, double value) {
    CheckBind(mStmt, sqlite3_bind_double(mStmt, index, value));
}

void TQueryStatement::BindText(int index, std::string_view utf8) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so utf8 need not outlive the
    // call. A view whose data pointer is null binds NULL, not an empty text.
    CheckBind(mStmt, sqlite3_bind_text64(mStmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool TQueryStatement::Step() {
    TLogQuery::TState& state = *mOwner->mState;
    // Tested here as well as in Progress, since a short statement can finish before Progress is
    // first called.
    if (mCancel != nullptr && mCancel->load(std::memory_order_relaxed))
        throw EQueryInterrupted();
    const TQueryLimits& limits = state.Limits;
    // Set once, at the first Step, and kept over the rows, so the limit covers the whole run. 2.5
    // seconds become 2500000000 ns after now; -1 means started without a limit. The bound of
    // 9.0e18 keeps the cast within 64 bits.
    if (mDeadline == 0)
        mDeadline = limits.TimeLimitS > 0 ? SteadyNanoseconds() + static_cast<std::int64_t>(std::min(
                                                                        limits.TimeLimitS * 1e9, 9.0e18))
                                          : -1;
    // Catches time the caller spent between steps, which Progress cannot see.
    if (mDeadline > 0 && SteadyNanoseconds() > mDeadline) {
        sqlite3_reset(mStmt);
        throw EQueryLimit(EQueryLimit::TKind::Time, "the query ran longer than " + SecondsText(limits.TimeLimitS));
    }
    state.Tables.Pending = nullptr;
    state.RunningCancel = mCancel;
    // Progress knows 0 as "no deadline", so the -1 is translated.
    state.RunningDeadline = mDeadline > 0 ? mDeadline : 0;
    state.TimedOut = false;
    state.Temp->ClearExceeded();
    {
        // The lock covers the flag alone. Held over sqlite3_step, it would block Interrupt until
        // the query had ended by itself.
        std::lock_guard<std::mutex> lock(state.RunMutex);
        state.Running = true;
    }
    const int rc = sqlite3_step(mStmt);
    {
        std::lock_guard<std::mutex> lock(state.RunMutex);
        state.Running = false;
    }
    // The cancel flag belongs to the caller, so its pointer is not kept beyond the call.
    state.RunningCancel = nullptr;
    state.RunningDeadline = 0;
    if (rc == SQLITE_ROW)
        return true;
    // The run is over, finished or failed, and the next one counts its time anew.
    mDeadline = 0;
    if (rc == SQLITE_DONE)
        return false;
    // The message before the reset, which may replace it.
    const std::string message = sqlite3_errmsg(mOwner->mDb);
    sqlite3_reset(mStmt);
    // Comes before the tests of rc: when the table code failed, its own exception says more than
    // the code SQLite made of it.
    if (state.Tables.Pending) {
        std::exception_ptr pending = std::exchange(state.Tables.Pending, nullptr);
        std::rethrow_exception(pending);
    }
    if ((rc & 0xFF) == SQLITE_INTERRUPT && state.TimedOut)
        throw EQueryLimit(EQueryLimit::TKind::Time, "the query ran longer than " + SecondsText(limits.TimeLimitS));
    if ((rc & 0xFF) == SQLITE_INTERRUPT)
        throw EQueryInterrupted();
    // SQLITE_FULL counts as the memory limit just when Temp says its cap was passed. SQLITE_TOOBIG
    // needs no such test, since SetLimits derives the length bound from the same cap.
    if (((rc & 0xFF) == SQLITE_FULL && state.Temp->Exceeded()) || (rc & 0xFF) == SQLITE_TOOBIG)
        throw EQueryLimit(EQueryLimit::TKind::Memory,
                          "the query needs more than " + SizeText(limits.MaxMemory) + " of temporary storage");
    // The process itself ran out of memory, which is not a bound of the query.
    if ((rc & 0xFF) == SQLITE_NOMEM)
        throw std::bad_alloc();
    throw EQueryError(message, rc & 0xFF);
}

void TQueryStatement::Reset() {
    // The result is ignored on purpose: sqlite3_reset repeats the error of the last step, which
    // Step has already thrown.
    sqlite3_reset(mStmt);
    mDeadline = 0;
}

TQueryType TQueryStatement::Type(int column) const {
    switch (sqlite3_column_type(mStmt, column)) {
    case SQLITE_INTEGER:
        return TQueryType::Integer;
    case SQLITE_FLOAT:
        return TQueryType::Real;
    case SQLITE_TEXT:
    // Blobs count as text, so callers get their raw bytes through Text().
    case SQLITE_BLOB:
        return TQueryType::Text;
    default:
        return TQueryType::Null;
    }
}

// On a column of another type SQLite converts the value: NULL reads as 0, the text '12abc' as 12.
std::int64_t TQueryStatement::Integer(int column) const {
    return sqlite3_column_int64(mStmt, column);
}

double TQueryStatement::Real(int column) const {
    return sqlite3_column_double(mStmt, column);
}

std::string_view TQueryStatement::Text(int column) const {
    // A blob is fetched as it is, without a conversion to text. The pointer has to be taken before
    // the size, because sqlite3_column_text may convert the value and the size must be that of the
    // result: the integer 42 gives "42" and 2.
    const void* data = sqlite3_column_type(mStmt, column) == SQLITE_BLOB
                           ? sqlite3_column_blob(mStmt, column)
                           : static_cast<const void*>(sqlite3_column_text(mStmt, column));
    const int size = sqlite3_column_bytes(mStmt, column);
    // NULL and an empty text both come back as an empty view; Type() tells them apart.
    if (data == nullptr || size <= 0)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

TQueryValue TQueryStatement::Value(int column) const {
    TQueryValue v;
    v.Type = Type(column);
    switch (v.Type) {
    case TQueryType::Integer:
        v.Integer = Integer(column);
        break;
    case TQueryType::Real:
        v.Real = Real(column);
        break;
    case TQueryType::Text:
        v.Text = Text(column);
        break;
    case TQueryType::Null:
        break;
    }
    return v;
}

void TQueryStatement::Row(std::vector<TQueryValue>& out) const {
    const int n = ColumnCount();
    out.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TQueryValue& v = out[static_cast<std::size_t>(i)];
        v.Type = Type(i);
        // The cell may hold a value of the previous row. All fields are reset because the
        // comparison of TQueryValue looks at each of them, whatever the type; clear() and assign()
        // let the string keep its storage.
        v.Integer = 0;
        v.Real = 0.0;
        v.Text.clear();
        switch (v.Type) {
        case TQueryType::Integer:
            v.Integer = Integer(i);
            break;
        case TQueryType::Real:
            v.Real = Real(i);
            break;
        case TQueryType::Text:
            v.Text.assign(Text(i));
            break;
        case TQueryType::Null:
            break;
        }
    }
}

