// Walking a session log: header, then one record after another, each filed
// in a registry.
#pragma once

#include "platform/Stream.h"
#include "session_log/Sessions.h"

#include <cstdint>

inline constexpr std::int32_t kLogMagic = 20040827;
inline constexpr std::int32_t kNewestLogVersion = 4;

inline constexpr const char* kNotValidLogMessage =
    "This file does not apper to be a valid Kestrix session log file";
inline constexpr const char* kNewerFormatMessage =
    "The file format is newer than this tool. Please update";

struct TLogWalkResult {
    std::int32_t Version = 0;        // as stored; 0 and below read like 1
    bool AllowMulti = false;         // version 2 and later
    std::int32_t SessionTimeout = 0; // version 2 and later, minutes
    std::int64_t Records = 0;        // records filed
    std::int64_t DroppedBytes = 0;   // bytes of an incomplete last record (0: none)
};

// Reads the header at the stream's current position (normally 0), stores
// the allow-multiple flag and the session timeout in sessions, then files
// every record with sessions.AddEvent until the end of the stream.
//
// Refused with Exception(kNotValidLogMessage): a wrong magic number, or a
// stream too short for its header. Refused with Exception(kNewerFormatMessage):
// a version above 4. A text that is not well-formed UTF-8 raises
// EEncodingError. A stream that ends inside a record keeps the complete
// records and reports the bytes of the incomplete one in DroppedBytes; counts
// that reach beyond the end make a record incomplete, and nothing is ever
// allocated beyond the bytes that remain.
TLogWalkResult ReadLogStream(TStream& stream, TSessions& sessions);
