// Writing a registry's two tables as Parquet files into a folder that other
// exports (a farm's other servers) may write into as well.
//
// Contract:
// - The tables are those of the query connection (LogQuery.h), with the same
//   columns in the same order and the same values (the events computed from
//   the registry by the helpers the SQL table uses, ColumnValues.h; the
//   sessions read through the connection): a time column is a
//   TIMESTAMP in milliseconds of the server's local time (the SQL table's
//   'YYYY-MM-DD HH:MM:SS.sss' text, no time zone), NULL where the text is
//   NULL; an INTEGER column is INT64, a REAL one DOUBLE, a TEXT one a UTF-8
//   string (dictionary encoded where its values repeat). See
//   parquet/ParquetFile.h for the encoding.
// - Layout under DIR: the events of each day (the date of their time) in
//   DIR/events/day=YYYY-MM-DD/, events without a time in
//   DIR/events/day=__HIVE_DEFAULT_PARTITION__/, the sessions in
//   DIR/sessions/NAME.parquet. NAME (ParquetPartName) holds the host name,
//   the process id, the time and a random part, so exports from many servers
//   into one DIR never meet. The events are written in slices of whole row
//   groups, in the table's order, on every core: a day folder holds
//   NAME.parquet, or with more than one slice NAME-K.parquet from each slice
//   K that met the day. Row groups hold at most kParquetRowGroupRows rows
//   (fewer where a log of many days fills many at once), each with the
//   minimum and maximum of every time and integer column.
// - All or nothing: the files are written into a hidden staging folder
//   DIR/.NAME.tmp and moved into place by Publish; the destructor removes
//   whatever was staged and not published, and a failed Publish takes back
//   what it had moved. A process ended by a signal removes the staging
//   folder itself (RemoveStagingFolder is safe in a signal handler).
// - Threads: Write runs the sessions and each slice of the events on a
//   thread of its own (as many at once as the machine has cores; the
//   calling thread is one of them); the sessions with a query connection of
//   their own, the events reading the registry directly.
//   Errors: EQueryError with a message that names the path (a folder that
//   cannot be made, a full disk), or the registry's own exception when a
//   text cannot be read.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class TSessions;

// At most this many rows in a row group.
inline constexpr std::size_t kParquetRowGroupRows = 65536;

// A part file name that no other export makes: "part-HOST-PID-TIME-RANDOM"
// (TIME in UTC, yyyymmddThhmmssZ; HOST with any character but letters,
// digits, '.', '-' and '_' made '_').
std::string ParquetPartName();

class TParquetExport {
public:
    // Makes DIR when it is missing (its parent must exist) and the staging
    // folder in it. createdBy: the files' "created_by" ("kxlog version X").
    TParquetExport(std::string dir, std::string name, std::string createdBy);
    ~TParquetExport();
    TParquetExport(const TParquetExport&) = delete;
    TParquetExport& operator=(const TParquetExport&) = delete;

    const std::string& StagingFolder() const { return mStaging; }

    // Writes both tables of sessions into the staging folder (once).
    void Write(const TSessions& sessions);
    // Moves the staged files into place under DIR and removes the staging
    // folder: every file or none.
    void Publish();
    // The files under DIR, after Publish.
    const std::vector<std::string>& Published() const { return mPublished; }

private:
    std::string mDir;
    std::string mName;
    std::string mCreatedBy;
    std::string mStaging;
    // Staged file names (in the staging folder) and where each goes, relative to DIR.
    std::vector<std::pair<std::string, std::string>> mStaged;
    std::vector<std::string> mPublished;
    bool mDone = false;
};

// Removes every file of the staging folder at path and the folder; for a
// signal handler (only async-signal-safe calls, no allocation), path
// NUL-terminated.
void RemoveStagingFolder(const char* path) noexcept;
