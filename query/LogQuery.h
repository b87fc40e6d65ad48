// SQL over a loaded session registry.
//
// A TLogQuery is one SQLite connection whose tables `sessions` and `events`
// read the registry in place (virtual tables: nothing is copied). The
// connection is read-only: extension loading is off, and ATTACH, every write
// and every schema change are refused with a clear error. A failing query
// reports SQLite's own message.
//
//   sessions  one row per session, in list order:
//     id, list_row (1-based), created, destroyed, last_access (time texts),
//     created_stamp, last_stamp (day numbers), events, requests,
//     remote_addr, browser, user_agent, new_id, state, duration_s
//   events    one row per event:
//     session_id, row (1-based, in its session's grid), seq (1-based, among
//     the file's records), time (time text), stamp, kind, event,
//     remote_addr, path, cookies, content
//
// Time texts read 'YYYY-MM-DD HH:MM:SS.sss' and are NULL where the stamp is
// not a number, infinite or outside the years 1 to 9999. Every text is UTF-8.
//
// Bounds (TQueryLimits): a statement's temporary storage (sorts, DISTINCT,
// GROUP BY, materialised subqueries, recursive queues) is kept in memory,
// never in files, under a cap; a statement may also be given a time limit.
// Past either it fails with EQueryLimit.
//
// Threads: a connection and its statements are used by one thread at a time
// (any thread: it may be made on one thread and used on a worker).
// Interrupt() may be called from any thread while the connection lives, also
// when its statement has just ended. The registry must outlive the
// connection and must not be written (load, follow) while a statement of it
// runs; a statement started after the registry grew sees the new sessions and
// events. What the tables derive from many events (a long session's request
// count, the sessions in id order) is kept by the connection and brought up
// to date when the registry grew.
#pragma once

#include "platform/Exceptions.h"
#include "platform/DateTime.h"
#include "platform/TimeText.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSessions;
struct sqlite3;
struct sqlite3_stmt;

// A query that could not be prepared or run; the message is SQLite's (or
// the authorizer's refusal), what() in UTF-8.
class EQueryError : public Exception {
public:
    // code: SQLite's primary result code (SQLITE_ERROR, SQLITE_AUTH, ...).
    explicit EQueryError(const std::string& utf8Message, int code = 1);
    int Code() const noexcept { return mCode; }

private:
    int mCode = 1;
};

// A statement stopped by Interrupt() or by its cancel flag: "interrupted".
class EQueryInterrupted : public EQueryError {
public:
    EQueryInterrupted();
};

// A statement stopped by a bound of TQueryLimits: "the query needs more
// than 512 MiB of temporary storage" or "the query ran longer than 10
// seconds".
class EQueryLimit : public EQueryError {
public:
    enum class TKind { Memory, Time };
    EQueryLimit(TKind kind, const std::string& utf8Message);
    TKind Kind() const noexcept { return mKind; }

private:
    TKind mKind;
};

// The bounds of a connection's statements.
struct TQueryLimits {
    // The default cap of temporary storage: 512 MiB.
    static constexpr std::int64_t kDefaultMaxMemory = std::int64_t{512} << 20;
    // The smallest cap used: 1 MiB.
    static constexpr std::int64_t kMinMaxMemory = std::int64_t{1} << 20;
    // Bytes of temporary storage a statement may hold (in memory; the cap
    // also bounds the length of one text or blob). At least kMinMaxMemory
    // is used.
    std::int64_t MaxMemory = kDefaultMaxMemory;
    // Seconds a statement may run, from its first Step to its end (the time
    // the caller spends between steps counts); 0 or less: no limit.
    double TimeLimitS = 0.0;
};

enum class TQueryType { Null, Integer, Real, Text };

// One value of a result row.
struct TQueryValue {
    TQueryType Type = TQueryType::Null;
    std::int64_t Integer = 0; // when Type is Integer
    double Real = 0.0;        // when Type is Real
    std::string Text;         // UTF-8, when Type is Text (BLOBs too, as bytes)

    friend bool operator==(const TQueryValue&, const TQueryValue&) = default;
};

// A whole result: column names and rows.
struct TQueryTable {
    std::vector<std::string> Columns;
    std::vector<std::vector<TQueryValue>> Rows;
};

class TLogQuery;

