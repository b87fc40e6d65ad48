#include "session_log/LogReader.h"

#include "platform/Exceptions.h"
#include "platform/Intrinsics.h"
#include "platform/MappedFile.h"
#include "platform/TextConv.h"
#include "session_log/RegistryWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A record found by the walk, ready to be filed.
struct TFound {
    std::uint64_t Offset;
    std::uint64_t Hash; // of the id, set when filed
    TRecordShape Shape;
};

// Records measured in one go, and how the run of them ended.
struct TBatch {
    std::vector<TFound> Records;
    std::uint64_t End = 0;    // the offset after the last record measured (of a
                              // set: the sum of FileEnds)
    std::vector<std::uint64_t> FileEnds; // of a set: each file's offset after its
                                         // last record measured
    TRecordStatus Status = TRecordStatus::Ok; // of the record at End, when Last
    bool Last = false;        // nothing follows: the end, a bad record or a stop
    std::exception_ptr Error; // a failure of the measuring thread
    // Of a file read through buffers: the bytes of the file from WindowAt
    // that the records were measured in, when InWindow (else they were
    // measured in the mapping).
    kx::TPageBlock Window;
    std::uint64_t WindowAt = 0;
    bool InWindow = false;
};

constexpr std::size_t kBatchRecords = 8192;
constexpr std::int64_t kProgressEvery = 4 << 20;
// Files smaller than this are walked on one thread: a second one would cost
// more than it saves.
constexpr std::int64_t kThreadedFrom = 4 << 20;

bool Cancelled(const TLoadOptions& options) {
    return options.Cancel != nullptr && options.Cancel->load(std::memory_order_relaxed);
}

// The measuring walk reads the file once, front to back: its page table
// entries are made in large steps (one call instead of a fault every few
// pages) and its bytes are asked for a few records ahead.
constexpr std::uint64_t kMapAhead = 4 << 20;
constexpr std::uint64_t kReadAhead = 2048;

struct TReadAhead {
    std::uint64_t Mapped = 0; // entries made up to here

    void Before(const unsigned char* data, std::uint64_t pos, std::uint64_t end) {
        if (pos + kMapAhead / 2 <= Mapped || Mapped >= end)
            return;
        const std::uint64_t from = std::max(Mapped, pos);
        Mapped = std::min(end, from + kMapAhead);
        kx::AdviseMemory(data + from, Mapped - from, kx::TMemoryAdvice::Populate);
    }
};

// Measures the records of [pos, end) into batch until it is full. Of a
// mapping, bytes are the whole file's and ahead makes their page-table
// entries; of a window (Windowed), the byte at offset o is bytes[o - bytesAt]
// and the batch takes every record that lies whole in it.
template <bool Windowed>
void MeasureBatch(const unsigned char* bytes, std::uint64_t bytesAt, std::uint64_t& pos, std::uint64_t end,
                  const TRecordLayout& layout, TBatch& batch, TReadAhead* ahead) {
    if constexpr (Windowed)
        static_cast<void>(ahead);
    else
        ahead->Before(bytes, pos, end);
    batch.Records.clear();
    batch.Last = false;
    batch.Status = TRecordStatus::Ok;
    while (Windowed || batch.Records.size() < kBatchRecords) {
        if (pos >= end) {
            batch.Last = true;
            break;
        }
        const unsigned char* const at = Windowed ? bytes + (pos - bytesAt) : bytes + pos;
        if (end - pos > kReadAhead + 192) {
            const unsigned char* next = at + kReadAhead;
            kx::Prefetch(next);
            kx::Prefetch(next + 64);
            kx::Prefetch(next + 128);
        }
        TFound found;
        found.Offset = pos;
        const TRecordStatus status = MeasureRecord(at, end - pos, layout, found.Shape);
        if (status != TRecordStatus::Ok) {
            batch.Status = status;
            batch.Last = true;
            break;
        }
        batch.Records.push_back(found);
        pos += found.Shape.Size;
    }
    batch.End = pos;
}

