// Loading a session log file by its path, and following it as it grows.
#pragma once

#include "session_log/Expiry.h"
#include "session_log/LogReader.h"
#include "session_log/Sessions.h"
#include "session_log/Summary.h"

#include <cstdint>
#include <string>
#include <vector>

struct TLoadResult {
    std::int32_t Version = 0;      // the header's format version
    std::int64_t Records = 0;      // records filed
    std::int64_t DroppedBytes = 0; // bytes of an incomplete last record (0: none)
    std::int64_t FileSize = 0;     // bytes of the file when it was read (of a
                                   // set: of all its files)
    // Of each file, in the order given (one entry for a single file).
    struct TFile {
        std::u16string Path;
        std::int64_t Size = 0;         // of the file as given (compressed or not)
        std::int64_t DroppedBytes = 0; // of the records it holds (decompressed)
        bool Compressed = false;
        bool StreamDamaged = false;    // a compressed stream that is cut or damaged
        bool StreamCut = false;        // of a damaged one: it ends early (else its
                                       // bytes are no valid compressed data)
        std::int64_t StreamOffset = 0; // where in its compressed bytes
        std::int64_t Records = 0;      // of a damaged one: the records read before
        std::string CacheWarning = {}; // why its copy is a temporary file rather
                                       // than the cache's (see CompressedLog.h)
    };
    std::vector<TFile> Files;
};

// Resets sessions to the state of a new registry, opens the file read-only,
// files every record and counts the expired sessions. The registry keeps
// the file open to read texts from. Errors propagate (EFOpenError, the
// not-valid and newer-format messages, EEncodingError, ELoadCancelled).
//
// A file compressed with gzip or zstd (known by its first bytes) is
// decompressed into the cache (see CompressedLog.h) on a thread of its own
// while the records already decompressed are filed; the progress counts
// compressed bytes. A stream cut or damaged keeps the records before the
// damage (StreamDamaged; the bytes of a record it cut are DroppedBytes).
//
// "-" reads the log from standard input, and a FIFO or a pipe (a process
// substitution) is read as a stream: copied into the cache as a compressed
// file is, decompressed on the way when its first bytes say so, and never
// kept there. A FIFO that no process opens for writing within
// kFifoWriterWaitMs is refused; a terminal as standard input is refused.
// A copy whose model would not fit in the memory the system has left
// stops with a message (ModelWouldFit, looked at as the walk goes).
inline constexpr int kFifoWriterWaitMs = 5000;
TLoadResult LoadLogFile(const std::u16string& path, TSessions& sessions, const TLoadOptions& options = {});

// A file given twice to a set: by the same name, or by two names of one file
// (the same device and inode: a hard or a symbolic link). Names both, as
// given.
class ERepeatedFile : public Exception {
public:
    ERepeatedFile(std::u16string first, std::u16string again);
    const std::u16string& First() const { return mFirst; }
    const std::u16string& Again() const { return mAgain; }

private:
    std::u16string mFirst, mAgain;
};

// Throws ERepeatedFile when two of paths name one file (the one given later
// is Again). A path that cannot be looked at is left to the load to report.
void CheckDistinctFiles(const std::vector<std::u16string>& paths);

// The same for a set of files read as one log (see ReadLogFiles): one path
// loads as LoadLogFile does. A file that cannot be opened fails the load; a
// file given twice is refused first (ERepeatedFile).
TLoadResult LoadLogFiles(const std::vector<std::u16string>& paths, TSessions& sessions,
                         const TLoadOptions& options = {});

enum class TFollowStatus {
    Ok,
    Shrunk,    // the file is now shorter than what was read (truncated)
    Rewritten, // the file no longer holds the bytes that were read there
    Replaced,  // the path now names another file (a rotation); what the
               // file that was read had appended is filed first
    Gone,      // the path names no file now (renamed or deleted); what the
               // file that was read had appended is filed first
    Added,     // with KeepRotated: the path names another file, which was
               // added to the set after what the one read had appended
    Unreadable, // the bytes from UnreadableAt of the followed file cannot be
                // a record: nothing after them is filed (the format has no
                // mark to find the next record by)
};

// Why appended bytes cannot be a record.
enum class TUnreadable {
    None,
    BadText, // a text in them is not well-formed UTF-8
    NoDate,  // their time stamp is no date-time of the years 1 to 9999
    NoId,    // their session id is empty
    TooLong, // unfinished, they claim more than MaxRecordBytes
};

struct TFollowOptions {
    // At most this many bytes of the file are read by one call; More tells
    // whether there is more to read.
    std::int64_t MaxBytes = INT64_MAX;
    // Whether the expired sessions are counted again after filing records
    // (CountExpiredSessions, to be done by the caller otherwise).
    bool CountExpired = true;
    // After a rotation, whether the new file at the path is added to the
    // files read (the old one keeps its records, named by its new path)
    // instead of Replaced being reported. A new file whose header is not
    // complete yet is waited for (Ok); one whose header differs from the
    // set's is Replaced.
    bool KeepRotated = false;
    // A record at the file's end that is not complete yet is waited for
    // while it claims at most this many bytes; one that claims more (its
    // counts add up to more) is taken for bytes that cannot be a record.
    // So a writer that appends after such bytes is noticed within this many
    // bytes at the latest.
    std::int64_t MaxRecordBytes = 16 << 20;
};

struct TFollowResult {
    TFollowStatus Status = TFollowStatus::Ok;
    std::int64_t Records = 0;      // records filed by this call
    std::int64_t PendingBytes = 0; // bytes of a record still being written
    bool More = false;             // MaxBytes held back bytes still to read
    // Of Unreadable: the offset in the followed file where the bytes that
    // cannot be a record start, why, and of TooLong the bytes they claim.
    std::int64_t UnreadableAt = -1;
    TUnreadable Why = TUnreadable::None;
    std::int64_t UnreadableClaim = 0;
};

// Files the complete records appended to the loaded file (of a set: its
// last file) since the load or the last call, without reading again what was read. The file is known by
// its identity (device and inode) and by the bytes at its start and at the
// end of what was read, not by its size alone: a file truncated or rewritten
// in place files nothing (Shrunk, Rewritten: load it again). When the path
// names another file or none, the file that was read is still read to its
// last complete record before that is reported (Replaced, Gone), so that
// nothing written to it before a rotation is lost. Appended bytes that cannot
// be a record a server wrote (TUnreadable) are Unreadable, after the records
// before them were filed; that is reported before a rotation. (A load files
// such records as the format allows; following them is where a writer's
// damage shows, and it is told rather than filed.)
// A compressed file (read from its decompressed copy) files nothing: any
// change to it since it was opened is Rewritten, and Gone while its path
// names no file.
TFollowResult FollowLogFile(TSessions& sessions, const TFollowOptions& options = {});
