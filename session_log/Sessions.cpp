#include "session_log/Sessions.h"

#include "platform/TextConv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

inline char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Maps 'a' to 'z' to capitals in each of the four 16-bit lanes of w.
inline std::uint64_t FoldWord(std::uint64_t w) {
    constexpr std::uint64_t lanes = 0x0001000100010001ULL;
    // A lane is a small letter when it lies in 0x61..0x7A: adding 0x7FFF-0x7A
    // sets bit 15 above 0x7A, adding 0x7FFF-0x60 sets it from 0x61 on. Lanes
    // at or above 0x8000 are excluded by their own bit 15.
    const std::uint64_t low15 = w & (0x7FFF * lanes);
    const std::uint64_t aboveZ = (low15 + (0x7FFF - 0x7A) * lanes) & (0x8000 * lanes);
    const std::uint64_t fromA = (low15 + (0x7FFF - 0x60) * lanes) & (0x8000 * lanes);
    const std::uint64_t small = fromA & ~aboveZ & ~w & (0x8000 * lanes);
    return w - (small >> 10); // 0x8000 >> 10 == 0x20
}

// The hash of an id with 'a' to 'z' mapped to capitals, taken four UTF-16
// code units at a time. Load(p, k) gives k (at most 4) units from p as the
// lanes of one word, so that ASCII bytes and their UTF-16 form hash alike.
template <typename Unit, typename Load>
std::uint64_t HashUnits(const Unit* p, std::size_t n, Load load) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    while (n >= 4) {
        h = (h ^ FoldWord(load(p, 4))) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
        p += 4;
        n -= 4;
    }
    h = (h ^ FoldWord(load(p, n))) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

std::uint64_t FoldedHash(std::u16string_view s) {
    return HashUnits(s.data(), s.size(), [](const char16_t* p, std::size_t k) {
        std::uint64_t w = 0;
        if (k > 0)
            std::memcpy(&w, p, k * 2);
        return w;
    });
}

std::uint64_t FoldedHashAscii(std::string_view s) {
    return HashUnits(s.data(), s.size(), [](const char* p, std::size_t k) {
        std::uint32_t x = 0;
        if (k > 0)
            std::memcpy(&x, p, k);
        return (x & 0xFFULL) | ((x & 0xFF00ULL) << 8) | ((x & 0xFF0000ULL) << 16) |
               (static_cast<std::uint64_t>(x & 0xFF000000U) << 24);
    });
}

// Counters stop at the largest value instead of wrapping.
inline void Increment(std::int32_t& v) {
    if (v < INT32_MAX)
        ++v;
}

bool FoldedEqual(const TPooledText& a, std::u16string_view b) {
    if (a.Length() != b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char16_t c = a.At(i);
        if (c != b[i] && Fold(c) != Fold(b[i]))
            return false;
    }
    return true;
}