// One prepared statement of a connection; must not outlive it. Movable.
class TQueryStatement {
public:
    TQueryStatement(TQueryStatement&& other) noexcept;
    TQueryStatement& operator=(TQueryStatement&& other) noexcept;
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;
    ~TQueryStatement();

    // The result's column names, in order (fixed at prepare time).
    const std::vector<std::string>& ColumnNames() const { return mColumns; }
    int ColumnCount() const { return static_cast<int>(mColumns.size()); }

    // Binds a parameter (?, ?NNN, :name; the first is 1) before the first
    // Step or after Reset. Throws EQueryError for an index out of range.
    void BindNull(int index);
    void BindInteger(int index, std::int64_t value);
    void BindReal(int index, double value);
    void BindText(int index, std::string_view utf8);

    // Advances to the next row: true when one is ready, false at the end.
    // Throws EQueryError with SQLite's message, EQueryInterrupted when
    // interrupted, EQueryLimit past a bound, or the registry's own exception
    // (EFileChanged) when a text could not be read from the log file.
    bool Step();
    // Back to before the first row, keeping the bindings; the time limit
    // counts again from the next Step.
    void Reset();

    // The current row's values (column 0 first); valid after Step returned
    // true. Text(i) stays valid until the next Step, Reset or destruction.
    TQueryType Type(int column) const;
    std::int64_t Integer(int column) const;
    double Real(int column) const;
    std::string_view Text(int column) const;
    TQueryValue Value(int column) const;
    // The whole row, reusing out's storage.
    void Row(std::vector<TQueryValue>& out) const;

private:
    friend class TLogQuery;
    TQueryStatement(TLogQuery& owner, sqlite3_stmt* stmt, const std::atomic<bool>* cancel);

    TLogQuery* mOwner = nullptr;
    sqlite3_stmt* mStmt = nullptr;
    const std::atomic<bool>* mCancel = nullptr;
    std::vector<std::string> mColumns;
    // When the time limit ends (steady clock, nanoseconds); 0: not started.
    std::int64_t mDeadline = 0;
};

class TLogQuery {
public:
    // Opens an in-memory connection over sessions with the given bounds.
    // Throws EQueryError when SQLite cannot be set up.
    explicit TLogQuery(const TSessions& sessions, const TQueryLimits& limits = {});
    TLogQuery(const TLogQuery&) = delete;
    TLogQuery& operator=(const TLogQuery&) = delete;
    ~TLogQuery();

    // Prepares one statement (text after it other than blanks and comments is
    // refused). cancel, when given, is polled while the statement steps; once
    // it reads true, Step throws EQueryInterrupted. Throws EQueryError with
    // SQLite's message for a syntax error, an unknown table or column, or a
    // refused operation.
    TQueryStatement Prepare(std::string_view sql, const std::atomic<bool>* cancel = nullptr);

    // Prepares and steps sql to its end, collecting at most maxRows rows
    // (the rest are not computed). Throws as Prepare and Step do.
    TQueryTable Run(std::string_view sql, std::size_t maxRows = SIZE_MAX,
                    const std::atomic<bool>* cancel = nullptr);

    // Stops the statement stepping now on this connection (its Step throws
    // EQueryInterrupted) with sqlite3_interrupt. Callable from any thread
    // while the connection lives; no effect when no Step runs, so a late call
    // never touches the next statement. Use a cancel flag to stop a
    // statement that may not have started.
    void Interrupt() noexcept;

    // The bounds; new ones apply to the Steps that start after the call (the
    // same thread as the statements, or between them).
    const TQueryLimits& Limits() const;
    void SetLimits(const TQueryLimits& limits);

    // The registry read.
    const TSessions& Sessions() const { return mSessions; }

    // Whether a statement prepared so far reads texts of the records: an
    // events column of a record's text, or a sessions column taken from a
    // record (the address, browser, agent, new id or state). Known from the
    // plans, so a statement prepared over an empty registry tells how one
    // would read a loaded file.
    bool ReadsRecordTexts() const;

    // The SQLite connection, for a caller that wants more of SQLite's API.
    sqlite3* Handle() const { return mDb; }

private:
    friend class TQueryStatement;
    struct TState;
    const TSessions& mSessions;
    std::unique_ptr<TState> mState;
    sqlite3* mDb = nullptr;
};