// Files a batch, fetching the memory of records a few places ahead: the
// id's bytes in the file first (the measuring thread read them a while ago
// on the other core), then its hash and index slot, then the session the
// slot names and the session's id and event list. The ids are hashed here
// rather than while measuring, which keeps the two threads' work about even.
// recordAt gives the bytes of a found record.
template <typename RecordAt>
void FileBatch(TSessions& sessions, RecordAt recordAt, const TRecordLayout& layout, TBatch& batch) {
    std::vector<TFound>& r = batch.Records;
    const std::size_t n = r.size();
    constexpr std::size_t kIdAhead = 32;
    constexpr std::size_t kSlotAhead = 16;
    constexpr std::size_t kSessionAhead = 8;
    constexpr std::size_t kDataAhead = 4;
    auto idBytes = [&](const TFound& f) { return recordAt(f) + f.Shape.IdAt; };
    auto hash = [&](TFound& f) {
        f.Hash = TRegistryWriter::HashOf(f.Shape, idBytes(f), layout);
        TRegistryWriter::PrefetchSlot(sessions, f.Hash);
    };
    for (std::size_t i = 0; i < std::min(n, kIdAhead); ++i)
        kx::Prefetch(idBytes(r[i]));
    for (std::size_t i = 0; i < std::min(n, kSlotAhead); ++i)
        hash(r[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kIdAhead < n)
            kx::Prefetch(idBytes(r[i + kIdAhead]));
        if (i + kSlotAhead < n)
            hash(r[i + kSlotAhead]);
        if (i + kSessionAhead < n)
            TRegistryWriter::PrefetchSession(sessions, r[i + kSessionAhead].Hash);
        if (i + kDataAhead < n)
            TRegistryWriter::PrefetchSessionData(sessions, r[i + kDataAhead].Hash);
        const TFound& f = r[i];
        TRegistryWriter::File(sessions, f.Offset, f.Shape, idBytes(f), f.Hash);
    }
}

// Hands batches from the measuring thread to the filing one: a few in
// flight, each reused when filed.
class TBatchQueue {
public:
    explicit TBatchQueue(std::size_t depth) {
        for (std::size_t i = 0; i < depth; ++i) {
            mPool.push_back(std::make_unique<TBatch>());
            mPool.back()->Records.reserve(kBatchRecords);
        }
    }
    std::unique_ptr<TBatch> TakeFree() {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return !mPool.empty() || mStop; });
        if (mStop)
            return nullptr;
        auto b = std::move(mPool.back());
        mPool.pop_back();
        return b;
    }
    void PutFull(std::unique_ptr<TBatch> b) {
        {
            std::lock_guard lock(mMutex);
            mFull.push_back(std::move(b));
        }
        mChanged.notify_all();
    }
    std::unique_ptr<TBatch> TakeFull() {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return !mFull.empty(); });
        auto b = std::move(mFull.front());
        mFull.erase(mFull.begin());
        return b;
    }
    void PutFree(std::unique_ptr<TBatch> b) {
        {
            std::lock_guard lock(mMutex);
            mPool.push_back(std::move(b));
        }
        mChanged.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mChanged.notify_all();
    }
    bool Stopped() {
        std::lock_guard lock(mMutex);
        return mStop;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<TBatch>> mPool;
    std::vector<std::unique_ptr<TBatch>> mFull;
    bool mStop = false;
};

