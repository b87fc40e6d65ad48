// Loading a session log file by its path, and following it as it grows.
#pragma once

#include "session_log/Expiry.h"
#include "session_log/LogReader.h"
#include "session_log/Sessions.h"
#include "session_log/Summary.h"

#include <cstdint>
#include <string>

struct TLoadResult {
    std::int32_t Version = 0;      // the header's format version
    std::int64_t Records = 0;      // records filed
    std::int64_t DroppedBytes = 0; // bytes of an incomplete last record (0: none)
    std::int64_t FileSize = 0;     // bytes of the file when it was read
};

// Resets sessions to the state of a new registry, opens the file read-only,
// files every record and counts the expired sessions. The registry keeps
// the file open to read texts from. Errors propagate (EFOpenError, the
// not-valid and newer-format messages, EEncodingError, ELoadCancelled).
TLoadResult LoadLogFile(const std::u16string& path, TSessions& sessions, const TLoadOptions& options = {});

enum class TFollowStatus {
    Ok,
    Shrunk,   // the file is now shorter than what was read
    Replaced, // the path now names another file (rotated, deleted)
};

struct TFollowResult {
    TFollowStatus Status = TFollowStatus::Ok;
    std::int64_t Records = 0;      // records filed by this call
    std::int64_t PendingBytes = 0; // bytes of a record still being written
};

// Files the complete records appended to the loaded file since the load or
// the last call, without reading again what was read, and counts the
// expired sessions again. When the file shrank or was replaced nothing is
// filed. Invalid UTF-8 in an appended record raises EEncodingError after
// filing the records before it.
TFollowResult FollowLogFile(TSessions& sessions);
