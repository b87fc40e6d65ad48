#include "session_log/Sessions.h"

#include <algorithm>
#include <cstdint>

namespace {

inline char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

std::uint64_t FoldedHash(std::u16string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char16_t c : s) {
        h ^= Fold(c);
        h *= 0x100000001b3ULL;
    }
    return h ^ (h >> 29) ^ (h << 31);
}

// Counters stop at the largest value instead of wrapping.
inline void Increment(std::int32_t& v) {
    if (v < INT32_MAX)
        ++v;
}

bool FoldedEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

} // namespace

void TSessionData::Reset() {
    AppID.clear();
    BrowserName.clear();
    BrowserUA.clear();
    Event = sekCreated;
    PathInfo.clear();
    RemoteAddr.clear();
    TimeStamp = 0.0;
    ContentFields.clear();
    NewAppID.clear();
    CookieFields.clear();
}

// ---------------------------------------------------------------- TSession

TSession::TSession(TTextPool* pool) : mPool(pool) {
    if (mPool == nullptr) {
        mOwnPool = std::make_unique<TTextPool>();
        mPool = mOwnPool.get();
    }
}

void TSession::AddEvent(const TSessionData& ASessionData) {
    mEvents.emplace_back(mPool->Store(ASessionData.ContentFields), ASessionData.Event,
                         mPool->Store(ASessionData.PathInfo), ASessionData.TimeStamp,
                         mPool->Store(ASessionData.CookieFields));
    if (ASessionData.Event == sekDestroyed)
        mDestroyedAt = ASessionData.TimeStamp;
    else if (ASessionData.Event == sekResetId)
        mNewId = mPool->Store(ASessionData.NewAppID);
}

// ----------------------------------------------------------- TKXStringList

std::int32_t TKXStringList::CompareEntries(std::u16string_view S1, std::u16string_view S2) const {
    const std::size_t n = std::min(S1.size(), S2.size());
    const bool fold = !CaseSensitive();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t a = fold ? Fold(S1[i]) : S1[i];
        const char16_t b = fold ? Fold(S2[i]) : S2[i];
        if (a != b)
            return static_cast<std::int32_t>(a) - static_cast<std::int32_t>(b);
    }
    // Lengths are list entries: far below 2^31.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(S1.size()) -
                                     static_cast<std::int64_t>(S2.size()));
}

// --------------------------------------------------------------- TSessions

TSessions::TSessions() {
    SetOwnsObjects(true);
}

TSessions::~TSessions() {
    TSessions::Clear();
}

void TSessions::Reset() {
    Clear();
    FConcurrentSessions = 0;
    FMaxSessions = 0;
    FActiveSessions = 0;
    FAllowMulti = false;
    FSessionTimeout = 0;
    FFirstWritten = 0.0;
    FLastWritten = 0.0;
    FExpiredSessions = 0;
    FRequestCount = 0;
}

void TSessions::Clear() {
    TKXStringList::Clear();
    mSlots.clear();
    mSlots.shrink_to_fit();
    mPool.Clear();
}

void TSessions::Delete(std::int32_t index) {
    TKXStringList::Delete(index);
    RebuildIndex();
}

void TSessions::SetStrings(std::int32_t index, const std::u16string& s) {
    TKXStringList::SetStrings(index, s);
    RebuildIndex();
}

void TSessions::InsertItem(std::int32_t index, const std::u16string& s, TObject* object) {
    TKXStringList::InsertItem(index, s, object);
    if (index != Count() - 1)
        RebuildIndex(); // positions after index moved
    else
        IndexInsert(index);
}

void TSessions::IndexInsert(std::int32_t position) {
    // Keep the load at or below one half.
    if (mSlots.empty() || static_cast<std::size_t>(Count()) * 2 > mSlots.size()) {
        RebuildIndex();
        return;
    }
    const std::size_t mask = mSlots.size() - 1;
    const std::uint64_t h = FoldedHash(TextAt(position));
    std::size_t i = h & mask;
    while (mSlots[i].position >= 0)
        i = (i + 1) & mask;
    mSlots[i] = Slot{position, static_cast<std::uint32_t>(h >> 32)};
}

void TSessions::RebuildIndex() {
    std::size_t size = 16;
    while (size < static_cast<std::size_t>(Count()) * 4)
        size *= 2;
    mSlots.assign(size, Slot{-1, 0});
    const std::size_t mask = size - 1;
    for (std::int32_t p = 0; p < Count(); ++p) {
        const std::uint64_t h = FoldedHash(TextAt(p));
        std::size_t i = h & mask;
        while (mSlots[i].position >= 0)
            i = (i + 1) & mask;
        mSlots[i] = Slot{p, static_cast<std::uint32_t>(h >> 32)};
    }
}

std::int32_t TSessions::IndexOf(std::u16string_view s) const {
    if (!IndexUsable() || mSlots.size() < static_cast<std::size_t>(Count()))
        return TKXStringList::IndexOf(s);
    if (Count() == 0)
        return -1;
    // Equal ids may stand in the list more than once only when added through
    // the plain list operations; the scan would answer the first of them.
    const std::size_t mask = mSlots.size() - 1;
    const std::uint64_t h = FoldedHash(s);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::int32_t best = -1;
    for (std::size_t i = h & mask; mSlots[i].position >= 0; i = (i + 1) & mask) {
        const Slot slot = mSlots[i];
        if (slot.tag == tag && (best < 0 || slot.position < best) &&
            FoldedEqual(TextAt(slot.position), s))
            best = slot.position;
    }
    return best;
}

TSession* TSessions::FindSession(std::u16string_view AppId) const {
    const std::int32_t i = IndexOf(AppId);
    return i < 0 ? nullptr : Session(i);
}

const TEventList* TSessions::GetEventList(std::u16string_view AppId) const {
    const TSession* s = FindSession(AppId);
    return s == nullptr ? nullptr : &s->Events();
}

TSession* TSessions::GetOrCreateSession(const TSessionData& ASessionData) {
    const std::int32_t i = IndexOf(ASessionData.AppID);
    if (i >= 0)
        return Session(i);
    auto session = std::make_unique<TSession>(&mPool);
    session->SetRemoteAddr(ASessionData.RemoteAddr);
    session->SetBrowserUA(ASessionData.BrowserUA);
    session->SetBrowserName(ASessionData.BrowserName);
    session->SetCreatedAt(ASessionData.TimeStamp);
    AddObject(ASessionData.AppID, session.get());
    return session.release();
}

void TSessions::AddEvent(const TSessionData& ASessionData) {
    if (FFirstWritten == 0.0)
        FFirstWritten = ASessionData.TimeStamp;
    FLastWritten = ASessionData.TimeStamp;
    TSession* session = GetOrCreateSession(ASessionData);
    session->AddEvent(ASessionData);
    const TSessionEventKind kind = ASessionData.Event;
    if (kind == sekCreated || kind == sekRequest)
        Increment(FRequestCount);
    if (kind == sekCreated) {
        Increment(FConcurrentSessions);
        Increment(FActiveSessions);
        FMaxSessions = std::max(FMaxSessions, FConcurrentSessions);
    } else if (kind == sekDestroyed && FConcurrentSessions > 0) {
        --FConcurrentSessions;
        --FActiveSessions;
    }
}
