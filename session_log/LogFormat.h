// The session log format: its constants and which fields each record kind
// carries. The reader and the writers of test files share this header.
//
// Layout: little-endian, no padding. Header: Int32 magic, Int32 version; from
// version 2 on also a Boolean (allow multiple sessions per user) and an Int32
// (session timeout in minutes). Then records to the end of the file: Byte
// kind, Double time stamp, Text id, [Text browser name, Text user agent: kind
// 0 only], [Text new id: kind 3 only], Text remote address, Text path,
// Strings content fields, [Strings cookie fields: version 4 and later].
// Text = Int32 byte count then UTF-8 (a count of 0 or less: empty, no bytes);
// Strings = Int32 entry count then that many Texts (0 or less: none).
#pragma once

#include <cstdint>

// The kind byte of a record. Values 4 to 255 are stored like the others and
// count in no statistic.
using TSessionEventKind = std::uint8_t;
inline constexpr TSessionEventKind sekCreated = 0;
inline constexpr TSessionEventKind sekDestroyed = 1;
inline constexpr TSessionEventKind sekRequest = 2;
inline constexpr TSessionEventKind sekResetId = 3;

inline constexpr std::int32_t kLogMagic = 20040827;
inline constexpr std::int32_t kNewestLogVersion = 4;

// A file of no bytes at all (a log just created, or truncated).
inline constexpr const char* kEmptyLogMessage = "The file is empty";
// "apper" is how the product has always spelled it; users and scripts match
// on the text, so it stays.
inline constexpr const char* kNotValidLogMessage =
    "This file does not apper to be a valid Kestrix session log file";
// No full stop, as the product has it: ErrorBoxText adds one when shown.
inline constexpr const char* kNewerFormatMessage =
    "The file format is newer than this tool. Please update";

// Bytes before the first record.
constexpr std::int64_t LogHeaderSize(std::int32_t version) {
    return version >= 2 ? 13 : 8;
}
constexpr bool HasHeaderSettings(std::int32_t version) {
    return version >= 2;
}
constexpr bool HasCookieFields(std::int32_t version) {
    return version >= 4;
}
constexpr bool HasBrowserFields(TSessionEventKind kind) {
    return kind == sekCreated;
}
constexpr bool HasNewAppId(TSessionEventKind kind) {
    return kind == sekResetId;
}
// The kinds that count as a request of the session (the summary's request
// count, the requests column): Created and Request.
inline constexpr bool IsRequestKind(TSessionEventKind kind) {
    return kind == sekCreated || kind == sekRequest;
}
// The smallest record: kind, stamp and the counts of id, address, path and
// content fields.
inline constexpr std::int64_t kMinRecordSize = 1 + 8 + 4 * 4;
