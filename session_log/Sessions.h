// The session registry: every session of a loaded log, in order of first
// appearance, each with its events, and the application statistics counted
// while the records are filed.
//
// The registry indexes the log instead of copying it. In memory it keeps
// what answers without the file: per record its kind, time stamp and place in
// the file; per session its id and the records that decide its dates. The
// texts of events and sessions (path, fields, address, browser, new id) are
// read from the file when asked, and checked against what the index holds:
// a file truncated or rewritten since the load raises EFileChanged instead of
// showing another record's text. Records handed over as decoded values
// (AddEvent) are kept in a buffer of the registry's own in the same way.
//
// Threads: every const member may be called from several threads at once,
// but not while the registry is being written (a load, a follow, AddEvent).
#pragma once

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MappedFile.h"
#include "session_log/ChunkedArray.h"
#include "session_log/LogFormat.h"
#include "session_log/RecordCodec.h"
#include "session_log/SessionIndex.h"
#include "session_log/TextPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One decoded log record.
struct TSessionData {
    std::u16string AppID;
    std::u16string BrowserName;
    std::u16string BrowserUA;
    TSessionEventKind Event = sekCreated;
    std::u16string PathInfo;
    std::u16string RemoteAddr;
    TDateTime TimeStamp = 0.0;
    std::u16string ContentFields; // every entry followed by CR LF
    std::u16string NewAppID;
    std::u16string CookieFields; // every entry followed by CR LF

    // Back to the state of a new record, keeping the texts' storage.
    void Reset();
};

inline constexpr const char* kFileChangedMessage =
    "The file has changed on disk since it was loaded. Load it again.";

// The file was truncated or rewritten after the load: what it holds now is
// not what was indexed.
class EFileChanged : public Exception {
public:
    EFileChanged() : Exception(kFileChangedMessage) {}
};

// The texts of one record, as UTF-8; the field lists joined, every entry
// followed by CR LF.
struct TEventTexts {
    std::string RemoteAddr;
    std::string PathInfo;
    std::string ContentFields;
    std::string CookieFields;
    std::string BrowserName;
    std::string BrowserUA;
    std::string NewAppID;
};

class TSession;
class TSessions;

// Kept by a reader that reads many records one after another (a scan): the
// check of the file's size, which otherwise reads the clock for every
// record, reads it on the scan's first record and then on every
// kClockEvery-th.
struct TBulkRead {
    static constexpr std::uint32_t kClockEvery = 64;
    std::uint32_t Reads = 0;
};

// One event of a session: a small value made on demand. The kind and the
// time stamp are in memory; the texts are read from the file.
class TSessionEvent {
public:
    TSessionEventKind EventId() const;
    TDateTime TimeStamp() const;
    std::u16string PathInfo() const;
    std::u16string ContentFields() const;
    std::u16string CookieFields() const;
    std::u16string RemoteAddr() const;
    // Its 1-based place among the records of the log (of a set: in the
    // merged order).
    std::int64_t Seq() const { return static_cast<std::int64_t>(mRecord) + 1; }
    // The file of the log's set it was read from (0 for a single file; -1
    // for a record handed over as a value).
    std::int32_t File() const;
    // Every text of the record with one read.
    void ReadTexts(TEventTexts& out) const;
    // The texts whose FieldBit is in fields, with one read; the others in out
    // are left as they were.
    void ReadTexts(TEventTexts& out, unsigned fields) const;
    // The fields whose FieldBit is in fields (the id excepted) as views in
    // place, with the layout they are in, for a reader that uses them at once:
    // they point into the file or into the registry's own buffer (a record
    // handed over as a value) and stay valid while the registry is not
    // written. A text of a file's layout is well-formed UTF-8 (checked as it
    // was read); a text of the private layout may hold encoded surrogates
    // (AppendRecordText reads it back). Checked against the index as
    // ReadTexts is; bulk, when given, is the scan's (see TBulkRead).
    void ReadFieldViews(TFieldView* out, unsigned fields, TRecordLayout& layout,
                        TBulkRead* bulk = nullptr) const;
    // Asks for the record's bytes to be fetched: a hint for a reader that
    // goes through many events, given a few events ahead.
    void Prefetch() const;

private:
    friend class TEventList;
    friend class TSession;
    TSessionEvent(const TSession* session, std::uint32_t record) : mSession(session), mRecord(record) {}
    std::u16string Field(TRecordField field) const;