// The records of one file, data[begin, end), in file order: the file of
// the set given (0 for a single file). With reader, its bytes are read
// through reader's descriptor into each batch's window rather than through
// the mapping, a record longer than a window excepted.
class TFileSource {
public:
    TFileSource(const unsigned char* data, std::uint64_t begin, std::uint64_t end, const TRecordLayout& layout,
                std::size_t file = 0, const TMappedFile* reader = nullptr)
        : mData(data), mPos(begin), mEnd(end), mLayout(layout), mFile(file),
          mTag(static_cast<std::uint64_t>(file) << TRegistryWriter::kFileShift), mReader(reader) {}
    std::uint64_t Bytes() const { return mEnd - mPos; }
    void Measure(TBatch& batch) {
        if (mReader == nullptr || !MeasureInWindow(batch)) {
            batch.InWindow = false;
            MeasureBatch<false>(mData, 0, mPos, mEnd, mLayout, batch, &mAhead);
        }
        if (mTag != 0)
            for (TFound& f : batch.Records)
                f.Offset |= mTag;
    }
    // Files batch, whose records' bytes lie in its window or the mapping.
    // The filing thread reads nothing of this source for it: the measuring
    // thread writes its position beside mData for every record.
    template <typename File>
    void FileWith(const TBatch& batch, File file) const {
        if (batch.InWindow) {
            const unsigned char* const window = batch.Window.Get<unsigned char>();
            const std::uint64_t at = batch.WindowAt;
            file([window, at](const TFound& f) {
                return window + ((f.Offset & TRegistryWriter::kOffsetMask) - at);
            });
        } else {
            const unsigned char* const data = mData;
            file([data](const TFound& f) { return data + (f.Offset & TRegistryWriter::kOffsetMask); });
        }
    }
    void Filed(TSessions& sessions, const TBatch& batch) const {
        TRegistryWriter::SetIndexedEnd(sessions, mFile, static_cast<std::int64_t>(batch.End));
    }
    std::uint64_t Reached(const TBatch& batch) const { return batch.End; }
    std::uint64_t Total() const { return mEnd; }

private:
    // One huge page: the records of about 2 MB a batch.
    static constexpr std::size_t kWindowBytes = kx::kHugePageBytes;

    // Reads the bytes from mPos into batch's window and measures the records
    // that lie whole in it. False when not one does (a record longer than
    // the window) or the file gave fewer bytes than it had (it shrank): the
    // mapping then serves the batch, as it would the whole load.
    bool MeasureInWindow(TBatch& batch) {
        if (batch.Window.Bytes() == 0) {
            // A small file's windows no larger than the file.
            constexpr std::uint64_t kSmallest = 64 << 10;
            const std::uint64_t rounded = (mEnd - mPos + kSmallest - 1) & ~(kSmallest - 1);
            const std::uint64_t bytes = std::min<std::uint64_t>(kWindowBytes, rounded);
            batch.Window = kx::TPageBlock(static_cast<std::size_t>(std::max(bytes, kSmallest)));
        }
        const std::uint64_t want = std::min<std::uint64_t>(batch.Window.Bytes(), mEnd - mPos);
        if (mReader->ReadAt(static_cast<std::int64_t>(mPos), batch.Window.Get(), want) != want)
            return false;
        const std::uint64_t from = mPos;
        const std::uint64_t stop = mPos + want;
        MeasureBatch<true>(batch.Window.Get<unsigned char>(), from, mPos, stop, mLayout, batch, nullptr);
        // A record the window's end cut off is measured again from the next
        // window's start; at the file's end it is incomplete indeed.
        if (stop < mEnd && batch.Last && batch.Status == TRecordStatus::Incomplete) {
            if (batch.Records.empty()) {
                mPos = from;
                return false;
            }
            batch.Last = false;
            batch.Status = TRecordStatus::Ok;
        }
        // Reaching the window's end is not the file's.
        if (stop < mEnd && batch.Last && batch.Status == TRecordStatus::Ok && mPos == stop)
            batch.Last = false;
        batch.End = mPos;
        batch.WindowAt = from;
        batch.InWindow = true;
        return true;
    }

    const unsigned char* mData;
    std::uint64_t mPos;
    std::uint64_t mEnd;
    TRecordLayout mLayout;
    std::size_t mFile;
    std::uint64_t mTag;
    const TMappedFile* mReader;
    TReadAhead mAhead;
};

