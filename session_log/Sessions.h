// The session registry: every session of a loaded log, in order of first
// appearance, each with its events, and the application statistics counted
// while the records are added.
#pragma once

#include "platform/DateTime.h"
#include "platform/StringList.h"
#include "session_log/TextPool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The kind byte of a record. Values 4 to 255 are stored like the others and
// count in no statistic.
using TSessionEventKind = std::uint8_t;
inline constexpr TSessionEventKind sekCreated = 0;
inline constexpr TSessionEventKind sekDestroyed = 1;
inline constexpr TSessionEventKind sekRequest = 2;
inline constexpr TSessionEventKind sekResetId = 3;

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

// One record with its texts as well-formed UTF-8 bytes, each with its kind
// (ClassifyUtf8): the form in which the file reader hands records over, so
// that an ASCII text is copied once instead of being widened and narrowed
// again. Filing it is the same as filing the TSessionData of the decoded texts.
struct TSessionDataUtf8 {
    struct Text {
        std::string Bytes;
        TUtf8Kind Kind = TUtf8Kind::Ascii;
        void Clear() {
            Bytes.clear();
            Kind = TUtf8Kind::Ascii;
        }
    };
    Text AppID;
    Text BrowserName;
    Text BrowserUA;
    TSessionEventKind Event = sekCreated;
    Text PathInfo;
    Text RemoteAddr;
    TDateTime TimeStamp = 0.0;
    Text ContentFields; // every entry followed by CR LF
    Text NewAppID;
    Text CookieFields; // every entry followed by CR LF

    void Reset();
};

// One event of a session. Created by TSession::AddEvent, never changed.
class TSessionEvent {
public:
    TSessionEvent(TPooledText contentFields, TSessionEventKind eventId, TPooledText pathInfo,
                  TDateTime timeStamp, TPooledText cookieFields)
        : mContentFields(contentFields), mPathInfo(pathInfo), mCookieFields(cookieFields),
          mTimeStamp(timeStamp), mEventId(eventId) {}

    std::u16string ContentFields() const { return mContentFields.Str(); }
    TSessionEventKind EventId() const { return mEventId; }
    std::u16string PathInfo() const { return mPathInfo.Str(); }
    TDateTime TimeStamp() const { return mTimeStamp; }
    std::u16string CookieFields() const { return mCookieFields.Str(); }

    // The stored texts without a copy.
    const TPooledText& ContentFieldsText() const { return mContentFields; }
    const TPooledText& PathInfoText() const { return mPathInfo; }
    const TPooledText& CookieFieldsText() const { return mCookieFields; }

private:
    TPooledText mContentFields;
    TPooledText mPathInfo;
    TPooledText mCookieFields;
    TDateTime mTimeStamp;
    TSessionEventKind mEventId;
};

// The events of a session, in file order; the list owns them.
using TEventList = std::vector<TSessionEvent>;

class TSession : public TObject {
public:
    // A session keeps its texts in pool, which must outlive it; without a
    // pool it keeps a pool of its own.
    explicit TSession(TTextPool* pool = nullptr);

    std::u16string BrowserName() const { return mBrowserName.Str(); }
    std::u16string BrowserUA() const { return mBrowserUA.Str(); }
    std::u16string RemoteAddr() const { return mRemoteAddr.Str(); }
    std::u16string NewId() const { return mNewId.Str(); }
    const TPooledText& NewIdText() const { return mNewId; }
    const TEventList& Events() const { return mEvents; }
    TDateTime CreatedAt() const { return mCreatedAt; }
    TDateTime DestroyedAt() const { return mDestroyedAt; }

    void SetBrowserName(std::u16string_view v) { mBrowserName = mPool->Store(v); }
    void SetBrowserUA(std::u16string_view v) { mBrowserUA = mPool->Store(v); }
    void SetRemoteAddr(std::u16string_view v) { mRemoteAddr = mPool->Store(v); }
    void SetNewId(std::u16string_view v) { mNewId = mPool->Store(v); }
    void SetCreatedAt(TDateTime v) { mCreatedAt = v; }
    void SetDestroyedAt(TDateTime v) { mDestroyedAt = v; }

    // Appends one event; a Destroyed record sets DestroyedAt, a Reset Id
    // record sets NewId (a later one overwrites the earlier value).
    void AddEvent(const TSessionData& ASessionData);
    void AddEvent(const TSessionDataUtf8& ASessionData);

private:
    friend class TSessions;

    // The fields used for every record come first, in one cache line.
    TTextPool* mPool;
    TEventList mEvents;
    TPooledText mId; // the registry's key, kept here for its index
    std::int32_t mPosition = -1; // the entry's place in the registry's list
    TDateTime mCreatedAt = 0.0;
    TDateTime mDestroyedAt = 0.0;
    TPooledText mBrowserName;
    TPooledText mBrowserUA;
    TPooledText mRemoteAddr;
    TPooledText mNewId;
    std::unique_ptr<TTextPool> mOwnPool;
};

