#include "query/ParquetExport.h"

#include "parquet/ParquetFile.h"
#include "query/ColumnValues.h"
#include "query/LogQuery.h"
#include "query/LogTables.h"
#include "query/SessionColumns.h"
#include "session_log/Sessions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <span>
#include <sqlite3.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// The folder of the events without a time, as Hive names a NULL partition.
constexpr std::string_view kNullDay = "__HIVE_DEFAULT_PARTITION__";
// Rows kept in the day buffers together before the fullest is written as a
// smaller row group.
constexpr std::size_t kMaxBufferedRows = 4 * kParquetRowGroupRows;

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error) {
    throw EQueryError(what + " \"" + path + "\": " + std::strerror(error), SQLITE_CANTOPEN);
}

TParquetType TypeOf(const TColumnInfo& column) {
    if (column.Kind == TColumnKind::Time)
        return TParquetType::TimestampMillis;
    const std::string_view sql = column.SqlType;
    if (sql == "INTEGER")
        return TParquetType::Int64;
    if (sql == "REAL")
        return TParquetType::Double;
    return TParquetType::String;
}

std::vector<TParquetColumnSpec> Schema(std::span<const TColumnInfo> columns) {
    std::vector<TParquetColumnSpec> schema;
    for (const TColumnInfo& column : columns)
        schema.push_back({column.Name, TypeOf(column)});
    return schema;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The milliseconds since 1970-01-01 00:00:00 of a time text
// 'YYYY-MM-DD HH:MM:SS.sss' (local wall-clock time, no zone).
bool TimeTextMillis(std::string_view text, std::int64_t& out) {
    if (text.size() != 23)
        return false;
    const auto digits = [&](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t k = at; k < at + count; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return false;
            value = value * 10 + (text[k] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour) ||
        !digits(14, 2, minute) || !digits(17, 2, second) || !digits(20, 3, milli))
        return false;
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    out = ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + milli;
    return true;
}

// A statement of the connection stepped through SQLite's own API, so that
// a text is read where it lies: sqlite3_column_text would copy each text the
// tables hand over in place, to end it with a NUL. Every 4096 rows it looks
// at a cancel flag.
class TRows {
public:
    TRows(const TLogQuery& query, const char* sql, const std::atomic<bool>& cancel)
        : mDb(query.Handle()), mCancel(cancel) {
        const int rc = sqlite3_prepare_v2(mDb, sql, -1, &mStmt, nullptr);
        if (rc != SQLITE_OK)
            throw EQueryError(sqlite3_errmsg(mDb), rc & 0xFF);
    }
    ~TRows() { sqlite3_finalize(mStmt); }
    TRows(const TRows&) = delete;
    TRows& operator=(const TRows&) = delete;

    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(mStmt, index, value); }

    bool Step() {
        if ((++mRows & 4095) == 0 && mCancel.load(std::memory_order_relaxed))
            throw EQueryInterrupted();
        const int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw EQueryError(sqlite3_errmsg(mDb), rc & 0xFF);
    }

    int Type(int column) const { return sqlite3_column_type(mStmt, column); }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(mStmt, column); }
    double Real(int column) const { return sqlite3_column_double(mStmt, column); }
    std::string_view Bytes(int column) const {
        const void* data = sqlite3_column_blob(mStmt, column);
        const int size = sqlite3_column_bytes(mStmt, column);
        if (data == nullptr || size <= 0)
            return {};
        return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
    }

private:
    sqlite3* mDb;
    sqlite3_stmt* mStmt = nullptr;
    const std::atomic<bool>& mCancel;
    std::uint32_t mRows = 0;
};

// Appends column c of the row to values.
void AppendValue(TParquetColumnValues& values, TParquetType type, const TRows& row, int c,
                 const char* name) {
    const int given = row.Type(c);
    if (given == SQLITE_NULL) {
        values.AppendNull();
        return;
    }
    switch (type) {
    case TParquetType::TimestampMillis: {
        std::int64_t millis = 0;
        if (given != SQLITE_TEXT || !TimeTextMillis(row.Bytes(c), millis))
            break;
        values.AppendInt64(millis);
        return;
    }
    case TParquetType::Int64:
        if (given != SQLITE_INTEGER)
            break;
        values.AppendInt64(row.Integer(c));
        return;
    case TParquetType::Double:
        if (given != SQLITE_INTEGER && given != SQLITE_FLOAT)
            break;
        values.AppendDouble(row.Real(c));
        return;
    case TParquetType::String:
        if (given != SQLITE_TEXT)
            break;
        values.AppendString(row.Bytes(c));
        return;
    }
    throw EQueryError(std::string("The column ") + name + " holds a value of another type.");
}

