// A plain reading of the session log format and of the registry's filing
// rules, written apart from the product's reader and registry so that the
// load fuzz target and the hostile-file tests can hold those against it.
#pragma once

#include "fuzz/RefUtf8.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ref {

enum class LogEnd {
    Complete,  // every record read
    Truncated, // the stream ends inside the last record, which is dropped
    BadText,   // a Text that is not well-formed UTF-8: the load fails
    NotValid,  // wrong magic number or a stream too short for its header
    Newer,     // version above 4
};

struct Record {
    std::uint8_t Kind = 0;
    double TimeStamp = 0.0;
    std::u16string AppID, BrowserName, BrowserUA, NewAppID, RemoteAddr, PathInfo;
    std::u16string ContentFields, CookieFields; // every entry followed by CR LF
};

struct Log {
    LogEnd End = LogEnd::Complete;
    bool HeaderRead = false;
    std::int32_t Version = 0;
    bool AllowMulti = false;
    std::int32_t SessionTimeout = 0;
    std::vector<Record> Records;          // the records filed before the end
    std::vector<std::int64_t> RecordEnds; // offset just after each of them
    std::int64_t DroppedBytes = 0;        // Truncated: bytes from the dropped record's start
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : mBytes(bytes) {}

    Log Read() {
        Log log;
        if (mBytes.size() < 8 || Int32() != 20040827) {
            log.End = LogEnd::NotValid;
            return log;
        }
        log.Version = Int32();
        if (log.Version > 4) {
            log.End = LogEnd::Newer;
            return log;
        }
        if (log.Version >= 2) {
            if (Left() < 5) {
                log.End = LogEnd::NotValid;
                return log;
            }
            log.AllowMulti = Byte() == 1;
            log.SessionTimeout = Int32();
        }
        log.HeaderRead = true;
        while (mPos < mBytes.size()) {
            const std::size_t start = mPos;
            Record r;
            const Status s = ReadRecord(r, log.Version >= 4);
            if (s == Status::Short) {
                log.End = LogEnd::Truncated;
                log.DroppedBytes = static_cast<std::int64_t>(mBytes.size() - start);
                return log;
            }
            if (s == Status::Bad) {
                log.End = LogEnd::BadText;
                return log;
            }
            log.Records.push_back(std::move(r));
            log.RecordEnds.push_back(static_cast<std::int64_t>(mPos));
        }
        return log;
    }

private:
    enum class Status { Ok, Short, Bad };

    std::size_t Left() const { return mBytes.size() - mPos; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(mBytes[mPos++]); }
    std::int32_t Int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }

    Status Text(std::u16string& out) {
        out.clear();
        if (Left() < 4)
            return Status::Short;
        const std::int32_t n = Int32();
        if (n <= 0)
            return Status::Ok;
        if (static_cast<std::size_t>(n) > Left())
            return Status::Short;
        const std::string_view bytes = mBytes.substr(mPos, static_cast<std::size_t>(n));
        mPos += static_cast<std::size_t>(n);
        return DecodeUtf8(bytes, out) ? Status::Ok : Status::Bad;
    }

    // A count that the remaining bytes cannot hold (each entry takes at least
    // its four count bytes) makes the record incomplete at once.
    Status Strings(std::u16string& out) {
        out.clear();
        if (Left() < 4)
            return Status::Short;
        const std::int32_t n = Int32();
        if (n <= 0)
            return Status::Ok;
        if (static_cast<std::size_t>(n) > Left() / 4)
            return Status::Short;
        std::u16string entry;
        for (std::int32_t i = 0; i < n; ++i) {
            const Status s = Text(entry);
            if (s != Status::Ok)
                return s;
            out += entry;
            out += u"\r\n";
        }
        return Status::Ok;
    }

    Status ReadRecord(Record& r, bool cookies) {
        if (Left() < 9)
            return Status::Short;
        r.Kind = Byte();
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        std::memcpy(&r.TimeStamp, &bits, sizeof bits);
        Status s = Text(r.AppID);
        if (s == Status::Ok && r.Kind == 0) {
            s = Text(r.BrowserName);
            if (s == Status::Ok)
                s = Text(r.BrowserUA);
        } else if (s == Status::Ok && r.Kind == 3) {
            s = Text(r.NewAppID);
        }
        if (s == Status::Ok)
            s = Text(r.RemoteAddr);
        if (s == Status::Ok)
            s = Text(r.PathInfo);
        if (s == Status::Ok)
            s = Strings(r.ContentFields);
        if (s == Status::Ok && cookies)
            s = Strings(r.CookieFields);
        return s;
    }

    std::string_view mBytes;
    std::size_t mPos = 0;
};

struct Event {
    std::uint8_t Kind = 0;
    double TimeStamp = 0.0;
    std::u16string PathInfo, ContentFields, CookieFields;
};

struct Session {
    std::u16string Id; // as first seen
    double CreatedAt = 0.0;
    double DestroyedAt = 0.0;
    std::u16string NewId, RemoteAddr, BrowserName, BrowserUA;
    std::vector<Event> Events;
};

// The registry's filing rules: sessions in order of first appearance, ids
// matched with a to z folded onto A to Z, and the application counters.
struct Registry {
    std::vector<Session> Sessions;
    std::map<std::u16string, std::size_t> Index; // folded id -> position
    std::int32_t Concurrent = 0, Max = 0, Active = 0, Requests = 0;
    double FirstWritten = 0.0, LastWritten = 0.0;

    static std::u16string Fold(std::u16string_view id) {
        std::u16string f(id);
        for (char16_t& c : f)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
        return f;
    }

    const Session* Find(std::u16string_view id) const {
        const auto it = Index.find(Fold(id));
        return it == Index.end() ? nullptr : &Sessions[it->second];
    }

    void Add(const Record& r) {
        if (FirstWritten == 0.0)
            FirstWritten = r.TimeStamp;
        LastWritten = r.TimeStamp;
        const auto [it, isNew] = Index.emplace(Fold(r.AppID), Sessions.size());
        if (isNew) {
            Session s;
            s.Id = r.AppID;
            s.RemoteAddr = r.RemoteAddr;
            s.BrowserUA = r.BrowserUA;
            s.BrowserName = r.BrowserName;
            s.CreatedAt = r.TimeStamp;
            Sessions.push_back(std::move(s));
        }
        Session& s = Sessions[it->second];
        s.Events.push_back({r.Kind, r.TimeStamp, r.PathInfo, r.ContentFields, r.CookieFields});
        if (r.Kind == 1)
            s.DestroyedAt = r.TimeStamp;
        else if (r.Kind == 3)
            s.NewId = r.NewAppID;
        if (r.Kind == 0 || r.Kind == 2)
            ++Requests;
        if (r.Kind == 0) {
            ++Concurrent;
            ++Active;
            if (Concurrent > Max)
                Max = Concurrent;
        } else if (r.Kind == 1 && Concurrent > 0) {
            --Concurrent;
            --Active;
        }
    }
};

inline bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace ref