// An unsorted string list that matches its entries ignoring the case of the
// ASCII letters a to z only.
class TKXStringList : public TStringList {
public:
    // Negative, 0 or positive as S1 sorts before, equal to or after S2:
    // the first differing (folded) code unit decides, then the length.
    virtual std::int32_t CompareEntries(std::u16string_view S1, std::u16string_view S2) const;

protected:
    int CompareStrings(std::u16string_view s1, std::u16string_view s2) const override {
        return CompareEntries(s1, s2);
    }
};

class TSessions : public TKXStringList {
public:
    TSessions();
    TSessions(const TSessions&) = delete;
    TSessions& operator=(const TSessions&) = delete;
    ~TSessions() override;

    // Files one record: finds or creates its session, appends the event and
    // updates the statistics.
    void AddEvent(const TSessionData& ASessionData);
    // Memory hints for a reader that decodes records ahead of filing them:
    // each stage touches what the next record filing will need. They change
    // nothing and may be left out.
    static std::uint64_t IdHash(std::u16string_view id);
    // The same hash for an id in UTF-8.
    static std::uint64_t IdHash(const TSessionDataUtf8::Text& id);
    // AddEvent for a reader that has the hash already: idHash must be
    // IdHash(ASessionData.AppID).
    void AddEvent(const TSessionData& ASessionData, std::uint64_t idHash);
    void AddEvent(const TSessionDataUtf8& ASessionData, std::uint64_t idHash);
    void PrefetchSlot(std::uint64_t hash) const;
    void PrefetchSession(std::uint64_t hash) const;
    void PrefetchEvents(std::uint64_t hash) const;
    // The session whose id matches AppId, or null.
    TSession* FindSession(std::u16string_view AppId) const;
    // That session's events, or null.
    const TEventList* GetEventList(std::u16string_view AppId) const;
    TSession* Session(std::int32_t index) const { return static_cast<TSession*>(Objects(index)); }

    std::int32_t IndexOf(std::u16string_view s) const override;
    void Delete(std::int32_t index) override;
    void Clear() override;
    void SetStrings(std::int32_t index, const std::u16string& s) override;

    // Clear, and every statistic and header setting back to its initial value.
    void Reset();

    std::int32_t ConcurrentSessions() const { return FConcurrentSessions; }
    void SetConcurrentSessions(std::int32_t v) { FConcurrentSessions = v; }
    std::int32_t MaxSessions() const { return FMaxSessions; }
    void SetMaxSessions(std::int32_t v) { FMaxSessions = v; }
    std::int32_t ActiveSessions() const { return FActiveSessions; }
    void SetActiveSessions(std::int32_t v) { FActiveSessions = v; }
    std::int32_t ExpiredSessions() const { return FExpiredSessions; }
    void SetExpiredSessions(std::int32_t v) { FExpiredSessions = v; }

    bool AllowMulti() const { return FAllowMulti; }
    void SetAllowMulti(bool v) { FAllowMulti = v; }
    std::int32_t SessionTimeout() const { return FSessionTimeout; }
    void SetSessionTimeout(std::int32_t v) { FSessionTimeout = v; }
    TDateTime FirstWritten() const { return FFirstWritten; }
    TDateTime LastWritten() const { return FLastWritten; }
    std::int32_t RequestCount() const { return FRequestCount; }

    // Bytes held for texts (ids excluded).
    std::size_t TextBytes() const { return mPool.AllocatedBytes(); }

protected:
    void InsertItem(std::int32_t index, const std::u16string& s, TObject* object) override;
    void Reordered() override { RebuildIndex(); }

private:
    TSession* GetOrCreateSession(const TSessionData& ASessionData, std::uint64_t idHash);
    TSession* GetOrCreateSession(const TSessionDataUtf8& ASessionData, std::uint64_t idHash);
    void CountRecord(TSessionEventKind kind);
    // The session whose id matches, through the index; null when none.
    TSession* Lookup(std::u16string_view id, std::uint64_t hash) const;
    TSession* LookupAscii(std::string_view id, std::uint64_t hash) const;
    template <typename Equal>
    TSession* LookupWith(std::uint64_t hash, Equal equal) const;
    void PlaceInIndex(TSession* session, std::uint64_t hash);
    // The index: an open-addressing table of entry positions, keyed by the
    // id with 'a' to 'z' mapped to capitals. It answers as the scan does.
    bool IndexUsable() const;
    void IndexInsert(std::int32_t position);
    void KeepId(TSession& session, std::u16string_view id);
    void RebuildIndex();

    std::int32_t FConcurrentSessions = 0;
    std::int32_t FMaxSessions = 0;
    std::int32_t FActiveSessions = 0;
    bool FAllowMulti = false;
    std::int32_t FSessionTimeout = 0;
    TDateTime FFirstWritten = 0.0;
    TDateTime FLastWritten = 0.0;
    std::int32_t FExpiredSessions = 0;
    std::int32_t FRequestCount = 0;

    TTextPool mPool;
    struct Slot {
        TSession* session;  // null: empty
        std::uint64_t hash; // of the folded id; compared before the text
    };
    std::vector<Slot> mSlots;
};