    const TSession* mSession;
    std::uint32_t mRecord;
};

// The events of a session, in file order. Its elements are values made on
// demand: copy them, keep no reference to one.
class TEventList {
public:
    class const_iterator {
    public:
        using value_type = TSessionEvent;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        TSessionEvent operator*() const { return (*mList)[mIndex]; }
        const_iterator& operator++() {
            ++mIndex;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++mIndex;
            return old;
        }
        bool operator==(const const_iterator& o) const { return mIndex == o.mIndex; }

    private:
        friend class TEventList;
        const_iterator(const TEventList* list, std::size_t index) : mList(list), mIndex(index) {}
        const TEventList* mList = nullptr;
        std::size_t mIndex = 0;
    };

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    TSessionEvent operator[](std::size_t i) const { return TSessionEvent(Session(), mData[i]); }
    TSessionEvent front() const { return (*this)[0]; }
    TSessionEvent back() const { return (*this)[mSize - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, mSize); }
    // The record number (0-based, file order) of the event at i.
    std::uint32_t RecordAt(std::size_t i) const { return mData[i]; }
    // Asks for the first record numbers to be fetched: a hint for a reader
    // that will soon read the list.
    void Prefetch() const { kx::Prefetch(mData); }

private:
    friend class TSessions;
    friend class TSession;
    // The session whose member this list is.
    const TSession* Session() const;
    std::uint32_t* mData = nullptr;
    std::uint32_t mSize = 0;
    std::uint32_t mCapacity = 0;
};

class TSession {
public:
    // Made by the registry only, at the given place of its list.
    explicit TSession(const TSessions* owner) : mOwner(owner) {}
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    std::u16string Id() const { return mId.Str(); }
    const TPooledText& IdText() const { return mId; }
    // The browser fields and the remote address of the session's first
    // record; the new id of its last Reset Id record (empty without one).
    std::u16string BrowserName() const;
    std::u16string BrowserUA() const;
    std::u16string RemoteAddr() const;
    std::u16string NewId() const;
    bool HasNewId() const;
    // Whether it has a Reset Id event, and the last one (only when it has):
    // for a reader of many sessions' new ids that fetches their records
    // ahead.
    bool HasReset() const { return mLastReset != kNone; }
    TSessionEvent LastReset() const { return EventOf(mLastReset); }
    const TEventList& Events() const { return mEvents; }
    // Its event of a record whose number a reader knows (its list's
    // RecordAt), without a look at the list.
    TSessionEvent EventOf(std::uint32_t record) const { return TSessionEvent(this, record); }
    // The time stamp of the first record; of the last Destroyed record (0
    // without one).
    TDateTime CreatedAt() const;
    TDateTime DestroyedAt() const;
    // The time stamp of the last Created, Request or Reset Id event (0
    // without one), and whether a Destroyed event was met.
    TDateTime LastAccess() const;
    bool Destroyed() const { return mLastDestroyed != kNone; }
    // The file of the log's set that holds its first record (see
    // TSessionEvent::File).
    std::int32_t File() const;
    const TSessions& Owner() const { return *mOwner; }

private:
    friend class TSessions;
    friend class TSessionEvent;
    friend class TEventList;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::u16string FieldOf(std::uint32_t record, TRecordField field) const;

    const TSessions* mOwner;
    TEventList mEvents;
    TPooledText mId;
    std::uint32_t mFirst = kNone;
    std::uint32_t mLastDestroyed = kNone;
    std::uint32_t mLastReset = kNone;
    TDateTime mLastAccess = 0.0;
};

// A session takes one cache line: filing a record touches one line of it.
static_assert(sizeof(TSession) <= 64);

