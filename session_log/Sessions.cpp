/*
 * Files log records into sessions and reads their texts back on demand. FileRecord stores a place
 * and a stamp for each record, finds or creates the session through the id index, appends the
 * record number to that session's list and updates the counters. Texts other than the id stay in
 * the mapped file, or in mBuffer for records given to AddEvent. The accessors of TSessionEvent and
 * TSession fetch them through ReadChecked, which compares a file's record with what was indexed
 * and throws EFileChanged on a difference. Sessions, lists and blocks belong to TSessions and last
 * until Clear.
 */
#include "session_log/Sessions.h"

#include "platform/MappedFile.h"
#include "platform/TextConv.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

// Counters stop at the largest value instead of wrapping.
inline void Increment(std::int32_t& v) {
    // Testing before adding also avoids signed overflow, which is undefined in C++.
    if (v < INT32_MAX)
        ++v;
}

// Folds the same letters as FoldedIdHash. The two must agree, or ids that count as equal would be
// looked for under different hashes. Units outside 'a' to 'z' and 'A' to 'Z' have to match
// exactly.
bool FoldedEqual(const TPooledText& a, std::u16string_view b) {
    if (a.Length() != b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char16_t c = a.At(i);
        if (c != b[i] && AsciiUpper(c) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

bool FoldedEqualAscii(const TPooledText& a, std::string_view b) {
    if (a.Length() != b.size())
        return false;
    // Answers before memcmp, which needs valid pointers even for a length of 0, while an empty
    // view may hold a null one.
    if (b.empty())
        return true;
    // Ids mostly repeat in the same spelling, so one block compare settles them; the loop below is
    // for a difference in case or a wide id.
    if (a.IsNarrow() && std::memcmp(a.Bytes(), b.data(), b.size()) == 0)
        return true;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char16_t c = a.At(i);
        // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is signed, a
        // direct cast would give 0xFFE9.
        const auto d = static_cast<char16_t>(static_cast<unsigned char>(b[i]));
        if (c != d && AsciiUpper(c) != AsciiUpper(d))
            return false;
    }
    return true;
}

// Texts of the private layout as UTF-8: a text that holds an encoded
// surrogate (never well-formed UTF-8) goes through UTF-16, where an unpaired
// one becomes U+FFFD.
void MakeWellFormed(std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // ASCII and valid UTF-8 stay untouched, so only a text in need of mending pays for the two
    // conversions.
    if (kx::AllAscii(p, text.size()) || ClassifyUtf8(text) != TUtf8Kind::Invalid)
        return;
    std::u16string wide;
    AppendRecordText(wide, text, TRecordLayout::Private());
    text.clear();
    AppendUtf16AsUtf8(text, wide);
}

// The view borrows the record's bytes. For a record in mBuffer it ends when the buffer grows or is
// cleared.
std::string_view IdBytes(const TRecordShape& shape, const unsigned char* idBytes) {
    return {reinterpret_cast<const char*>(idBytes), shape.IdLength};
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

// ----------------------------------------------------------- TSessionEvent

TSessionEventKind TSessionEvent::EventId() const {
    return mSession->mOwner->RecordKind(mRecord);
}

TDateTime TSessionEvent::TimeStamp() const {
    return mSession->mOwner->RecordStamp(mRecord);
}

std::u16string TSessionEvent::Field(TRecordField field) const {
    // Each call decodes the record anew; ReadTexts gets several texts from one decoding.
    return mSession->FieldOf(mRecord, field);
}

std::u16string TSessionEvent::PathInfo() const {
    return Field(rfPathInfo);
}
std::u16string TSessionEvent::ContentFields() const {
    return Field(rfContentFields);
}
std::u16string TSessionEvent::CookieFields() const {
    return Field(rfCookieFields);
}
std::u16string TSessionEvent::RemoteAddr() const {
    return Field(rfRemoteAddr);
}

void TSessionEvent::ReadTexts(TEventTexts& out) const {
    ReadTexts(out, ~0u);
}

void TSessionEvent::ReadTexts(TEventTexts& out, unsigned fields) const {
    // The array is indexed by field number, and bit f of fields selects entry f: a mask of 6 (bits
    // 1 and 2) asks for BrowserName and BrowserUA. Entry 0 has no output, so bit 0 has no effect.
    std::string* const all[kRecordFieldCount] = {nullptr, &out.BrowserName, &out.BrowserUA, &out.NewAppID,
                                                 &out.RemoteAddr, &out.PathInfo, &out.ContentFields,
                                                 &out.CookieFields};
    std::string* chosen[kRecordFieldCount] = {};
    for (unsigned f = 0; f < kRecordFieldCount; ++f)
        if ((fields & (1u << f)) != 0)
            chosen[f] = all[f];
    TRecordLayout layout;
    mSession->mOwner->ReadRecord(mRecord, *mSession, chosen, &layout);
    // The layout comes from the read itself, since records of one registry may lie in a file or in
    // the buffer, which is in private form. Fields not asked for are null and skipped.
    if (layout.PrivateForm)
        for (std::string* text : chosen)
            if (text != nullptr)
                MakeWellFormed(*text);
}

void TSessionEvent::ReadFieldViews(TFieldView* out, unsigned fields, TRecordLayout& layout,
                                   TBulkRead* bulk) const {
    // The id is left out of the views because ReadChecked already compares it with the session's
    // own id.
    mSession->mOwner->ReadRecordViews(mRecord, *mSession, fields & ~FieldBit(rfId), out, layout, bulk);
}

std::int32_t TSessionEvent::File() const {
    return mSession->mOwner->RecordFile(mRecord);
}

void TSessionEvent::Prefetch() const {
    mSession->mOwner->PrefetchRecord(mRecord);
}

// ---------------------------------------------------------------- TSession

std::u16string TSession::FieldOf(std::uint32_t record, TRecordField field) const {
    std::string text;
    std::string* fields[kRecordFieldCount] = {};
    // One output is set and the rest stay null. The layout returned by the read then tells how to
    // turn its bytes into UTF-16.
    fields[field] = &text;
    TRecordLayout layout;
    mOwner->ReadRecord(record, *this, fields, &layout);
    std::u16string wide;
    AppendRecordText(wide, text, layout);
    return wide;
}

std::u16string TSession::BrowserName() const {
    // The session's first record speaks for the whole session, here and for the user agent,
    // address, file and creation time, whatever kind that record is. FileRecord sets mFirst as
    // soon as it creates a session.
    return FieldOf(mFirst, rfBrowserName);
}
std::u16string TSession::BrowserUA() const {
    return FieldOf(mFirst, rfBrowserUA);
}
std::u16string TSession::RemoteAddr() const {
    return FieldOf(mFirst, rfRemoteAddr);
}
std::u16string TSession::NewId() const {
    // The latest reset record wins when there are several.
    return mLastReset == kNone ? std::u16string() : FieldOf(mLastReset, rfNewAppId);
}
bool TSession::HasNewId() const {
    // The test of mLastReset spares sessions without a reset the reading of a record. A reset to
    // an empty id counts as no new id.
    return mLastReset != kNone && !NewId().empty();
}

std::int32_t TSession::File() const {
    return mOwner->RecordFile(mFirst);
}

TDateTime TSession::CreatedAt() const {
    return mOwner->RecordStamp(mFirst);
}
TDateTime TSession::DestroyedAt() const {
    // 0.0 stands for a time that is not set.
    return mLastDestroyed == kNone ? 0.0 : mOwner->RecordStamp(mLastDestroyed);
}
TDateTime TSession::LastAccess() const {
    return mLastAccess;
}

// --------------------------------------------------------------- TSessions

TSessions::TSessions() = default;

TSessions::~TSessions() = default;

void TSessions::Reset() {
    // Clear drops the records but leaves the figures below as they were, so they are zeroed here.
    // FFirstWritten must return to 0.0 for the next record filed to set it.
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
    mSessions.clear();
    mRecords.clear();
    mIndex.Clear();
    mIds.Clear();
    mListBlocks.clear();
    mListBlocks.shrink_to_fit();
    // These describe free room in the blocks just released. Left as they were, the next Append
    // would write into memory that is gone.
    mListCur = nullptr;
    mListLeft = 0;
    mListBytes = 0;
    mFiles.clear();
    mFileLayout = TRecordLayout();
    mVersion = 0;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
}

std::u16string TSessions::FileName() const {
    return mFiles.empty() ? std::u16string() : FileName(0);
}

std::u16string TSessions::FileName(std::int32_t file) const {
    const TFileSlot& slot = mFiles[static_cast<std::size_t>(file)];
    // A name given to the slot takes precedence over the mapped file's own.
    return slot.Name.empty() ? slot.File->FileName() : slot.Name;
}

// Adds up the bytes indexed, so a file that has grown since counts up to its indexed end.
std::int64_t TSessions::FileSize() const {
    std::int64_t total = 0;
    for (const TFileSlot& f : mFiles)
        total += f.IndexedEnd;
    return total;
}

std::size_t TSessions::MemoryBytes() const {
    return mSessions.AllocatedBytes() + mRecords.AllocatedBytes() + mIndex.AllocatedBytes() +
           mIds.AllocatedBytes() + mListBytes + mBuffer.capacity();
}

std::int32_t TSessions::IndexOf(std::u16string_view s) const {
    // The index compares only the upper 32 bits of the hash, so the ids themselves have to be
    // compared to tell apart two that share them.
    return mIndex.Find(FoldedIdHash(s),
                       [&](std::int32_t p) { return FoldedEqual(mSessions[static_cast<std::size_t>(p)].mId, s); });
}

TSession* TSessions::FindSession(std::u16string_view AppId) const {
    const std::int32_t i = IndexOf(AppId);
    // The session stays owned by the registry; the pointer must not be used after Clear.
    return i < 0 ? nullptr : Session(i);
}

const TEventList* TSessions::GetEventList(std::u16string_view AppId) const {
    const TSession* s = FindSession(AppId);
    return s == nullptr ? nullptr : &s->Events();
}

void TSessions::AddEvent(const TSessionData& ASessionData) {
    // The record is encoded at the end of mBuffer and then measured like one from a file, so both
    // kinds go through FileRecord. The start is kept as an offset because growth can move the
    // buffer.
    const std::size_t at = mBuffer.size();
    EncodePrivateRecord(ASessionData, mBuffer);
    const TRecordLayout layout = TRecordLayout::Private();
    TRecordShape shape;
    MeasureRecord(mBuffer.data() + at, mBuffer.size() - at, layout, shape);
    // Taken after the encoding, when the buffer has its final address for this call.
    const unsigned char* id = mBuffer.data() + at + shape.IdAt;
    // The place packs the kind into the low 8 bits, the kInBuffer mark, and the offset from bit 9
    // up: an offset of 100 contributes 51200. ReadChecked takes it apart again.
    FileRecord((static_cast<std::uint64_t>(at) << 9) | kInBuffer | ASessionData.Event, shape, id, layout,
               HashOf(shape, id, layout));
}

std::uint64_t TSessions::HashOf(const TRecordShape& shape, const unsigned char* idBytes,
                                const TRecordLayout& layout) {
    // FileRecord looks up and inserts under this hash, and IndexOf must arrive at the same one
    // from UTF-16 text. The ASCII case avoids building that text.
    if (shape.IdAscii)
        return FoldedIdHashAscii(IdBytes(shape, idBytes));
    std::u16string id;
    AppendRecordText(id, IdBytes(shape, idBytes), layout);
    return FoldedIdHash(id);
}

// The first of two steps for bulk filing: this one fetches the session object, and
// PrefetchSessionData, called later, reads that object to reach its id and list. The candidate is
// a guess from the hash; a wrong one merely fetches memory that is not needed.
void TSessions::PrefetchSession(std::uint64_t hash) const {
    const std::int32_t p = mIndex.FirstCandidate(hash);
    if (p >= 0) {
        const TSession& s = mSessions[static_cast<std::size_t>(p)];
        kx::Prefetch(&s);
        kx::Prefetch(reinterpret_cast<const char*>(&s) + 64);
    }
}

void TSessions::PrefetchSessionData(std::uint64_t hash) const {
    const std::int32_t p = mIndex.FirstCandidate(hash);
    if (p >= 0) {
        const TSession& s = mSessions[static_cast<std::size_t>(p)];
        s.mId.Prefetch();
        // The end of the list is where Append writes the next record number.
        kx::Prefetch(s.mEvents.mData + s.mEvents.mSize);
    }
}

void TSessions::PrefetchRecord(std::uint32_t record) const {
    const std::uint64_t place = mRecords[record].Place;
    const std::size_t file = place >> kFileShift;
    // Records in mBuffer are passed over; for one in a file, three steps of 64 bytes from its
    // start are fetched.
    if ((place & kInBuffer) == 0 && file < mFiles.size()) {
        const unsigned char* p = mFiles[file].File->Data() + OffsetOf(place);
        kx::Prefetch(p);
        kx::Prefetch(p + 64);
        kx::Prefetch(p + 128);
    }
}

void TSessions::FileRecord(std::uint64_t place, const TRecordShape& shape, const unsigned char* idBytes,
                           const TRecordLayout& layout, std::uint64_t hash) {
    // kNone marks "no record" in a session, so no record may get that number. The highest one
    // given out here is kNone - 2.
    if (mRecords.size() >= TSession::kNone - 1)
        throw Exception("The file holds more records than this tool can index");
    const auto record = static_cast<std::uint32_t>(mRecords.size());
    mRecords.emplace_back(TRecordEntry{place, shape.Stamp});
    // 0.0 means not set yet. The last stamp is that of the record filed latest, not the largest
    // one seen.
    if (FFirstWritten == 0.0)
        FFirstWritten = shape.Stamp;
    FLastWritten = shape.Stamp;

    std::int32_t position;
    if (shape.IdAscii) {
        const std::string_view id = IdBytes(shape, idBytes);
        position = mIndex.Find(hash, [&](std::int32_t p) {
            return FoldedEqualAscii(mSessions[static_cast<std::size_t>(p)].mId, id);
        });
        // A new session goes to the end of the list, so Count() before the addition is its
        // position. It keeps the spelling of its first record: "abc" followed by "ABC" makes one
        // session shown as "abc".
        if (position < 0) {
            position = Count();
            mSessions.emplace_back(this).mId = mIds.StoreUtf8(id, TUtf8Kind::Ascii);
        }
    } else {
        std::u16string id;
        AppendRecordText(id, IdBytes(shape, idBytes), layout);
        position = mIndex.Find(
            hash, [&](std::int32_t p) { return FoldedEqual(mSessions[static_cast<std::size_t>(p)].mId, id); });
        if (position < 0) {
            position = Count();
            mSessions.emplace_back(this).mId = mIds.Store(id);
        }
    }
    TSession& session = mSessions[static_cast<std::size_t>(position)];
    // An unset mFirst tells that the session was created just now. It is the one moment to index
    // it, as Insert expects an entry that is not there yet.
    if (session.mFirst == TSession::kNone) {
        session.mFirst = record;
        mIndex.Insert(hash, position);
    }
    // Every record joins the list, those of unknown kind included; the switch below decides only
    // which of the session's marks move.
    Append(session, record);
    switch (shape.Kind) {
    case sekCreated:
    case sekRequest:
        session.mLastAccess = shape.Stamp;
        break;
    case sekResetId:
        session.mLastAccess = shape.Stamp;
        session.mLastReset = record;
        break;
    // A destruction does not count as an access, so mLastAccess stays at the last creation,
    // request or reset.
    case sekDestroyed:
        session.mLastDestroyed = record;
        break;
    default:
        break;
    }
    CountRecord(shape.Kind);
}

// Lists grow by doubling, 4, 8, 16 and so on, inside shared blocks. The old array is not reused
// after a move; it stays in its block until Clear, which saves a separate allocation for each
// session.
void TSessions::Append(TSession& session, std::uint32_t record) {
    TEventList& list = session.mEvents;
    if (list.mSize == list.mCapacity) {
        const std::uint32_t capacity = list.mCapacity == 0 ? 4 : list.mCapacity * 2;
        std::uint32_t* p;
        constexpr std::size_t kOwnBlockFrom = 1 << 14;
        // From 16384 entries, which is 64 KB, a list gets a block to itself, and the current
        // shared block keeps its free room for short lists.
        if (capacity >= kOwnBlockFrom) {
            mListBlocks.emplace_back(capacity * sizeof(std::uint32_t));
            mListBytes += capacity * sizeof(std::uint32_t);
            p = mListBlocks.back().Get<std::uint32_t>();
        } else {
            // When the request does not fit, the rest of the current block is given up and a new
            // one started.
            if (capacity > mListLeft) {
                // The first block takes 16 KB and each further one as much
                // as those before, up to 2 MB (one huge page): a small log
                // takes a few pages, a large one huge pages.
                const std::size_t grown = std::clamp<std::size_t>(mListBytes, 16 << 10, kx::kHugePageBytes);
                // The block must hold at least the requested array, whatever the growth rule
                // yields; 16 KB is room for 4096 entries.
                const std::size_t block = std::max<std::size_t>(capacity, grown / sizeof(std::uint32_t));
                mListBlocks.emplace_back(block * sizeof(std::uint32_t));
                mListBytes += block * sizeof(std::uint32_t);
                mListCur = mListBlocks.back().Get<std::uint32_t>();
                if (grown < kx::kHugePageBytes) // filled before the next: its pages in one call
                    kx::AdviseMemory(mListCur, block * sizeof(std::uint32_t), kx::TMemoryAdvice::PopulateWrite);
                mListLeft = block;
            }
            p = mListCur;
            mListCur += capacity;
            mListLeft -= capacity;
        }
        // A new list has nothing to copy, and memcpy must not be given a null pointer even for 0
        // bytes.
        if (list.mSize > 0)
            std::memcpy(p, list.mData, list.mSize * sizeof(std::uint32_t));
        list.mData = p;
        list.mCapacity = capacity;
    }
    list.mData[list.mSize++] = record;
}

void TSessions::CountRecord(TSessionEventKind kind) {
    if (IsRequestKind(kind))
        Increment(FRequestCount);
    // The concurrent and active counts move in step, and the maximum is taken after the increase:
    // two creations, a destruction and another creation leave a maximum of 2. A destruction while
    // none is counted, as in a log that begins in the middle of a session, changes neither, so
    // they do not go below 0.
    if (kind == sekCreated) {
        Increment(FConcurrentSessions);
        Increment(FActiveSessions);
        FMaxSessions = std::max(FMaxSessions, FConcurrentSessions);
    } else if (kind == sekDestroyed && FConcurrentSessions > 0) {
        --FConcurrentSessions;
        --FActiveSessions;
    }
}

// Finds the record's bytes from its place, lets decode read them, then checks the result against
// the index. The outputs are already written when a check fails, so a caller must discard them if
// this throws.
template <typename Decode>
void TSessions::ReadChecked(std::uint32_t record, const TSession& session, TRecordLayout& layout,
                            TBulkRead* bulk, Decode decode) const {
    const TRecordEntry& entry = mRecords[record];
    const std::uint64_t offset = OffsetOf(entry.Place);
    const std::size_t fileIndex = entry.Place >> kFileShift;
    const bool inBuffer = (entry.Place & kInBuffer) != 0;
    const unsigned char* base;
    std::uint64_t avail;
    const TMappedFile* file = nullptr;
    std::int64_t indexedEnd = 0;
    if (inBuffer) {
        base = mBuffer.data();
        avail = mBuffer.size() - offset;
        layout = TRecordLayout::Private();
    } else {
        if (fileIndex >= mFiles.size())
            throw EFileChanged();
        file = mFiles[fileIndex].File.get();
        indexedEnd = mFiles[fileIndex].IndexedEnd;
        // The offset has to lie below the indexed end, or the unsigned subtraction for avail would
        // wrap to a huge length and let decode run past the data.
        if (file->Damaged() || static_cast<std::int64_t>(offset) >= indexedEnd)
            throw EFileChanged();
        base = file->Data();
        avail = static_cast<std::uint64_t>(indexedEnd) - offset;
        layout = mFileLayout;
    }
    // Everything is read first and checked afterwards: a page that vanished
    // during the read reads as zeros and marks the file damaged.
    TRecordShape shape;
    const TRecordStatus status = decode(base + offset, avail, layout, shape);
    // The buffer is the registry's own memory and does not change under it, so the checks that
    // follow concern mapped files.
    if (inBuffer)
        return;
    // Pages cut off by a truncation read as zeros and mark the file damaged;
    // the rest of the page that holds the new end reads as zeros without a
    // mark, which the file's size tells. It is asked at most once a
    // millisecond, so that bulk readers do not pay a system call per record;
    // a reader that keeps a TBulkRead reads the clock on its first read and
    // then on every TBulkRead::kClockEvery-th only.
    if (bulk == nullptr || bulk->Reads++ % TBulkRead::kClockEvery == 0) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        if (now - mSizeCheckedAt.load(std::memory_order_relaxed) > 1'000'000) {
            // The time is stored only after the size has passed, so a file found too short is not
            // taken for checked by the next read. Relaxed order is enough, as the value only paces
            // the calls; two threads may at worst both ask.
            if (file->CurrentSize() < indexedEnd)
                throw EFileChanged();
            mSizeCheckedAt.store(now, std::memory_order_relaxed);
        }
    }
    // The stamp is compared bit by bit, because a NaN would never equal itself under ==.
    bool same = status == TRecordStatus::Ok && !file->Damaged() && shape.Kind == (entry.Place & 0xFF) &&
                std::memcmp(&shape.Stamp, &entry.Stamp, sizeof(TDateTime)) == 0;
    // The next record read from the same file follows this one there (the
    // files of a set are merged in their own order).
    if (same && record + 1 < mRecords.size()) {
        const std::uint64_t next = mRecords[record + 1].Place;
        // A record at offset 100 with a size of 40 requires the next one at 140. A changed length
        // thus shows even when kind and stamp still match.
        if ((next & kInBuffer) == 0 && (next >> kFileShift) == fileIndex)
            same = offset + shape.Size == OffsetOf(next);
    }
    if (same) {
        // The id as the file holds it now; compared in place.
        const std::string_view id(reinterpret_cast<const char*>(base + offset + shape.IdAt), shape.IdLength);
        if (shape.IdAscii) {
            // The comparison ignores ASCII case because the session holds its first record's
            // spelling, and a later record may differ from it.
            same = FoldedEqualAscii(session.mId, id);
        } else {
            std::u16string wide;
            AppendRecordText(wide, id, layout);
            same = FoldedEqual(session.mId, wide);
        }
    }
    // Asked again because comparing the id touched mapped pages once more, and one may have
    // vanished since the earlier test.
    if (!same || file->Damaged())
        throw EFileChanged();
}

void TSessions::ReadRecord(std::uint32_t record, const TSession& session, std::string* const* out,
                           TRecordLayout* layoutOut) const {
    TRecordLayout layout;
    // Without a TBulkRead the clock is read at each call, which suits single reads; long runs go
    // through ReadRecordViews.
    ReadChecked(record, session, layout, nullptr,
                [out](const unsigned char* p, std::uint64_t avail, const TRecordLayout& l, TRecordShape& shape) {
                    return DecodeRecord(p, avail, l, shape, out);
                });
    if (layoutOut != nullptr)
        *layoutOut = layout;
}

void TSessions::ReadRecordViews(std::uint32_t record, const TSession& session, unsigned fields, TFieldView* out,
                                TRecordLayout& layout, TBulkRead* bulk) const {
    // The caller's bulk counter carries over from record to record, so one object should serve a
    // whole run; a fresh one each time would read the clock for every record.
    ReadChecked(record, session, layout, bulk,
                [fields, out](const unsigned char* p, std::uint64_t avail, const TRecordLayout& l,
                              TRecordShape& shape) { return DecodeRecordViews(p, avail, l, shape, fields, out); });
}