// ------------------------------------------------------------ files

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError("Cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A file of the staging folder, written a row group at a time; it is opened
// for each write, so that a log of many days needs no descriptor per day.
class TStagedFile {
public:
    TStagedFile(std::string path, const std::vector<TParquetColumnSpec>& schema,
                const TParquetOptions& options)
        : mPath(std::move(path)), mEncoder(schema, options) {}

    // bytes: the thread's buffer for a row group's bytes, shared by its
    // files so that its memory is made once.
    void Append(const TParquetRowGroup& group, std::string& bytes) {
        bytes.clear();
        mEncoder.EncodeRowGroup(group, bytes);
        Write(bytes);
    }

    // The footer; the data reach the disk before the file is moved into place.
    void Finish() {
        const int fd = Open();
        try {
            WriteAll(fd, mEncoder.Footer(), mPath);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const bool synced = ::fsync(fd) == 0;
        const int error = errno;
        if (::close(fd) != 0 || !synced)
            ThrowFileError("Cannot write", mPath, synced ? errno : error);
    }

private:
    int Open() {
        int fd = -1;
        if (!mCreated) {
            fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                mCreated = true;
                try {
                    WriteAll(fd, TParquetEncoder::Head(), mPath);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
        } else {
            fd = ::open(mPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            ThrowFileError("Cannot write", mPath, errno);
        return fd;
    }

    void Write(const std::string& bytes) {
        const int fd = Open();
        try {
            WriteAll(fd, bytes, mPath);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0)
            ThrowFileError("Cannot write", mPath, errno);
    }

    std::string mPath;
    TParquetEncoder mEncoder;
    bool mCreated = false;
};

// The rows of one table (or of a slice of it), split by a key (the day of
// an event; one key for the sessions) into row groups of at most
// kParquetRowGroupRows rows, each encoded and written as it fills into the
// staging folder's file of its key. Used by one thread.
class TTableSplitter {
public:
    TTableSplitter(std::string folder, std::span<const TColumnInfo> columns, std::string prefix,
                   std::string suffix, const TParquetOptions& options)
        : mFolder(std::move(folder)), mColumns(columns), mSchema(Schema(columns)),
          mPrefix(std::move(prefix)), mSuffix(std::move(suffix)), mOptions(options) {}

    // The row group to append a row under key to: every column gets one
    // value, then Added is called.
    TParquetRowGroup& Rows(std::string_view key) {
        if (mCurrent == nullptr || key != mCurrentKey) {
            auto found = mBuffers.find(key);
            if (found == mBuffers.end())
                found = mBuffers.emplace(std::string(key), TBuffer(mSchema.size())).first;
            mCurrentKey = found->first;
            mCurrent = &found->second;
        }
        return mCurrent->Rows;
    }

    // After a row was appended to Rows(key): writes a full row group, or
    // the fullest when the buffers hold too many rows.
    void Added() {
        ++mBuffered;
        if (mCurrent->Rows.Rows() >= kParquetRowGroupRows) {
            Write(mCurrentKey, *mCurrent);
        } else if (mBuffered > kMaxBufferedRows) {
            auto fullest = mBuffers.begin();
            for (auto it = mBuffers.begin(); it != mBuffers.end(); ++it)
                if (it->second.Rows.Rows() > fullest->second.Rows.Rows())
                    fullest = it;
            Write(fullest->first, fullest->second);
        }
    }

    // Appends the statement's row under key.
    void Add(std::string_view key, const TRows& row) {
        TParquetRowGroup& rows = Rows(key);
        for (std::size_t c = 0; c < mSchema.size(); ++c)
            AppendValue(rows.Columns[c], mSchema[c].Type, row, static_cast<int>(c), mColumns[c].Name);
        Added();
    }

    // Makes the key's file, also when no row comes for it.
    void Touch(std::string_view key) {
        auto found = mBuffers.find(key);
        if (found == mBuffers.end())
            found = mBuffers.emplace(std::string(key), TBuffer(mSchema.size())).first;
        Write(found->first, found->second);
    }

    // Writes every part-filled row group, then every file's footer; the
    // keys, in their order.
    std::vector<std::string> Finish() {
        std::vector<std::string> names;
        for (auto& [key, buffer] : mBuffers) {
            if (buffer.Rows.Rows() > 0 || !buffer.File)
                Write(key, buffer);
            buffer.File->Finish();
            names.push_back(key);
        }
        return names;
    }

    std::string FileName(std::string_view key) const {
        return mPrefix + std::string(key) + mSuffix + ".parquet";
    }

private:
    struct TBuffer {
        TParquetRowGroup Rows;
        std::unique_ptr<TStagedFile> File;
        explicit TBuffer(std::size_t columns) : Rows(columns) {}
    };

    void Write(const std::string& key, TBuffer& buffer) {
        if (!buffer.File)
            buffer.File =
                std::make_unique<TStagedFile>(mFolder + "/" + FileName(key), mSchema, mOptions);
        mBuffered -= buffer.Rows.Rows();
        buffer.File->Append(buffer.Rows, mBytes);
        buffer.Rows.Clear(); // keeping its memory for the next rows
    }

    std::string mFolder;
    std::span<const TColumnInfo> mColumns;
    std::vector<TParquetColumnSpec> mSchema;
    std::string mPrefix;
    std::string mSuffix;
    TParquetOptions mOptions;
    std::map<std::string, TBuffer, std::less<>> mBuffers;
    std::string mCurrentKey;
    TBuffer* mCurrent = nullptr;
    std::size_t mBuffered = 0;
    std::string mBytes; // a row group's, for every file
};

// A text value (ColumnValues.h: a null data() is NULL).
void AppendText(TParquetColumnValues& values, std::string_view text) {
    if (text.data() == nullptr)
        values.AppendNull();
    else
        values.AppendString(text);
}

// The events table's rows from offset (count of them; -1: all left), in
// its order (the sessions in list order, each one's events in turn), each
// value computed as the table computes it (ColumnValues.h), under the day of
// its time.
void WriteEvents(TTableSplitter& events, const TSessions& sessions, std::int64_t offset,
                 std::int64_t count, const std::atomic<bool>& cancel) {
    // The file column's values, made once.
    std::vector<std::string> fileTexts;
    std::vector<bool> fileKnown;
    for (std::int32_t f = 0; f < sessions.FileCount(); ++f) {
        std::string text;
        fileKnown.push_back(FileUtf8(sessions, f, text).data() != nullptr);
        fileTexts.push_back(std::move(text));
    }
    std::int32_t entry = 0;
    std::int64_t row = offset; // rows of earlier sessions to pass over
    while (entry < sessions.Count() &&
           row >= static_cast<std::int64_t>(sessions.Session(entry)->Events().size()))
        row -= static_cast<std::int64_t>(sessions.Session(entry++)->Events().size());
    unsigned fields = 0;
    for (int column = 0; column < kEventColumnCount; ++column)
        if (EventField(column) != kRecordFieldCount)
            fields |= FieldBit(EventField(column));
    TFieldView views[kRecordFieldCount];
    TRecordLayout layout;
    TBulkRead bulk;
    std::string idBuffer;
    std::string text;
    std::uint32_t visited = 0;
    constexpr std::size_t kAhead = 8;
    for (std::int64_t left = count; entry < sessions.Count() && left != 0; ++entry, row = 0) {
        const TSession& session = *sessions.Session(entry);
        const TEventList& list = session.Events();
        std::string_view id;
        IdUtf8(session, idBuffer, id);
        for (; row < static_cast<std::int64_t>(list.size()) && left != 0; ++row, --left) {
            if ((++visited & 4095) == 0 && cancel.load(std::memory_order_relaxed))
                throw EQueryInterrupted();
            const auto at = static_cast<std::size_t>(row);
            if (at + kAhead < list.size())
                list[at + kAhead].Prefetch();
            const TSessionEvent event = list[at];
            const double stamp = event.TimeStamp();
            char time[kQueryTimeLength];
            const bool timed = FormatQueryTime(stamp, time);
            TParquetRowGroup& rows =
                events.Rows(timed ? std::string_view(time, 10) : kNullDay);
            auto& columns = rows.Columns;
            AppendText(columns[ecSessionId], id);
            columns[ecRow].AppendInt64(row + 1);
            columns[ecSeq].AppendInt64(event.Seq());
            std::int64_t millis = 0;
            if (timed && TimeTextMillis(std::string_view(time, kQueryTimeLength), millis))
                columns[ecTime].AppendInt64(millis);
            else
                columns[ecTime].AppendNull();
            if (std::isnan(stamp)) // SQLite makes NULL of a REAL that is not a number
                columns[ecStamp].AppendNull();
            else
                columns[ecStamp].AppendDouble(stamp);
            columns[ecKind].AppendInt64(event.EventId());
            columns[ecEvent].AppendString(KindTextUtf8(event.EventId()));
            event.ReadFieldViews(views, fields, layout, &bulk);
            AppendText(columns[ecRemoteAddr], FieldTextUtf8(views[EventField(ecRemoteAddr)], layout, text));
            AppendText(columns[ecPath], FieldTextUtf8(views[EventField(ecPath)], layout, text));
            AppendText(columns[ecCookies], FieldListUtf8(views[EventField(ecCookies)], text));
            AppendText(columns[ecContent], FieldListUtf8(views[EventField(ecContent)], text));
            const std::int32_t file = event.File();
            if (file >= 0 && file < sessions.FileCount() && fileKnown[static_cast<std::size_t>(file)])
                columns[ecFile].AppendString(fileTexts[static_cast<std::size_t>(file)]);
            else
                columns[ecFile].AppendNull();
            events.Added();
        }
    }
}

// A part of the export that one thread writes: the sessions, or a slice of
// the events (Count rows from Offset, in the table's order; -1: all left).
struct TExportTask {
    bool Sessions = false;
    std::int64_t Offset = 0;
    std::int64_t Count = 0;
    std::string Suffix; // of the slice's part files: "-K" when the events come in slices
};

// Writes a task's files into the staging folder; their names there and
// their paths under DIR.
std::vector<std::pair<std::string, std::string>>
RunTask(const TExportTask& task, const TSessions& sessions, const std::string& folder,
        const std::string& name, const TParquetOptions& options, const std::atomic<bool>& cancel) {
    std::vector<std::pair<std::string, std::string>> files;
    if (task.Sessions) {
        TLogQuery query(sessions);
        TTableSplitter table(folder, kSessionColumns, "", "", options);
        table.Touch("sessions"); // an empty registry still gets its (empty) sessions file
        TRows rows(query, "SELECT * FROM sessions", cancel);
        while (rows.Step())
            table.Add("sessions", rows);
        for (const std::string& key : table.Finish())
            files.emplace_back(table.FileName(key), "sessions/" + name + ".parquet");
        return files;
    }
    TTableSplitter events(folder, kEventColumns, "events-", task.Suffix, options);
    WriteEvents(events, sessions, task.Offset, task.Count, cancel);
    for (const std::string& key : events.Finish())
        files.emplace_back(events.FileName(key),
                           "events/day=" + key + "/" + name + task.Suffix + ".parquet");
    return files;
}

// Makes the folder at path unless a folder is there.
void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0)
        return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw EQueryError("\"" + path + "\" is not a folder.", SQLITE_CANTOPEN);
    }
    ThrowFileError("Cannot make the folder", path, error);
}

// Moves from onto to, never over an existing file.
void MoveNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        throw EQueryError("The file \"" + to + "\" exists already.", SQLITE_CANTOPEN);
    if (errno != EINVAL && errno != ENOSYS)
        ThrowFileError("Cannot write", to, errno);
    // A file system without the no-replace move: test, then move.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        throw EQueryError("The file \"" + to + "\" exists already.", SQLITE_CANTOPEN);
    if (std::rename(from.c_str(), to.c_str()) != 0)
        ThrowFileError("Cannot write", to, errno);
}

} // namespace