inline const TSession* TEventList::Session() const {
    static_assert(std::is_standard_layout_v<TSession>);
    return reinterpret_cast<const TSession*>(reinterpret_cast<const char*>(this) - offsetof(TSession, mEvents));
}

class TSessions {
public:
    TSessions();
    TSessions(const TSessions&) = delete;
    TSessions& operator=(const TSessions&) = delete;
    ~TSessions();

    // Files one record: finds or creates its session, appends the event and
    // updates the statistics.
    void AddEvent(const TSessionData& ASessionData);

    // The entries, in order of first appearance.
    std::int32_t Count() const { return static_cast<std::int32_t>(mSessions.size()); }
    std::u16string Strings(std::int32_t index) const { return Session(index)->Id(); }
    TSession* Session(std::int32_t index) const {
        return const_cast<TSession*>(&mSessions[static_cast<std::size_t>(index)]);
    }
    // The entry whose id matches s ignoring the case of 'a' to 'z', or -1.
    std::int32_t IndexOf(std::u16string_view s) const;
    // The session whose id matches AppId, or null.
    TSession* FindSession(std::u16string_view AppId) const;
    // That session's events, or null.
    const TEventList* GetEventList(std::u16string_view AppId) const;

    // Empties the registry and lets go of its file; the statistics stay.
    void Clear();
    // Clear, and every statistic and header setting back to its initial value.
    void Reset();

    std::int32_t ConcurrentSessions() const { return FConcurrentSessions; }
    std::int32_t MaxSessions() const { return FMaxSessions; }
    std::int32_t ActiveSessions() const { return FActiveSessions; }
    std::int32_t ExpiredSessions() const { return FExpiredSessions; }
    void SetExpiredSessions(std::int32_t v) { FExpiredSessions = v; }

    bool AllowMulti() const { return FAllowMulti; }
    void SetAllowMulti(bool v) { FAllowMulti = v; }
    std::int32_t SessionTimeout() const { return FSessionTimeout; }
    void SetSessionTimeout(std::int32_t v) { FSessionTimeout = v; }
    TDateTime FirstWritten() const { return FFirstWritten; }
    TDateTime LastWritten() const { return FLastWritten; }
    std::int32_t RequestCount() const { return FRequestCount; }

    // The loaded file: its path (empty when the records came from elsewhere;
    // of a set, its first file), the header's version, the bytes read so far
    // (of a set, of all its files) and the records filed.
    std::u16string FileName() const;
    std::int32_t Version() const { return mVersion; }
    std::int64_t FileSize() const;
    std::int64_t RecordsFiled() const { return static_cast<std::int64_t>(mRecords.size()); }
    // The files of a set of logs loaded as one (one for a single file, none
    // when the records came from elsewhere): each one's path and the bytes
    // read of it.
    std::int32_t FileCount() const { return static_cast<std::int32_t>(mFiles.size()); }
    std::u16string FileName(std::int32_t file) const;
    std::int64_t FileSize(std::int32_t file) const { return mFiles[static_cast<std::size_t>(file)].IndexedEnd; }
    // The most files a set holds.
    static constexpr std::int32_t kMaxFiles = 255;
    // The record (0-based, in the log's order) as the index holds it.
    TSessionEventKind RecordKind(std::uint32_t record) const {
        return static_cast<TSessionEventKind>(mRecords[record].Place & 0xFF);
    }
    // The file of the set that holds the record (-1 for a record handed
    // over as a value).
    std::int32_t RecordFile(std::uint32_t record) const {
        const std::uint64_t place = mRecords[record].Place;
        return (place & kInBuffer) != 0 ? -1 : static_cast<std::int32_t>(place >> kFileShift);
    }
    TDateTime RecordStamp(std::uint32_t record) const { return mRecords[record].Stamp; }
    // Asks for the record's bytes to be fetched: a hint for a reader that
    // goes through many records, given a few records ahead.
    void PrefetchRecord(std::uint32_t record) const;