// The records of the files of a set, merged by time stamp: of records with
// the same stamp, the one of the file given first comes first, and a file's
// own records keep their order. A found record's offset carries its file in
// the top bits. A file whose record is incomplete or holds bad text ends
// there; the others go on.
class TMergedSource {
public:
    struct TFilePart {
        const unsigned char* Data;
        std::uint64_t Begin;
        std::uint64_t End;
    };

    TMergedSource(const std::vector<TFilePart>& parts, const TRecordLayout& layout) : mLayout(layout) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            TCursor c;
            c.Data = parts[i].Data;
            c.Pos = parts[i].Begin;
            c.End = parts[i].End;
            c.Taken = parts[i].Begin;
            c.Tag = static_cast<std::uint64_t>(i) << TRegistryWriter::kFileShift;
            mTotal += c.End;
            mCursors.push_back(c);
            mFileData.push_back(parts[i].Data);
        }
        for (TCursor& c : mCursors)
            Advance(c);
    }
    std::uint64_t Bytes() const { return mTotal; }
    std::uint64_t Total() const { return mTotal; }
    std::size_t Files() const { return mCursors.size(); }
    // Where file stopped: the offset after its last record taken, and the
    // status of what follows (Ok at its end).
    std::uint64_t Taken(std::size_t file) const { return mCursors[file].Taken; }
    std::uint64_t End(std::size_t file) const { return mCursors[file].End; }
    TRecordStatus Status(std::size_t file) const { return mCursors[file].Status; }

    void Measure(TBatch& batch) {
        batch.Records.clear();
        batch.Last = false;
        batch.Status = TRecordStatus::Ok;
        while (batch.Records.size() < kBatchRecords) {
            // The file whose next record comes first, and the first record
            // of the others: records are taken from that file up to it.
            std::size_t best = mCursors.size();
            for (std::size_t i = 0; i < mCursors.size(); ++i)
                if (mCursors[i].HasHead &&
                    (best == mCursors.size() || mCursors[i].Head.Shape.Stamp < mCursors[best].Head.Shape.Stamp))
                    best = i;
            if (best == mCursors.size()) {
                batch.Last = true;
                break;
            }
            std::size_t next = mCursors.size();
            for (std::size_t i = 0; i < mCursors.size(); ++i)
                if (i != best && mCursors[i].HasHead &&
                    (next == mCursors.size() || mCursors[i].Head.Shape.Stamp < mCursors[next].Head.Shape.Stamp))
                    next = i;
            TCursor& c = mCursors[best];
            const bool alone = next == mCursors.size();
            const double bound = alone ? 0.0 : mCursors[next].Head.Shape.Stamp;
            // At least one record each time, whatever the stamps compare as.
            do {
                batch.Records.push_back(c.Head);
                c.Taken = c.Pos;
                Advance(c);
            } while (c.HasHead && batch.Records.size() < kBatchRecords &&
                     (alone || c.Head.Shape.Stamp < bound || (c.Head.Shape.Stamp == bound && best < next)));
        }
        batch.End = 0;
        batch.FileEnds.resize(mCursors.size());
        for (std::size_t i = 0; i < mCursors.size(); ++i) {
            batch.FileEnds[i] = mCursors[i].Taken;
            batch.End += mCursors[i].Taken;
        }
    }
    // Files batch. Each file's bytes are reached through an array of their
    // own: the cursors, which the measuring thread writes for every record,
    // are not read on the filing thread.
    template <typename File>
    void FileWith(const TBatch&, File file) const {
        const unsigned char* const* const data = mFileData.data();
        file([data](const TFound& f) {
            return data[f.Offset >> TRegistryWriter::kFileShift] + (f.Offset & TRegistryWriter::kOffsetMask);
        });
    }
    void Filed(TSessions& sessions, const TBatch& batch) const {
        for (std::size_t i = 0; i < batch.FileEnds.size(); ++i)
            TRegistryWriter::SetIndexedEnd(sessions, i, static_cast<std::int64_t>(batch.FileEnds[i]));
    }
    std::uint64_t Reached(const TBatch& batch) const { return batch.End; }

