// Walking a session log: the header, then one record after another, each
// filed in a registry.
#pragma once

#include "platform/Stream.h"
#include "session_log/LogFormat.h"
#include "session_log/Sessions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMappedFile;

struct TLogWalkResult {
    std::int32_t Version = 0;        // as stored; 0 and below read like 1
    bool AllowMulti = false;         // version 2 and later
    std::int32_t SessionTimeout = 0; // version 2 and later, minutes
    std::int64_t Records = 0;        // records filed
    std::int64_t DroppedBytes = 0;   // bytes of an incomplete last record (0: none)
};

// How far a load has come.
struct TLoadProgress {
    std::int64_t Bytes = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t Records = 0;
};

struct TLoadOptions {
    // Called on the loading thread about every 4 MB read, and once at the end.
    std::function<void(const TLoadProgress&)> Progress;
    // Polled while loading; once it reads true the load stops within a few
    // milliseconds and throws ELoadCancelled.
    const std::atomic<bool>* Cancel = nullptr;
    // Whether the expired sessions are counted once the records are filed
    // (ExpiredSessions stays 0 otherwise): a reader that never asks for the
    // count is spared its pass over the sessions.
    bool CountExpired = true;
    // Whether a file is read through its mapping while loading, which leaves
    // the page-table entries made for the reads that follow: the cheapest
    // when the records' texts are read again. False: through buffers of the
    // load's own instead (a set's files are always read through their
    // mapping), which costs less when they are not: a page's entry costs a
    // fault on its first reading, on some machines several microseconds.
    bool MapWhileLoading = true;
};

class ELoadCancelled : public Exception {
public:
    ELoadCancelled() : Exception("The load was cancelled.") {}
};

// Reads the header at the stream's current position (normally 0), stores
// the allow-multiple flag and the session timeout in sessions, then files
// every record with sessions.AddEvent until the end of the stream. The
// registry keeps a copy of the stream's bytes to read its texts from.
//
// A file of no bytes is refused with Exception(kEmptyLogMessage) (a stream
// is refused as too short, below).
// Refused with Exception(kNotValidLogMessage): a wrong magic number, or a
// stream too short for its header. Refused with Exception(kNewerFormatMessage):
// a version above 4. A text that is not well-formed UTF-8 raises
// EEncodingError after the records before it were filed. A stream that ends
// inside a record keeps the complete records and reports the bytes of the
// incomplete one in DroppedBytes; counts that reach beyond the end make a
// record incomplete, and nothing is ever allocated beyond the bytes that
// remain.
TLogWalkResult ReadLogStream(TStream& stream, TSessions& sessions);

// The same for a file opened by the caller; sessions keeps it open to read
// the texts from. With threaded, one thread checks and measures records
// while the calling thread files them.
TLogWalkResult ReadLogFile(std::unique_ptr<TMappedFile> file, TSessions& sessions,
                           const TLoadOptions& options = {}, bool threaded = true);

// A file of a set refused by itself (not a log, a newer format): names it.
// Message() is "\"FILE\": " and the reason; File() and Reason() give both.
class ESetFileError : public Exception {
public:
    ESetFileError(std::u16string file, std::u16string reason);
    const std::u16string& File() const { return mFile; }
    const std::u16string& Reason() const { return mReason; }

private:
    std::u16string mFile, mReason;
};

struct TLogSetWalkResult {
    TLogWalkResult Total;                   // DroppedBytes: of all the files
    std::vector<std::int64_t> DroppedBytes; // each file's, in the order given
};

// The same for the files of a set, read as one log: their records merged
// by time stamp (of records with the same stamp, those of the file given
// first come first; a file's own records keep their order) and filed in
// that order, so that a session whose records are spread over the files is
// one session. The files must agree on the header's version, allow-multiple
// flag and session timeout; otherwise an Exception names the file, and one
// that is not a valid log is an ESetFileError. A file that ends inside a record, or holds a
// text that is not well-formed, ends there while the others are read on;
// the latter raises EEncodingError once every complete record is filed.
// The files are measured on one thread while the calling thread files them.
// names, when given, are the names the files are known by (a decompressed
// copy's: the compressed file's path; empty: the file's own).
TLogSetWalkResult ReadLogFiles(std::vector<std::unique_ptr<TMappedFile>> files, TSessions& sessions,
                               const TLoadOptions& options = {}, bool threaded = true,
                               const std::vector<std::u16string>& names = {});

// Adds file to the files sessions has read, as the set's last file (a log's
// new file after a rotation), and files its complete records. Its header
// must agree with the set's (an Exception names the file otherwise).
TLogWalkResult AddLogFile(std::unique_ptr<TMappedFile> file, TSessions& sessions);

// Files the complete records that follow what sessions has read of its file
// (of a set: of its last file),
// up to the file's current size end (made readable by the caller). Returns
// the records filed and, in DroppedBytes, the bytes of a record not complete
// yet. Invalid UTF-8 raises EEncodingError after filing the records before it.
TLogWalkResult ContinueLogFile(TSessions& sessions, std::int64_t end);
