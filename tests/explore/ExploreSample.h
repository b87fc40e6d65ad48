// The log the Explore tests look at: six sessions, one of each state and a
// few odd ones, over one hour; and the records appended to it later.
#pragma once

#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include "session_log/Loader.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace explore_test {

inline constexpr double kSampleNoon = 45356.5; // 2024-03-05 12:00
inline constexpr double kSampleMinute = 1.0 / 1440.0;

// A record of this log over the shared builder: its address and path.
inline TLogRecord Record(std::uint8_t kind, const std::u16string& id, double at, const std::u16string& addr,
                         const std::u16string& path) {
    return kxtest::Record(kind, id, at).Address(addr).Path(path);
}

// A Created record of this log: browser "Browser" with the given agent.
inline TLogRecord Create(const std::u16string& id, double at, const std::u16string& agent,
                         const std::u16string& addr) {
    return kxtest::Record(sekCreated, id, at).Browser(u"Browser", agent).Address(addr).Path(u"/login");
}

// a: destroyed; b: expired (last access 53 minutes before the last write,
// timeout 20); c: id changed; d: active; e: no Created record, stamp 0;
// f: created at a stamp that is not a number.
inline std::vector<TLogRecord> SampleRecords() {
    const double m = kSampleMinute;
    TLogRecord reset = Record(3, u"c", kSampleNoon + 6 * m, u"10.0.0.3", u"/renew");
    reset.NewAppID = u"c-new";
    return {
        Create(u"a", kSampleNoon, u"UA-1", u"10.0.0.1"),
        Record(2, u"a", kSampleNoon + 1 * m, u"10.0.0.1", u"/admin/users"),
        Create(u"b", kSampleNoon + 2 * m, u"UA-2", u"192.168.1.5"),
        Record(2, u"a", kSampleNoon + 3 * m, u"10.0.0.2", u"/index"),
        Record(1, u"a", kSampleNoon + 4 * m, u"10.0.0.1", u"/logout"),
        Create(u"c", kSampleNoon + 5 * m, u"UA-1", u"10.0.0.3"),
        reset,
        Record(2, u"b", kSampleNoon + 7 * m, u"192.168.1.5", u"/admin/logs"),
        Create(u"d", kSampleNoon + 50 * m, u"UA-2", u"10.0.0.1"),
        Record(2, u"d", kSampleNoon + 59 * m, u"10.0.0.1", u"/index"),
        Record(2, u"e", 0.0, u"", u"/odd"),
        Create(u"f", kxtest::kNaN, u"UA-3", u"10.9.9.9"),
        Record(7, u"d", kSampleNoon + 60 * m, u"10.0.0.1", u"/x"),
        Record(2, u"d", kSampleNoon + 60 * m, u"10.0.0.1", u"/index"),
    };
}

// Records appended later: a new session g and more requests of b and d.
inline std::vector<TLogRecord> AppendedRecords() {
    const double m = kSampleMinute;
    return {
        Create(u"g", kSampleNoon + 61 * m, u"UA-4", u"172.16.0.1"),
        Record(2, u"b", kSampleNoon + 62 * m, u"10.0.0.1", u"/admin/more"),
        Record(2, u"d", kSampleNoon + 63 * m, u"172.16.0.1", u"/index"),
        Record(2, u"g", kSampleNoon + 64 * m, u"172.16.0.1", u"/admin/g"),
    };
}

// The records of both lists, one after the other.
inline std::vector<TLogRecord> AllRecords() {
    std::vector<TLogRecord> all = SampleRecords();
    const std::vector<TLogRecord> more = AppendedRecords();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Writes records as a log file (version 4, timeout 20) at path and loads
// it into a new registry.
inline std::unique_ptr<TSessions> LoadLog(const std::string& path, const std::vector<TLogRecord>& records) {
    const std::vector<unsigned char> bytes = kxtest::LogBytes(records, 4, true, 20);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto sessions = std::make_unique<TSessions>();
    LoadLogFile(std::u16string(path.begin(), path.end()), *sessions);
    return sessions;
}

// Appends to the log at path, written from SampleRecords(), the bytes that
// a log of AllRecords() has beyond it.
inline void AppendTheLaterRecords(const std::string& path) {
    const std::vector<unsigned char> whole = kxtest::LogBytes(AllRecords(), 4, true, 20);
    const std::vector<unsigned char> first = kxtest::LogBytes(SampleRecords(), 4, true, 20);
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(whole.data() + first.size()),
               static_cast<std::streamsize>(whole.size() - first.size()));
}

} // namespace explore_test