private:
    struct TCursor {
        const unsigned char* Data = nullptr;
        std::uint64_t Pos = 0;   // after the head
        std::uint64_t End = 0;
        std::uint64_t Taken = 0; // after the last record taken
        std::uint64_t Tag = 0;
        TReadAhead Ahead;
        TFound Head{};
        bool HasHead = false;
        TRecordStatus Status = TRecordStatus::Ok;
    };

    // Measures the record that follows the cursor's head.
    void Advance(TCursor& c) {
        c.HasHead = false;
        if (c.Pos >= c.End)
            return;
        c.Ahead.Before(c.Data, c.Pos, c.End);
        if (c.End - c.Pos > kReadAhead + 192) {
            const unsigned char* ahead = c.Data + c.Pos + kReadAhead;
            kx::Prefetch(ahead);
            kx::Prefetch(ahead + 64);
            kx::Prefetch(ahead + 128);
        }
        const TRecordStatus status = MeasureRecord(c.Data + c.Pos, c.End - c.Pos, mLayout, c.Head.Shape);
        if (status != TRecordStatus::Ok) {
            c.Status = status; // nothing more is read of this file
            return;
        }
        c.Head.Offset = c.Pos | c.Tag;
        c.Pos += c.Head.Shape.Size;
        c.HasHead = true;
    }

    std::vector<TCursor> mCursors;
    std::vector<const unsigned char*> mFileData; // each file's bytes
    TRecordLayout mLayout;
    std::uint64_t mTotal = 0;
};

// Walks the records of source and files every one, measuring on a thread of
// its own when threaded and the source is large enough. Returns how the last
// batch ended and where.
template <typename Source>
TBatch WalkSource(TSessions& sessions, Source& source, const TLoadOptions& options, bool threaded) {
    const TRecordLayout layout = TRegistryWriter::Layout(sessions);
    std::int64_t nextProgress = kProgressEvery;
    auto report = [&](std::uint64_t at, bool force) {
        if (!options.Progress)
            return;
        if (!force && static_cast<std::int64_t>(at) < nextProgress)
            return;
        nextProgress = static_cast<std::int64_t>(at) + kProgressEvery;
        options.Progress(TLoadProgress{static_cast<std::int64_t>(at), static_cast<std::int64_t>(source.Total()),
                                       sessions.RecordsFiled()});
    };
    TBatch final;

    if (!threaded || static_cast<std::int64_t>(source.Bytes()) < kThreadedFrom) {
        TBatch batch;
        batch.Records.reserve(kBatchRecords);
        for (;;) {
            if (Cancelled(options))
                throw ELoadCancelled();
            source.Measure(batch);
            source.FileWith(batch, [&](auto recordAt) { FileBatch(sessions, recordAt, layout, batch); });
            source.Filed(sessions, batch);
            report(source.Reached(batch), false);
            if (batch.Last) {
                final = std::move(batch);
                break;
            }
        }
    } else {
        TBatchQueue queue(4);
        std::thread measurer([&] {
            for (;;) {
                std::unique_ptr<TBatch> batch = queue.TakeFree();
                if (!batch)
                    return;
                try {
                    source.Measure(*batch);
                    if (Cancelled(options))
                        batch->Last = true;
                } catch (...) {
                    batch->Error = std::current_exception();
                    batch->Last = true;
                }
                const bool last = batch->Last;
                queue.PutFull(std::move(batch));
                if (last)
                    return;
            }
        });
        // The measuring thread ends however filing ends.
        struct TJoin {
            TBatchQueue& q;
            std::thread& t;
            ~TJoin() {
                q.Stop();
                t.join();
            }
        } join{queue, measurer};
        for (;;) {
            std::unique_ptr<TBatch> batch = queue.TakeFull();
            if (batch->Error)
                std::rethrow_exception(batch->Error);
            source.FileWith(*batch, [&](auto recordAt) { FileBatch(sessions, recordAt, layout, *batch); });
            source.Filed(sessions, *batch);
            if (Cancelled(options))
                throw ELoadCancelled();
            report(source.Reached(*batch), false);
            if (batch->Last) {
                final = std::move(*batch);
                break;
            }
            queue.PutFree(std::move(batch));
        }
    }
    if (Cancelled(options))
        throw ELoadCancelled();
    report(source.Reached(final), true);
    return final;
}