    // Bytes of memory the registry holds (the file's pages not counted).
    std::size_t MemoryBytes() const;

private:
    friend class TSession;
    friend class TSessionEvent;
    friend struct TRegistryWriter;

    // A record's place: bits 0-7 its kind, bit 8 set when it lies in the
    // registry's own buffer instead of a file, bits 9-55 its offset, bits
    // 56-63 the file of the set that holds it.
    struct TRecordEntry {
        std::uint64_t Place;
        TDateTime Stamp;
    };
    static constexpr std::uint64_t kInBuffer = 0x100;
    static constexpr unsigned kFileShift = 56;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << (kFileShift - 9)) - 1;
    static std::uint64_t OffsetOf(std::uint64_t place) { return (place >> 9) & kOffsetMask; }

    // Files a record whose bytes were measured: one path for every source.
    void FileRecord(std::uint64_t place, const TRecordShape& shape, const unsigned char* idBytes,
                    const TRecordLayout& layout, std::uint64_t hash);
    static std::uint64_t HashOf(const TRecordShape& shape, const unsigned char* idBytes,
                                const TRecordLayout& layout);
    // Memory hints for a filer that knows the coming records' hashes.
    void PrefetchSlot(std::uint64_t hash) const { mIndex.PrefetchSlot(hash); }
    void PrefetchSession(std::uint64_t hash) const;
    void PrefetchSessionData(std::uint64_t hash) const;
    void Append(TSession& session, std::uint32_t record);
    void CountRecord(TSessionEventKind kind);

    // Reads the fields of record whose out[field] is not null (UTF-8), then
    // checks the record against the index: kind, time stamp and the
    // session's id. out holds kRecordFieldCount pointers.
    void ReadRecord(std::uint32_t record, const TSession& session, std::string* const* out,
                    TRecordLayout* layoutOut = nullptr) const;
    // The same with views of the fields in fields (out holds kRecordFieldCount).
    void ReadRecordViews(std::uint32_t record, const TSession& session, unsigned fields, TFieldView* out,
                         TRecordLayout& layout, TBulkRead* bulk) const;
    // Finds the record's bytes, runs decode over them (as DecodeRecord is
    // called) and checks what it found against the index.
    template <typename Decode>
    void ReadChecked(std::uint32_t record, const TSession& session, TRecordLayout& layout, TBulkRead* bulk,
                     Decode decode) const;

    std::int32_t FConcurrentSessions = 0;
    std::int32_t FMaxSessions = 0;
    std::int32_t FActiveSessions = 0;
    bool FAllowMulti = false;
    std::int32_t FSessionTimeout = 0;
    TDateTime FFirstWritten = 0.0;
    TDateTime FLastWritten = 0.0;
    std::int32_t FExpiredSessions = 0;
    std::int32_t FRequestCount = 0;

    TChunkedArray<TSession, 15> mSessions;
    TChunkedArray<TRecordEntry, 17> mRecords;
    TSessionIndex mIndex;
    TTextPool mIds;
    // The event lists: small ones share blocks (16 KB growing to 2 MB), big
    // ones get their own.
    std::vector<kx::TPageBlock> mListBlocks;
    std::uint32_t* mListCur = nullptr;
    std::size_t mListLeft = 0;
    std::size_t mListBytes = 0;

    // Where the records' bytes are: the file or the files of a set, each
    // with the end of what was read of it. The files of a set share one
    // header version, hence one layout.
    struct TFileSlot {
        std::unique_ptr<TMappedFile> File;
        std::int64_t IndexedEnd = 0;
        std::u16string Name; // the path given, when File is a decompressed copy
        std::optional<TFileStamp> Source; // of that compressed file, when it was opened
    };
    std::vector<TFileSlot> mFiles;
    TRecordLayout mFileLayout;
    std::int32_t mVersion = 0;
    std::vector<unsigned char> mBuffer; // records handed over as values, private layout
    // When the file's size was last compared with what was read (steady
    // clock, nanoseconds).
    mutable std::atomic<std::int64_t> mSizeCheckedAt{0};
};