bool FoldedEqualAscii(const TPooledText& a, std::string_view b) {
    if (a.Length() != b.size())
        return false;
    if (b.empty())
        return true;
    if (a.IsNarrow()) {
        const unsigned char* p = a.Bytes();
        if (std::memcmp(p, b.data(), b.size()) == 0)
            return true;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto c = static_cast<char16_t>(p[i]);
            const auto d = static_cast<char16_t>(static_cast<unsigned char>(b[i]));
            if (c != d && Fold(c) != Fold(d))
                return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char16_t c = a.At(i);
        const auto d = static_cast<char16_t>(static_cast<unsigned char>(b[i]));
        if (c != d && Fold(c) != Fold(d))
            return false;
    }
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

void TSessionDataUtf8::Reset() {
    AppID.Clear();
    BrowserName.Clear();
    BrowserUA.Clear();
    Event = sekCreated;
    PathInfo.Clear();
    RemoteAddr.Clear();
    TimeStamp = 0.0;
    ContentFields.Clear();
    NewAppID.Clear();
    CookieFields.Clear();
}

// ---------------------------------------------------------------- TSession

TSession::TSession(TTextPool* pool) : mPool(pool) {
    // Room for a typical short session without growing the list.
    mEvents.reserve(4);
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

void TSession::AddEvent(const TSessionDataUtf8& d) {
    mEvents.emplace_back(mPool->StoreUtf8(d.ContentFields.Bytes, d.ContentFields.Kind), d.Event,
                         mPool->StoreUtf8(d.PathInfo.Bytes, d.PathInfo.Kind), d.TimeStamp,
                         mPool->StoreUtf8(d.CookieFields.Bytes, d.CookieFields.Kind));
    if (d.Event == sekDestroyed)
        mDestroyedAt = d.TimeStamp;
    else if (d.Event == sekResetId)
        mNewId = mPool->StoreUtf8(d.NewAppID.Bytes, d.NewAppID.Kind);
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

void TSessions::KeepId(TSession& session, std::u16string_view id) {
    if (!(session.mId == id))
        session.mId = mPool.Store(id);
}

std::uint64_t TSessions::IdHash(std::u16string_view id) {
    return FoldedHash(id);
}

void TSessions::PlaceInIndex(TSession* session, std::uint64_t hash) {
    const std::size_t mask = mSlots.size() - 1;
    std::size_t i = hash & mask;
    while (mSlots[i].session != nullptr)
        i = (i + 1) & mask;
    mSlots[i] = Slot{session, hash};
}

void TSessions::IndexInsert(std::int32_t position) {
    TSession* session = Session(position);
    if (session == nullptr || (mSlots.empty() && position > 0)) {
        // An entry without a session is found by the scan only, and so is
        // every entry of a list that once held one.
        mSlots.clear();
        return;
    }
    KeepId(*session, TextAt(position));
    session->mPosition = position;
    if (static_cast<std::size_t>(Count()) * 2 > mSlots.size()) {
        // Grow to keep the load at or below one half; the stored hashes
        // place the entries again without touching their sessions.
        std::vector<Slot> old(std::max<std::size_t>(16, mSlots.size() * 2), Slot{nullptr, 0});
        old.swap(mSlots);
        for (const Slot& slot : old)
            if (slot.session != nullptr)
                PlaceInIndex(slot.session, slot.hash);
    }
    PlaceInIndex(session, FoldedHash(TextAt(position)));
}

void TSessions::RebuildIndex() {
    mSlots.clear();
    for (std::int32_t p = 0; p < Count(); ++p) {
        if (Session(p) == nullptr) {
            mSlots.shrink_to_fit();
            return;
        }
    }
    std::size_t size = 16;
    while (size < static_cast<std::size_t>(Count()) * 4)
        size *= 2;
    mSlots.assign(size, Slot{nullptr, 0});
    for (std::int32_t p = 0; p < Count(); ++p) {
        TSession* session = Session(p);
        KeepId(*session, TextAt(p));
        session->mPosition = p;
        PlaceInIndex(session, FoldedHash(TextAt(p)));
    }
}

template <typename Equal>
TSession* TSessions::LookupWith(std::uint64_t hash, Equal equal) const {
    // Equal ids may stand in the list more than once only when added through
    // the plain list operations; the scan would answer the first of them.
    const std::size_t mask = mSlots.size() - 1;
    TSession* best = nullptr;
    for (std::size_t i = hash & mask; mSlots[i].session != nullptr; i = (i + 1) & mask) {
        const Slot& slot = mSlots[i];
        if (slot.hash == hash && (best == nullptr || slot.session->mPosition < best->mPosition) &&
            equal(slot.session->mId))
            best = slot.session;
    }
    return best;
}

TSession* TSessions::Lookup(std::u16string_view id, std::uint64_t hash) const {
    return LookupWith(hash, [id](const TPooledText& stored) { return FoldedEqual(stored, id); });
}

TSession* TSessions::LookupAscii(std::string_view id, std::uint64_t hash) const {
    return LookupWith(hash, [id](const TPooledText& stored) { return FoldedEqualAscii(stored, id); });
}

std::uint64_t TSessions::IdHash(const TSessionDataUtf8::Text& id) {
    if (id.Kind == TUtf8Kind::Ascii)
        return FoldedHashAscii(id.Bytes);
    return FoldedHash(Utf8ToUtf16(id.Bytes));
}

bool TSessions::IndexUsable() const {
    return !CaseSensitive() && !Sorted() && !mSlots.empty();
}

std::int32_t TSessions::IndexOf(std::u16string_view s) const {
    if (!IndexUsable())
        return Count() == 0 ? -1 : TKXStringList::IndexOf(s);
    const TSession* session = Lookup(s, FoldedHash(s));
    return session == nullptr ? -1 : session->mPosition;
}

void TSessions::PrefetchSlot(std::uint64_t hash) const {
    if (!mSlots.empty())
        __builtin_prefetch(&mSlots[hash & (mSlots.size() - 1)]);
}

void TSessions::PrefetchSession(std::uint64_t hash) const {
    if (mSlots.empty())
        return;
    const Slot& slot = mSlots[hash & (mSlots.size() - 1)];
    if (slot.session != nullptr && slot.hash == hash)
        __builtin_prefetch(slot.session);
}

void TSessions::PrefetchEvents(std::uint64_t hash) const {
    if (mSlots.empty())
        return;
    const Slot& slot = mSlots[hash & (mSlots.size() - 1)];
    if (slot.session != nullptr && slot.hash == hash) {
        slot.session->mId.Prefetch();
        const TEventList& events = slot.session->mEvents;
        __builtin_prefetch(events.data() + events.size());
    }
}

TSession* TSessions::FindSession(std::u16string_view AppId) const {
    const std::int32_t i = IndexOf(AppId);
    return i < 0 ? nullptr : Session(i);
}

const TEventList* TSessions::GetEventList(std::u16string_view AppId) const {
    const TSession* s = FindSession(AppId);
    return s == nullptr ? nullptr : &s->Events();
}

TSession* TSessions::GetOrCreateSession(const TSessionData& ASessionData, std::uint64_t idHash) {
    if (IndexUsable()) {
        if (TSession* found = Lookup(ASessionData.AppID, idHash))
            return found;
    } else if (const std::int32_t i = IndexOf(ASessionData.AppID); i >= 0) {
        return Session(i);
    }
    auto session = std::make_unique<TSession>(&mPool);
    session->SetRemoteAddr(ASessionData.RemoteAddr);
    session->SetBrowserUA(ASessionData.BrowserUA);
    session->SetBrowserName(ASessionData.BrowserName);
    session->SetCreatedAt(ASessionData.TimeStamp);
    AddObject(ASessionData.AppID, session.get());
    return session.release();
}

void TSessions::AddEvent(const TSessionData& ASessionData) {
    AddEvent(ASessionData, FoldedHash(ASessionData.AppID));
}

void TSessions::AddEvent(const TSessionData& ASessionData, std::uint64_t idHash) {
    if (FFirstWritten == 0.0)
        FFirstWritten = ASessionData.TimeStamp;
    FLastWritten = ASessionData.TimeStamp;
    GetOrCreateSession(ASessionData, idHash)->AddEvent(ASessionData);
    CountRecord(ASessionData.Event);
}

void TSessions::AddEvent(const TSessionDataUtf8& ASessionData, std::uint64_t idHash) {
    if (FFirstWritten == 0.0)
        FFirstWritten = ASessionData.TimeStamp;
    FLastWritten = ASessionData.TimeStamp;
    GetOrCreateSession(ASessionData, idHash)->AddEvent(ASessionData);
    CountRecord(ASessionData.Event);
}

TSession* TSessions::GetOrCreateSession(const TSessionDataUtf8& d, std::uint64_t idHash) {
    if (d.AppID.Kind == TUtf8Kind::Ascii && IndexUsable()) {
        if (TSession* found = LookupAscii(d.AppID.Bytes, idHash))
            return found;
    } else {
        const std::u16string id = Utf8ToUtf16(d.AppID.Bytes);
        if (IndexUsable()) {
            if (TSession* found = Lookup(id, idHash))
                return found;
        } else if (const std::int32_t i = IndexOf(id); i >= 0) {
            return Session(i);
        }
    }
    auto session = std::make_unique<TSession>(&mPool);
    session->mRemoteAddr = mPool.StoreUtf8(d.RemoteAddr.Bytes, d.RemoteAddr.Kind);
    session->mBrowserUA = mPool.StoreUtf8(d.BrowserUA.Bytes, d.BrowserUA.Kind);
    session->mBrowserName = mPool.StoreUtf8(d.BrowserName.Bytes, d.BrowserName.Kind);
    session->mCreatedAt = d.TimeStamp;
    AddObject(d.AppID.Kind == TUtf8Kind::Ascii ? AsciiToUtf16(d.AppID.Bytes) : Utf8ToUtf16(d.AppID.Bytes),
              session.get());
    return session.release();
}

void TSessions::CountRecord(TSessionEventKind kind) {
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