// Walks data[begin, end) and files every complete record. The result's
// DroppedBytes counts the bytes from the first record that is incomplete.
TLogWalkResult WalkRecords(TSessions& sessions, const unsigned char* data, std::uint64_t begin,
                           std::uint64_t end, const TLoadOptions& options, bool threaded, std::size_t file = 0,
                           const TMappedFile* reader = nullptr) {
    TLogWalkResult result;
    const std::int64_t filedBefore = sessions.RecordsFiled();
    TFileSource source(data, begin, end, TRegistryWriter::Layout(sessions), file, reader);
    const TBatch final = WalkSource(sessions, source, options, threaded);
    result.Records = sessions.RecordsFiled() - filedBefore;
    if (final.Status == TRecordStatus::BadText)
        throw EEncodingError();
    if (final.Status == TRecordStatus::Incomplete)
        result.DroppedBytes = static_cast<std::int64_t>(end - final.End);
    return result;
}

std::int32_t LoadInt32(const unsigned char* p) {
    return static_cast<std::int32_t>(kx::LoadLE32(p));
}

// A log's header as read and checked.
struct THeader {
    std::int32_t Version = 0;
    bool AllowMulti = false;
    std::int32_t SessionTimeout = 0;
    std::int64_t FirstRecord = 0;
};

// Reads and checks the header at the start of file: Exception with the
// empty-file, the not-valid or the newer-format message.
THeader ReadHeader(const TMappedFile& file) {
    THeader h;
    const unsigned char* data = file.Data();
    const std::int64_t size = file.Size();
    if (size == 0)
        throw Exception(kEmptyLogMessage);
    if (size < 8 || LoadInt32(data) != kLogMagic)
        throw Exception(kNotValidLogMessage);
    h.Version = LoadInt32(data + 4);
    if (h.Version > kNewestLogVersion)
        throw Exception(kNewerFormatMessage);
    if (HasHeaderSettings(h.Version)) {
        if (size < LogHeaderSize(h.Version))
            throw Exception(kNotValidLogMessage);
        h.AllowMulti = data[8] == 1;
        h.SessionTimeout = LoadInt32(data + 9);
    }
    h.FirstRecord = LogHeaderSize(h.Version);
    return h;
}

void StoreHeader(const THeader& h, TLogWalkResult& result, TSessions& sessions) {
    result.Version = h.Version;
    if (HasHeaderSettings(h.Version)) {
        result.AllowMulti = h.AllowMulti;
        result.SessionTimeout = h.SessionTimeout;
        sessions.SetAllowMulti(h.AllowMulti);
        sessions.SetSessionTimeout(h.SessionTimeout);
    }
}

// Reads and checks the header at the start of file, attaches the file to
// sessions and walks its records.
TLogWalkResult ReadAttached(std::unique_ptr<TMappedFile> file, TSessions& sessions,
                            const TLoadOptions& options, bool threaded) {
    TLogWalkResult result;
    const THeader header = ReadHeader(*file);
    StoreHeader(header, result, sessions);
    const std::int64_t size = file->Size();
    const std::int64_t first = header.FirstRecord;
    TMappedFile& f = *file;
    TRegistryWriter::Attach(sessions, std::move(file), result.Version, first);
    // Read through buffers rather than the mapping when the caller asks.
    const TMappedFile* reader = !options.MapWhileLoading && f.Mapped() ? &f : nullptr;
    TLogWalkResult walk;
    try {
        walk = WalkRecords(sessions, f.Data(), static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(size),
                           options, threaded, 0, reader);
    } catch (...) {
        // Nothing to read texts for: the file is let go at once.
        if (sessions.RecordsFiled() == 0)
            TRegistryWriter::Detach(sessions);
        throw;
    }
    if (f.Damaged())
        throw EFileChanged();
    result.Records = walk.Records;
    result.DroppedBytes = walk.DroppedBytes;
    return result;
}

