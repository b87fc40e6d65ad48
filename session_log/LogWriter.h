// Writing session log files: the header and records, through the stream
// helper's typed writes, and realistic generated logs. The product only
// reads logs; the generator program, the tests and the benchmarks write them.
#pragma once

#include "Common/StreamHelper.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct TLogRecord {
    std::uint8_t Event = 0;
    TDateTime TimeStamp = 0.0;
    std::u16string AppID;
    std::u16string BrowserName; // written for kind 0 only
    std::u16string BrowserUA;   // written for kind 0 only
    std::u16string NewAppID;    // written for kind 3 only
    std::u16string RemoteAddr;
    std::u16string PathInfo;
    std::vector<std::u16string> ContentFields;
    std::vector<std::u16string> CookieFields; // written for version 4 and later
};

class TLogWriter {
public:
    // Writes the header: magic, version and, from version 2 on, the flag and
    // the timeout.
    TLogWriter(TStream& stream, std::int32_t version, bool allowMulti = false,
               std::int32_t sessionTimeout = 0);
    void Write(const TLogRecord& record);
    std::int32_t Version() const { return mVersion; }

private:
    void WriteList(const std::vector<std::u16string>& list);

    TStreamHelper mHelper;
    std::int32_t mVersion;
};

// Options of a generated log.
struct TGenerateOptions {
    std::int32_t Version = 4;
    std::int64_t Records = 1000;
    std::int64_t Sessions = 200; // about this many sessions
    std::uint64_t Seed = 1;
    bool AllowMulti = true;
    std::int32_t SessionTimeout = 20;
    TDateTime Start = 45356.5; // 5 March 2024, 12:00
    // Sessions alive at once (0: no limit, so that any session may come
    // back at any time, the worst case for a reader's memory access).
    std::int64_t MaxLive = 1000;
};

// Writes a realistic log: sessions are created, serve requests, sometimes
// get a new id, and are mostly destroyed; ids of 20 to 30 characters, user
// agents of about 100 characters, paths of 10 to 40 characters, 0 to 3
// content fields and 0 to 2 cookie fields of 10 to 30 characters. The same
// options always give the same bytes.
void GenerateLog(TStream& stream, const TGenerateOptions& options);
// The records GenerateLog writes, handed to take one by one.
void GenerateRecords(const TGenerateOptions& options, const std::function<void(const TLogRecord&)>& take);