std::string ParquetPartName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "host");
    std::string name = "part-";
    for (const char* p = host; *p != '\0'; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    name += '-' + std::to_string(::getpid()) + '-';
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    name += stamp;
    std::random_device random;
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08x", static_cast<unsigned>(random()));
    name += tail;
    return name;
}

TParquetExport::TParquetExport(std::string dir, std::string name, std::string createdBy)
    : mDir(std::move(dir)), mName(std::move(name)), mCreatedBy(std::move(createdBy)) {
    if (mDir.empty())
        throw EQueryError("No folder name given.", SQLITE_CANTOPEN);
    while (mDir.size() > 1 && mDir.back() == '/')
        mDir.pop_back();
    MakeFolder(mDir);
    mStaging = mDir + "/." + mName + ".tmp";
    if (::mkdir(mStaging.c_str(), 0755) != 0)
        ThrowFileError("Cannot make the folder", mStaging, errno);
}

TParquetExport::~TParquetExport() {
    if (!mDone)
        RemoveStagingFolder(mStaging.c_str());
}

void TParquetExport::Write(const TSessions& sessions) {
    if (mDone || !mStaged.empty())
        throw EQueryError("The Parquet export was written already.");
    TParquetOptions options;
    options.CreatedBy = mCreatedBy;

    // The sessions, and the events in slices of whole row groups, each
    // slice its own files, so that every core writes a part.
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::int64_t events = 0;
    for (std::int32_t i = 0; i < sessions.Count(); ++i)
        events += static_cast<std::int64_t>(sessions.Session(i)->Events().size());
    const auto groupRows = static_cast<std::int64_t>(kParquetRowGroupRows);
    const std::int64_t groups = std::max<std::int64_t>(1, (events + groupRows - 1) / groupRows);
    const std::int64_t slices =
        std::min<std::int64_t>(groups, static_cast<std::int64_t>(2 * threads));
    std::vector<TExportTask> tasks = {{true, 0, 0, ""}};
    const std::int64_t perSlice = (groups + slices - 1) / slices * groupRows;
    for (std::int64_t k = 0; k < slices; ++k) // the last slice takes every row left (-1)
        tasks.push_back({false, k * perSlice, k + 1 < slices ? perSlice : -1,
                         slices > 1 ? "-" + std::to_string(k + 1) : ""});

    std::vector<std::vector<std::pair<std::string, std::string>>> done(tasks.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancel{false};
    std::mutex failing;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t t = next++; t < tasks.size() && !cancel; t = next++) {
            try {
                done[t] = RunTask(tasks[t], sessions, mStaging, mName, options, cancel);
            } catch (const EParquetError& error) {
                std::lock_guard lock(failing);
                if (!failure)
                    failure = std::make_exception_ptr(EQueryError(
                        std::string("Cannot write the Parquet files: ") + error.what()));
                cancel = true;
            } catch (...) {
                std::lock_guard lock(failing);
                if (!failure)
                    failure = std::current_exception();
                cancel = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < std::min<std::size_t>(threads, tasks.size()); ++k)
            helpers.emplace_back([&] {
                // Signals go to the calling thread.
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                work();
            });
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
    for (auto& files : done)
        mStaged.insert(mStaged.end(), files.begin(), files.end());
}

void TParquetExport::Publish() {
    if (mDone)
        return;
    try {
        MakeFolder(mDir + "/events");
        MakeFolder(mDir + "/sessions");
        for (const auto& [staged, target] : mStaged) {
            const std::string path = mDir + "/" + target;
            MakeFolder(path.substr(0, path.rfind('/')));
            MoveNew(mStaging + "/" + staged, path);
            mPublished.push_back(path);
        }
    } catch (...) {
        for (const std::string& path : mPublished)
            ::unlink(path.c_str());
        mPublished.clear();
        throw;
    }
    mDone = true;
    ::rmdir(mStaging.c_str());
}

void RemoveStagingFolder(const char* path) noexcept {
    // Another thread may still add a file while the first are removed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        alignas(8) char entries[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
                unsigned short length = 0;
                std::memcpy(&length, entries + at + 16, sizeof length);
                const char* name = entries + at + 19;
                const bool dots =
                    name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                if (!dots)
                    ::unlinkat(fd, name, 0);
                at += length;
            }
        }
        ::close(fd);
        if (::rmdir(path) == 0 || errno != ENOTEMPTY)
            return;
    }
}