std::string Quoted(const std::u16string& path) {
    return "\"" + Utf16ToUtf8(path) + "\"";
}

// What tells two headers apart, as the message names it; empty when they
// agree.
std::string HeaderDifference(const THeader& a, const THeader& b) {
    if (a.Version != b.Version)
        return "format version " + std::to_string(b.Version) + " where the first has " + std::to_string(a.Version);
    if (a.AllowMulti != b.AllowMulti)
        return std::string("multiple sessions per user ") + (b.AllowMulti ? "allowed" : "not allowed") +
               " where the first has them " + (a.AllowMulti ? "allowed" : "not allowed");
    if (a.SessionTimeout != b.SessionTimeout)
        return "a session timeout of " + std::to_string(b.SessionTimeout) + " minutes where the first has " +
               std::to_string(a.SessionTimeout);
    return {};
}

std::string DisagreementMessage(const std::u16string& file, const std::u16string& first,
                                      const std::string& difference) {
    return "The log files of a set must agree on their header: " + Quoted(file) + " has " + difference + " (" +
           Quoted(first) + ")";
}

} // namespace

ESetFileError::ESetFileError(std::u16string file, std::u16string reason)
    : Exception(u"\"" + file + u"\": " + reason), mFile(std::move(file)), mReason(std::move(reason)) {}

TLogWalkResult ReadLogStream(TStream& stream, TSessions& sessions) {
    const std::int64_t size = stream.Size() - stream.Position();
    if (size < 8)
        throw Exception(kNotValidLogMessage);
    // Only what the stream holds is allocated.
    auto bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(size));
    std::int64_t got = 0;
    while (got < size) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(size - got, 1 << 30));
        const std::int32_t r = stream.Read(bytes.get() + got, n);
        if (r <= 0)
            break;
        got += r;
    }
    return ReadAttached(std::make_unique<TMappedFile>(std::u16string(), std::move(bytes), got), sessions, {},
                        false);
}

TLogWalkResult ReadLogFile(std::unique_ptr<TMappedFile> file, TSessions& sessions, const TLoadOptions& options,
                           bool threaded) {
    return ReadAttached(std::move(file), sessions, options, threaded);
}

TLogWalkResult ContinueLogFile(TSessions& sessions, std::int64_t end) {
    TLogWalkResult result;
    if (sessions.FileCount() == 0)
        return result;
    // Of a set, its last file grows.
    const std::int32_t last = sessions.FileCount() - 1;
    TMappedFile* file = TRegistryWriter::File(sessions, static_cast<std::size_t>(last));
    if (end <= sessions.FileSize(last))
        return result;
    result.Version = sessions.Version();
    const TLogWalkResult walk = WalkRecords(sessions, file->Data(), static_cast<std::uint64_t>(sessions.FileSize(last)),
                                            static_cast<std::uint64_t>(end), {}, false,
                                            static_cast<std::size_t>(last));
    if (file->Damaged())
        throw EFileChanged();
    result.Records = walk.Records;
    result.DroppedBytes = walk.DroppedBytes;
    return result;
}

