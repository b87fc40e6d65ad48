// Log records for the tests, built in one expression, and the bytes of a log
// file that holds them.
#pragma once

#include "session_log/LogWriter.h"
#include "session_log/Sessions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// 15 March 2023, 12:00: the stamp of a record unless a test gives one.
inline constexpr TDateTime kNoon = 45000.5;

// One record: its kind, session id and stamp, with the usual texts (a
// Created record's browser "Firefox" and agent "Mozilla/5.0"; every record's
// address "10.0.0.1" and path "/"; no fields), each changed by a setter:
//     Record(sekRequest, u"a", kNoon).Path(u"/x").Content({u"k=v"})
// It converts to the log writer's record and to the registry's, where each
// field list is one text with CR LF after every entry.
class Record {
public:
    explicit Record(TSessionEventKind kind, std::u16string id, TDateTime at = kNoon);

    Record& Browser(std::u16string name, std::u16string agent);
    Record& NewId(std::u16string newId);
    Record& Address(std::u16string address);
    Record& Path(std::u16string path);
    Record& Content(std::vector<std::u16string> fields);
    Record& Cookies(std::vector<std::u16string> fields);

    operator TLogRecord() const { return mRecord; }
    operator TSessionData() const;

private:
    TLogRecord mRecord;
};

// A log file of the given version (with, from version 2 on, the flag and the
// timeout in minutes) holding the records as the writer writes them.
std::vector<unsigned char> LogBytes(const std::vector<TLogRecord>& records, std::int32_t version = 4,
                                    bool allowMulti = true, std::int32_t timeout = 20);

} // namespace kxtest
