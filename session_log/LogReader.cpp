#include "session_log/LogReader.h"

#include "platform/Exceptions.h"
#include "platform/Intrinsics.h"
#include "platform/MappedFile.h"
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
    std::uint64_t End = 0;    // the offset after the last record measured
    TRecordStatus Status = TRecordStatus::Ok; // of the record at End, when Last
    bool Last = false;        // nothing follows: the end, a bad record or a stop
    std::exception_ptr Error; // a failure of the measuring thread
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

// Measures the records of data[pos, end) into batch until it is full.
void MeasureBatch(const unsigned char* data, std::uint64_t& pos, std::uint64_t end,
                  const TRecordLayout& layout, TBatch& batch, TReadAhead& ahead) {
    ahead.Before(data, pos, end);
    batch.Records.clear();
    batch.Last = false;
    batch.Status = TRecordStatus::Ok;
    while (batch.Records.size() < kBatchRecords) {
        if (pos >= end) {
            batch.Last = true;
            break;
        }
        if (end - pos > kReadAhead + 192) {
            const unsigned char* next = data + pos + kReadAhead;
            kx::Prefetch(next);
            kx::Prefetch(next + 64);
            kx::Prefetch(next + 128);
        }
        TFound found;
        found.Offset = pos;
        const TRecordStatus status = MeasureRecord(data + pos, end - pos, layout, found.Shape);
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
void FileBatch(TSessions& sessions, const unsigned char* data, const TRecordLayout& layout, TBatch& batch) {
    std::vector<TFound>& r = batch.Records;
    const std::size_t n = r.size();
    constexpr std::size_t kIdAhead = 32;
    constexpr std::size_t kSlotAhead = 16;
    constexpr std::size_t kSessionAhead = 8;
    constexpr std::size_t kDataAhead = 4;
    auto idBytes = [&](const TFound& f) { return data + f.Offset + f.Shape.IdAt; };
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

// Walks data[begin, end) and files every complete record. The result's
// DroppedBytes counts the bytes from the first record that is incomplete.
TLogWalkResult WalkRecords(TSessions& sessions, const unsigned char* data, std::uint64_t begin,
                           std::uint64_t end, const TLoadOptions& options, bool threaded) {
    const TRecordLayout layout = TRegistryWriter::Layout(sessions);
    TLogWalkResult result;
    const std::int64_t filedBefore = sessions.RecordsFiled();
    std::int64_t nextProgress = static_cast<std::int64_t>(begin) + kProgressEvery;
    TRecordStatus finalStatus = TRecordStatus::Ok;
    std::uint64_t finalEnd = begin;

    auto report = [&](std::uint64_t at, bool force) {
        if (!options.Progress)
            return;
        if (!force && static_cast<std::int64_t>(at) < nextProgress)
            return;
        nextProgress = static_cast<std::int64_t>(at) + kProgressEvery;
        options.Progress(TLoadProgress{static_cast<std::int64_t>(at), static_cast<std::int64_t>(end),
                                       sessions.RecordsFiled()});
    };

    if (!threaded || static_cast<std::int64_t>(end - begin) < kThreadedFrom) {
        TBatch batch;
        batch.Records.reserve(kBatchRecords);
        TReadAhead ahead;
        std::uint64_t pos = begin;
        for (;;) {
            if (Cancelled(options))
                throw ELoadCancelled();
            MeasureBatch(data, pos, end, layout, batch, ahead);
            FileBatch(sessions, data, layout, batch);
            TRegistryWriter::SetIndexedEnd(sessions, static_cast<std::int64_t>(batch.End));
            report(batch.End, false);
            if (batch.Last) {
                finalStatus = batch.Status;
                finalEnd = batch.End;
                break;
            }
        }
    } else {
        TBatchQueue queue(4);
        std::thread measurer([&] {
            std::uint64_t pos = begin;
            TReadAhead ahead;
            for (;;) {
                std::unique_ptr<TBatch> batch = queue.TakeFree();
                if (!batch)
                    return;
                try {
                    MeasureBatch(data, pos, end, layout, *batch, ahead);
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
            FileBatch(sessions, data, layout, *batch);
            TRegistryWriter::SetIndexedEnd(sessions, static_cast<std::int64_t>(batch->End));
            if (Cancelled(options))
                throw ELoadCancelled();
            report(batch->End, false);
            if (batch->Last) {
                finalStatus = batch->Status;
                finalEnd = batch->End;
                break;
            }
            queue.PutFree(std::move(batch));
        }
    }
    if (Cancelled(options))
        throw ELoadCancelled();
    result.Records = sessions.RecordsFiled() - filedBefore;
    if (finalStatus == TRecordStatus::BadText)
        throw EEncodingError();
    if (finalStatus == TRecordStatus::Incomplete)
        result.DroppedBytes = static_cast<std::int64_t>(end - finalEnd);
    report(finalEnd, true);
    return result;
}

std::int32_t LoadInt32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<std::int32_t>(v);
}

// Reads and checks the header at the start of file, attaches the file to
// sessions and walks its records.
TLogWalkResult ReadAttached(std::unique_ptr<TMappedFile> file, TSessions& sessions,
                            const TLoadOptions& options, bool threaded) {
    TLogWalkResult result;
    const unsigned char* data = file->Data();
    const std::int64_t size = file->Size();
    if (size < 8 || LoadInt32(data) != kLogMagic)
        throw Exception(kNotValidLogMessage);
    result.Version = LoadInt32(data + 4);
    if (result.Version > kNewestLogVersion)
        throw Exception(kNewerFormatMessage);
    if (HasHeaderSettings(result.Version)) {
        if (size < LogHeaderSize(result.Version))
            throw Exception(kNotValidLogMessage);
        result.AllowMulti = data[8] == 1;
        result.SessionTimeout = LoadInt32(data + 9);
        sessions.SetAllowMulti(result.AllowMulti);
        sessions.SetSessionTimeout(result.SessionTimeout);
    }
    const std::int64_t first = LogHeaderSize(result.Version);
    TMappedFile& f = *file;
    TRegistryWriter::Attach(sessions, std::move(file), result.Version, first);
    TLogWalkResult walk;
    try {
        walk = WalkRecords(sessions, f.Data(), static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(size),
                           options, threaded);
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

} // namespace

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
    TMappedFile* file = TRegistryWriter::File(sessions);
    TLogWalkResult result;
    if (file == nullptr || end <= sessions.FileSize())
        return result;
    result.Version = sessions.Version();
    const TLogWalkResult walk = WalkRecords(sessions, file->Data(), static_cast<std::uint64_t>(sessions.FileSize()),
                                            static_cast<std::uint64_t>(end), {}, false);
    if (file->Damaged())
        throw EFileChanged();
    result.Records = walk.Records;
    result.DroppedBytes = walk.DroppedBytes;
    return result;
}