TLogSetWalkResult ReadLogFiles(std::vector<std::unique_ptr<TMappedFile>> files, TSessions& sessions,
                               const TLoadOptions& options, bool threaded, const std::vector<std::u16string>& names) {
    // The name each file is known by.
    auto nameOf = [&](std::size_t i) { return i < names.size() && !names[i].empty() ? names[i] : files[i]->FileName(); };
    if (files.empty())
        throw Exception("No log file was given");
    if (files.size() > static_cast<std::size_t>(TSessions::kMaxFiles))
        throw Exception(Utf8ToUtf16("A set holds at most " + std::to_string(TSessions::kMaxFiles) + " log files"));
    std::vector<THeader> headers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            headers.push_back(ReadHeader(*files[i]));
        } catch (const Exception& e) {
            // Which file of the set it is.
            throw ESetFileError(nameOf(i), e.Message());
        }
        const std::string difference = HeaderDifference(headers.front(), headers.back());
        if (!difference.empty())
            throw Exception(Utf8ToUtf16(DisagreementMessage(nameOf(i), nameOf(0), difference)));
    }
    TLogSetWalkResult result;
    StoreHeader(headers.front(), result.Total, sessions);
    std::vector<TMergedSource::TFilePart> parts;
    std::vector<TMappedFile*> mapped;
    for (std::size_t i = 0; i < files.size(); ++i) {
        parts.push_back({files[i]->Data(), static_cast<std::uint64_t>(headers[i].FirstRecord),
                         static_cast<std::uint64_t>(files[i]->Size())});
        mapped.push_back(files[i].get());
        const std::u16string name = i < names.size() ? names[i] : std::u16string();
        if (i == 0)
            TRegistryWriter::Attach(sessions, std::move(files[i]), headers[i].Version, headers[i].FirstRecord);
        else
            TRegistryWriter::AttachMore(sessions, std::move(files[i]), headers[i].FirstRecord);
        TRegistryWriter::SetName(sessions, i, name);
    }
    TMergedSource source(parts, TRegistryWriter::Layout(sessions));
    bool badText = false;
    try {
        WalkSource(sessions, source, options, threaded);
    } catch (...) {
        if (sessions.RecordsFiled() == 0)
            TRegistryWriter::Detach(sessions);
        throw;
    }
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        if (mapped[i]->Damaged())
            throw EFileChanged();
        std::int64_t dropped = 0;
        if (source.Status(i) == TRecordStatus::Incomplete)
            dropped = static_cast<std::int64_t>(source.End(i) - source.Taken(i));
        badText = badText || source.Status(i) == TRecordStatus::BadText;
        result.DroppedBytes.push_back(dropped);
        result.Total.DroppedBytes += dropped;
    }
    result.Total.Records = sessions.RecordsFiled();
    if (badText)
        throw EEncodingError();
    return result;
}

TLogWalkResult AddLogFile(std::unique_ptr<TMappedFile> file, TSessions& sessions) {
    if (sessions.FileCount() >= TSessions::kMaxFiles)
        throw Exception(Utf8ToUtf16("A set holds at most " + std::to_string(TSessions::kMaxFiles) + " log files"));
    THeader set;
    set.Version = sessions.Version();
    set.AllowMulti = sessions.AllowMulti();
    set.SessionTimeout = sessions.SessionTimeout();
    const THeader header = ReadHeader(*file);
    if (!HasHeaderSettings(header.Version) && !HasHeaderSettings(set.Version)) {
        set.AllowMulti = header.AllowMulti;
        set.SessionTimeout = header.SessionTimeout;
    }
    const std::string difference = HeaderDifference(set, header);
    if (!difference.empty())
        throw Exception(Utf8ToUtf16(DisagreementMessage(file->FileName(), sessions.FileName(0), difference)));
    TMappedFile& f = *file;
    const std::size_t index = static_cast<std::size_t>(sessions.FileCount());
    TRegistryWriter::AttachMore(sessions, std::move(file), header.FirstRecord);
    TLogWalkResult result = WalkRecords(sessions, f.Data(), static_cast<std::uint64_t>(header.FirstRecord),
                                        static_cast<std::uint64_t>(f.Size()), {}, false, index);
    result.Version = header.Version;
    if (f.Damaged())
        throw EFileChanged();
    return result;
}
