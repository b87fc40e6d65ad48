#include "query/SqliteExport.h"

#include "query/LogQuery.h"
#include "query/LogTables.h"
#include "query/SessionColumns.h"
#include "session_log/Sessions.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The tables as ordinary tables: the columns of the query connection's
// tables, in the same order and with the same types; the position and the
// sequence number are the row ids.
const std::string& Schema() {
    static const std::string schema =
        "CREATE TABLE sessions(" + ColumnDeclarations(kSessionColumns, "list_row") + ");"
        "CREATE TABLE events(" + ColumnDeclarations(kEventColumns, "seq") + ");"
        "INSERT INTO sessions SELECT * FROM log_sessions;"
        "INSERT INTO events SELECT * FROM log_events;"
        "CREATE INDEX sessions_id ON sessions(id);"
        "CREATE INDEX sessions_created ON sessions(created);"
        "CREATE INDEX sessions_remote_addr ON sessions(remote_addr);"
        "CREATE INDEX events_session_id ON events(session_id, row);"
        "CREATE INDEX events_time ON events(time);"
        "CREATE INDEX events_remote_addr ON events(remote_addr);";
    return schema;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ExistsMessage(const std::string& path) {
    return "The file \"" + path + "\" exists already.";
}

// Refuses anything at path but a regular file (a symbolic link included).
void CheckReplaceable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EQueryError("\"" + path + "\" is not a regular file; only a regular file is replaced", SQLITE_CANTOPEN);
}

// An open database that is closed on every path.
struct TDatabase {
    sqlite3* Db = nullptr;
    ~TDatabase() { sqlite3_close_v2(Db); }
};

// The file being written, removed unless it was moved into place.
struct TPartFile {
    std::string Path;
    bool Keep = false;
    ~TPartFile() {
        if (!Keep)
            std::remove(Path.c_str());
    }
};

void Check(sqlite3* db, int rc, TLogTablesContext& context) {
    if (rc == SQLITE_OK)
        return;
    if (context.Pending) {
        std::exception_ptr pending = std::exchange(context.Pending, nullptr);
        std::rethrow_exception(pending);
    }
    throw EQueryError(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xFF);
}

// Moves from onto to; without replace, an existing file at to is kept.
void MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
    if (!replace) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return;
        if (errno == EEXIST)
            throw EQueryError(ExistsMessage(to), SQLITE_CANTOPEN);
        if (errno != EINVAL && errno != ENOSYS)
            throw EQueryError("Cannot write \"" + to + "\": " + std::strerror(errno), SQLITE_CANTOPEN);
        // A file system without the no-replace move: test, then move.
        if (FileExists(to))
            throw EQueryError(ExistsMessage(to), SQLITE_CANTOPEN);
    }
    CheckReplaceable(to);
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw EQueryError("Cannot write \"" + to + "\": " + std::strerror(errno), SQLITE_CANTOPEN);
}

} // namespace

void ExportSqliteDatabase(const TSessions& sessions, const std::string& path, bool replace) {
    if (path.empty())
        throw EQueryError("No database file name given.", SQLITE_CANTOPEN);
    if (!replace && FileExists(path))
        throw EQueryError(ExistsMessage(path), SQLITE_CANTOPEN);
    CheckReplaceable(path);

    // The part file is made new here (never through a link left at its name).
    TPartFile part{SqliteExportPartPath(path), true};
    std::remove(part.Path.c_str()); // one left by a process of the same id (a link goes, not its target)
    const int made = ::open(part.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (made < 0)
        throw EQueryError("Cannot write \"" + part.Path + "\": " + std::strerror(errno), SQLITE_CANTOPEN);
    ::close(made);
    part.Keep = false;

    TLogTablesContext context;
    context.Sessions = &sessions;
    {
        TDatabase database;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE;
        int rc = sqlite3_open_v2(part.Path.c_str(), &database.Db, flags, nullptr);
        if (rc != SQLITE_OK)
            throw EQueryError("Cannot write \"" + path + "\": " +
                                  (database.Db != nullptr ? sqlite3_errmsg(database.Db) : sqlite3_errstr(rc)),
                              rc & 0xFF);
        sqlite3* db = database.Db;
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        Check(db, RegisterLogTables(db, &context, "log_sessions", "log_events"), context);
        // The file is moved into place only when complete, so no journal is needed.
        Check(db, sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr, nullptr),
              context);
        Check(db, sqlite3_exec(db, Schema().c_str(), nullptr, nullptr, nullptr), context);
        Check(db, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), context);
        rc = sqlite3_close(db);
        database.Db = nullptr;
        if (rc != SQLITE_OK)
            throw EQueryError("Cannot write \"" + path + "\": " + sqlite3_errstr(rc), rc & 0xFF);
    }
    // The data reach the disk before the file takes the name.
    const int fd = ::open(part.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    MoveIntoPlace(part.Path, path, replace);
    part.Keep = true;
}

std::string SqliteExportPartPath(const std::string& path) {
    return path + ".part-" + std::to_string(::getpid());
}
