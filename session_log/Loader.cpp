#include "session_log/Loader.h"

#include "platform/Exceptions.h"
#include "kit/Bytes.h"
#include "platform/MappedFile.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "session_log/RecordCodec.h"
#include "session_log/RegistryWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Cancelled(const TLoadOptions& options) {
    return options.Cancel != nullptr && options.Cancel->load(std::memory_order_relaxed);
}

// Stops a load whose model would not fit in the memory the system has
// left, reckoned from what the size bytes filed so far take and the size the
// whole copy is expected to reach (by the compressed bytes read so far).
void CheckModelFits(const std::u16string& path, TDecompression& decompression, const TSessions& sessions,
                    std::int64_t size) {
    const std::int64_t read = decompression.CompressedRead();
    const std::int64_t total = decompression.CompressedSize();
    const std::int64_t expected =
        read > 0 && total > read ? static_cast<std::int64_t>(static_cast<double>(size) / static_cast<double>(read) *
                                                             static_cast<double>(total))
                                 : size;
    const auto model = static_cast<std::int64_t>(sessions.MemoryBytes());
    const std::int64_t available = AvailableMemory();
    if (!ModelWouldFit(model, size, expected, available))
        throw Exception(u"\"" + path + u"\" would need more memory than the system has left: its model takes " +
                        Utf8ToUtf16(CacheSizeText(model)) + u" for the first " + Utf8ToUtf16(CacheSizeText(size)) +
                        u" of the log, which is expected to reach " + Utf8ToUtf16(CacheSizeText(expected)) +
                        u", and " + Utf8ToUtf16(CacheSizeText(available)) + u" are available");
}

// The stream path names: standard input for "-", a FIFO or a pipe opened
// once a process writes to it (waiting at most kFifoWriterWaitMs); -1 for
// any other file.
int OpenLogStream(const std::u16string& path, const TLoadOptions& options) {
    if (path == u"-") {
        if (::isatty(STDIN_FILENO))
            throw EFOpenError(u"Cannot read the log from standard input: it is a terminal (pipe the log in, "
                              u"as in zcat app.log.gz | kxlog summary -)");
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw EFOpenError(u"Cannot read the log from standard input. " + Utf8ToUtf16(std::strerror(errno)));
        return fd;
    }
    const std::string name = Utf16ToUtf8(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return -1;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(u"Cannot open file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(errno)));
    constexpr int kSliceMs = 100;
    for (int waited = 0;; waited += kSliceMs) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kSliceMs);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw EFOpenError(u"Cannot open file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(err)));
        }
        if (Cancelled(options)) {
            ::close(fd);
            throw ELoadCancelled();
        }
        if (waited >= kFifoWriterWaitMs) {
            ::close(fd);
            throw EFOpenError(u"Cannot open file \"" + path + u"\". No process writes to this FIFO (waited " +
                              Utf8ToUtf16(std::to_string(kFifoWriterWaitMs / 1000)) + u" seconds)");
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Files the records of a compressed file as its decompression writes them
// (the part already written, then each further part), or of its cache file
// when it was decompressed before.
TLoadResult LoadCompressed(const std::u16string& path, TDecompression& decompression, TSessions& sessions,
                           const TLoadOptions& options) {
    // The loop below stops the decompression however it ends.
    struct TStop {
        TDecompression& d;
        ~TStop() { d.Cancel(); }
    } stop{decompression};
    TLoadResult result;
    std::int64_t have = 0;
    // A copy that could not be written fails the load: what was read of it
    // is no cut log.
    auto failIfUnwritten = [&] {
        if (const std::string failure = decompression.Failure(); !failure.empty())
            throw Exception(Utf8ToUtf16(failure));
    };
    while (have < LogHeaderSize(kNewestLogVersion) && !decompression.Ended()) {
        if (Cancelled(options))
            throw ELoadCancelled();
        have = decompression.WaitBeyond(have);
    }
    failIfUnwritten();
    auto file = std::make_unique<TMappedFile>(Utf8ToUtf16(decompression.OutputPath()));
    TMappedFile& mapped = *file;
    // A cached file is walked as a plain one, on two threads; the first part
    // of a stream on this one, as the rest that follows.
    TLoadOptions first;
    first.Cancel = options.Cancel;
    if (decompression.WasCached())
        first.Progress = options.Progress;
    // A damaged stream may decompress to bytes that are no text before the
    // damage is seen: the log ends there then, as a cut one does.
    auto endsAtDamage = [&] {
        for (std::int64_t written = 0; !decompression.Ended();)
            written = decompression.WaitBeyond(written);
        return decompression.Damaged();
    };
    TLogWalkResult walk;
    std::int64_t dropped = 0;
    bool stopped = false;
    try {
        walk = ReadLogFile(std::move(file), sessions, first, decompression.WasCached());
        dropped = walk.DroppedBytes;
    } catch (const EEncodingError&) {
        if (!endsAtDamage() || sessions.FileCount() == 0)
            throw;
        walk.Version = sessions.Version();
        dropped = mapped.Size() - sessions.FileSize();
        stopped = true;
    } catch (const ELoadCancelled&) {
        throw;
    } catch (const Exception&) {
        // A stream that ended, cut or damaged, before a whole header is no
        // log that is not valid: it is told as it is.
        failIfUnwritten();
        if (!decompression.Ended() || !decompression.Damaged())
            throw;
        throw Exception(u"\"" + path + u"\": " +
                        Utf8ToUtf16(StreamEndText(decompression.End() == TStreamEnd::Cut, decompression.EndOffset())) +
                        u", before a whole log header");
    }
    TRegistryWriter::SetName(sessions, 0, path);
    if (decompression.Source())
        TRegistryWriter::SetSource(sessions, 0, *decompression.Source());
    // The model's memory is looked at every so often as the copy grows.
    constexpr std::int64_t kMemoryCheckEvery = std::int64_t{64} << 20;
    std::int64_t nextMemoryCheck = kMemoryCheckEvery;
    while (!stopped) {
        if (Cancelled(options))
            throw ELoadCancelled();
        // Ended first: the bytes of an ended stream are all in the file then.
        const bool ended = decompression.Ended();
        const std::int64_t size = mapped.CurrentSize();
        if (size > mapped.Size()) {
            mapped.Extend(size);
            try {
                dropped = ContinueLogFile(sessions, size).DroppedBytes;
            } catch (const EEncodingError&) {
                if (!endsAtDamage())
                    throw;
                dropped = size - sessions.FileSize();
                break;
            }
            if (size >= nextMemoryCheck) {
                nextMemoryCheck = size + kMemoryCheckEvery;
                CheckModelFits(path, decompression, sessions, size);
            }
        }
        if (options.Progress)
            options.Progress(TLoadProgress{decompression.CompressedRead(), decompression.CompressedSize(),
                                           sessions.RecordsFiled()});
        if (ended)
            break;
        decompression.WaitBeyond(size);
    }
    failIfUnwritten();
    walk.Records = sessions.RecordsFiled();
    const bool damaged = decompression.Damaged();
    decompression.Keep();
    if (options.CountExpired)
        sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    mapped.Mark(sessions.FileSize());
    result.Version = walk.Version;
    result.Records = walk.Records;
    result.DroppedBytes = dropped;
    result.FileSize = decompression.CompressedSize();
    TLoadResult::TFile& told = result.Files.emplace_back();
    told.Path = path;
    told.Size = result.FileSize;
    told.DroppedBytes = dropped;
    told.Compressed = decompression.Compressed();
    told.StreamDamaged = damaged;
    told.StreamCut = decompression.End() == TStreamEnd::Cut;
    told.StreamOffset = decompression.EndOffset();
    told.Records = walk.Records;
    told.CacheWarning = decompression.CacheWarning();
    return result;
}

// A damaged stream may decompress to bytes that are no text before the
// damage is seen: the copy of a damaged member of a set (never kept in the
// cache) is cut at the first record that holds such bytes, so that the
// member ends there as a cut file does. Returns the complete records before
// the end.
std::int64_t EndAtBadText(const TMappedFile& file, TDecompression& copy) {
    const unsigned char* data = file.Data();
    const std::int64_t size = file.Size();
    if (size < 8)
        return 0;
    const auto version = static_cast<std::int32_t>(kx::LoadLE32(data + 4));
    const TRecordLayout layout = TRecordLayout::OfVersion(version);
    std::int64_t at = LogHeaderSize(version);
    TRecordShape shape;
    TRecordStatus status = TRecordStatus::Ok;
    std::int64_t records = 0;
    while (at < size && (status = MeasureRecord(data + at, static_cast<std::uint64_t>(size - at), layout, shape)) ==
                            TRecordStatus::Ok) {
        at += static_cast<std::int64_t>(shape.Size);
        ++records;
    }
    if (status == TRecordStatus::BadText)
        static_cast<void>(::truncate(copy.OutputPath().c_str(), at));
    return records;
}

// The least bytes the record at p claims, by the counts among its first
// avail bytes: where it would end if every text and entry it announces
// followed. Meant for a record that is not complete in avail.
std::uint64_t RecordClaim(const unsigned char* p, std::uint64_t avail, const TRecordLayout& layout) {
    constexpr std::uint64_t kStampEnd = 9; // the kind byte and the stamp
    if (avail < kStampEnd)
        return kStampEnd;
    const TSessionEventKind kind = p[0];
    std::uint64_t at = kStampEnd;
    // Each step returns the claim when it reaches past avail, 0 otherwise.
    auto count = [&](std::int32_t& n) {
        if (avail - at < 4)
            return false;
        std::memcpy(&n, p + at, 4);
        at += 4;
        return true;
    };
    auto text = [&]() -> std::uint64_t {
        std::int32_t n = 0;
        if (!count(n))
            return at + 4;
        if (n > 0 && static_cast<std::uint64_t>(n) > avail - at)
            return at + static_cast<std::uint64_t>(n);
        at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return 0;
    };
    auto list = [&]() -> std::uint64_t {
        std::int32_t entries = 0;
        if (!count(entries))
            return at + 4;
        for (std::int32_t i = 0; i < entries; ++i) {
            // The entries after this one take their count bytes at least.
            const auto after = static_cast<std::uint64_t>(entries - i - 1) * 4;
            if (const std::uint64_t claim = text(); claim != 0)
                return claim + after;
        }
        return 0;
    };
    // The id, the browser's name and agent, the new id, the address and the
    // path, then the field lists.
    const int texts = 3 + (HasBrowserFields(kind) ? 2 : 0) + (HasNewAppId(kind) ? 1 : 0);
    for (int i = 0; i < texts; ++i)
        if (const std::uint64_t claim = text(); claim != 0)
            return claim;
    const int lists = layout.CookieFields ? 2 : 1;
    for (int i = 0; i < lists; ++i)
        if (const std::uint64_t claim = list(); claim != 0)
            return claim;
    return at;
}

// The first complete record of data[from, end) that no server wrote: one
// whose text is not well-formed, whose stamp is no date-time or whose id is
// empty (Why None: every complete record is one, up to a record not
// complete yet or end).
struct TFirstUnreadable {
    std::int64_t At = -1;
    TUnreadable Why = TUnreadable::None;
};
TFirstUnreadable FindUnreadable(const unsigned char* data, std::int64_t from, std::int64_t end,
                                const TRecordLayout& layout) {
    // TDateTime of 1 January of the year 1 and of the end of the year 9999.
    constexpr double kFirstDate = -693593.0;
    constexpr double kAfterLastDate = 2958466.0;
    TRecordShape shape;
    for (std::int64_t at = from; at < end; at += static_cast<std::int64_t>(shape.Size)) {
        const TRecordStatus status =
            MeasureRecord(data + at, static_cast<std::uint64_t>(end - at), layout, shape);
        if (status == TRecordStatus::BadText)
            return {at, TUnreadable::BadText};
        if (status == TRecordStatus::Incomplete) {
            // Of a record not complete yet, its stamp and its id's count
            // tell as soon as they are there.
            constexpr std::int64_t kIdCountEnd = 13;
            if (end - at < kIdCountEnd)
                break;
            std::memcpy(&shape.Stamp, data + at + 1, 8);
            std::int32_t idCount = 0;
            std::memcpy(&idCount, data + at + 9, 4);
            shape.IdLength = idCount > 0 ? static_cast<std::uint32_t>(idCount) : 0;
        }
        if (!(shape.Stamp >= kFirstDate && shape.Stamp < kAfterLastDate))
            return {at, TUnreadable::NoDate};
        if (shape.IdLength == 0)
            return {at, TUnreadable::NoId};
        if (status == TRecordStatus::Incomplete)
            break;
    }
    return {};
}

// After a rotation of the set's last file: the new file at its path added to
// the set, its records filed; the old one named by its new path.
void AddRotated(TSessions& sessions, std::int32_t last, const TFollowOptions& options, TFollowResult& result) {
    const std::u16string path = sessions.FileName(last);
    std::unique_ptr<TMappedFile> next;
    try {
        next = std::make_unique<TMappedFile>(path);
    } catch (const Exception&) {
        return; // gone again: Replaced says so
    }
    if (next->Size() < LogHeaderSize(sessions.Version())) {
        result.Status = TFollowStatus::Ok; // its header is still being written
        return;
    }
    if (CompressionOf(next->Data(), next->Size()) != TCompression::None)
        return;
    const std::u16string moved = TRegistryWriter::File(sessions, static_cast<std::size_t>(last))->CurrentPath();
    TMappedFile* added = next.get();
    try {
        const TLogWalkResult walk = AddLogFile(std::move(next), sessions);
        result.Records += walk.Records;
        result.PendingBytes = walk.DroppedBytes;
    } catch (const EEncodingError&) {
        throw;
    } catch (const Exception&) {
        if (sessions.FileCount() == last + 1)
            return; // its header differs: Replaced
        throw;
    }
    if (!moved.empty())
        TRegistryWriter::SetName(sessions, static_cast<std::size_t>(last), moved);
    // Files of earlier rotations were moved on by this one (app.log.1 to
    // app.log.2): each is named by its path now. A compressed file keeps
    // its name; a deleted one, its last.
    for (std::int32_t i = 0; i < last; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (TRegistryWriter::Source(sessions, index))
            continue;
        const TMappedFile* earlier = TRegistryWriter::File(sessions, index);
        if (const std::u16string now = earlier != nullptr ? earlier->CurrentPath() : std::u16string(); !now.empty())
            TRegistryWriter::SetName(sessions, index, now);
    }
    added->Mark(sessions.FileSize(last + 1));
    if (result.Records > 0 && options.CountExpired)
        sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    result.Status = TFollowStatus::Added;
}

} // namespace

TLoadResult LoadLogFile(const std::u16string& path, TSessions& sessions, const TLoadOptions& options) {
    sessions.Reset();
    if (const int stream = OpenLogStream(path, options); stream >= 0) {
        TDecompression copy(stream, path);
        return LoadCompressed(path, copy, sessions, options);
    }
    auto file = std::make_unique<TMappedFile>(path);
    const std::int64_t size = file->Size();
    if (const TCompression kind = CompressionOf(file->Data(), size); kind != TCompression::None) {
        file.reset();
        TDecompression decompression(path, kind);
        return LoadCompressed(path, decompression, sessions, options);
    }
    const TLogWalkResult walk = ReadLogFile(std::move(file), sessions, options);

    if (options.CountExpired)
        sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    if (TMappedFile* mapped = TRegistryWriter::File(sessions))
        mapped->Mark(sessions.FileSize());

    TLoadResult result;
    result.Version = walk.Version;
    result.Records = walk.Records;
    result.DroppedBytes = walk.DroppedBytes;
    result.FileSize = size;
    result.Files.push_back({path, size, walk.DroppedBytes});
    return result;
}

ERepeatedFile::ERepeatedFile(std::u16string first, std::u16string again)
    : Exception(u"\"" + again + u"\" is the same file as \"" + first + u"\": a set reads each file once"),
      mFirst(std::move(first)), mAgain(std::move(again)) {}

void CheckDistinctFiles(const std::vector<std::u16string>& paths) {
    struct TSeen {
        dev_t Device;
        ino_t Inode;
        std::size_t Index;
    };
    std::vector<TSeen> seen;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        if (::stat(Utf16ToUtf8(paths[i]).c_str(), &info) != 0)
            continue;
        for (const TSeen& s : seen)
            if (s.Device == info.st_dev && s.Inode == info.st_ino)
                throw ERepeatedFile(paths[s.Index], paths[i]);
        seen.push_back({info.st_dev, info.st_ino, i});
    }
}

TLoadResult LoadLogFiles(const std::vector<std::u16string>& paths, TSessions& sessions,
                         const TLoadOptions& options) {
    CheckDistinctFiles(paths);
    if (paths.size() == 1)
        return LoadLogFile(paths.front(), sessions, options);
    sessions.Reset();
    std::vector<std::unique_ptr<TMappedFile>> files;
    TLoadResult result;
    // Compressed files are decompressed all at once, each on a thread of
    // its own, before the walk.
    std::vector<std::unique_ptr<TDecompression>> decompressions(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const int stream = OpenLogStream(paths[i], options); stream >= 0) {
            files.emplace_back();
            result.Files.push_back({paths[i], 0, 0});
            decompressions[i] = std::make_unique<TDecompression>(stream, paths[i]);
            continue;
        }
        files.push_back(std::make_unique<TMappedFile>(paths[i]));
        result.Files.push_back({paths[i], files.back()->Size(), 0});
        result.FileSize += files.back()->Size();
        if (const TCompression kind = CompressionOf(files.back()->Data(), files.back()->Size());
            kind != TCompression::None) {
            files.back().reset();
            decompressions[i] = std::make_unique<TDecompression>(paths[i], kind);
            result.Files.back().Compressed = true;
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        TDecompression* d = decompressions[i].get();
        if (d == nullptr)
            continue;
        for (std::int64_t have = 0; !d->Ended();) {
            if (Cancelled(options))
                throw ELoadCancelled();
            have = d->WaitBeyond(have);
        }
        if (const std::string failure = d->Failure(); !failure.empty())
            throw Exception(Utf8ToUtf16(failure));
        TLoadResult::TFile& told = result.Files[i];
        told.StreamDamaged = d->Damaged();
        told.StreamCut = d->End() == TStreamEnd::Cut;
        told.StreamOffset = d->EndOffset();
        told.Compressed = d->Compressed();
        told.CacheWarning = d->CacheWarning();
        if (d->IsStream()) {
            told.Size = d->CompressedSize();
            result.FileSize += told.Size;
        }
        d->Keep();
        files[i] = std::make_unique<TMappedFile>(Utf8ToUtf16(d->OutputPath()));
        if (told.StreamDamaged) {
            told.Records = EndAtBadText(*files[i], *d);
            files[i] = std::make_unique<TMappedFile>(Utf8ToUtf16(d->OutputPath()));
        }
    }
    std::vector<std::u16string> names(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (decompressions[i])
            names[i] = paths[i];
    const TLogSetWalkResult walk = ReadLogFiles(std::move(files), sessions, options, true, names);
    for (std::int32_t k = 0; k < sessions.FileCount(); ++k)
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (decompressions[i] && decompressions[i]->Source() && sessions.FileName(k) == paths[i])
                TRegistryWriter::SetSource(sessions, static_cast<std::size_t>(k), *decompressions[i]->Source());

    if (options.CountExpired)
        sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    for (std::int32_t i = 0; i < sessions.FileCount(); ++i)
        if (TMappedFile* mapped = TRegistryWriter::File(sessions, static_cast<std::size_t>(i)))
            mapped->Mark(sessions.FileSize(i));
    result.Version = walk.Total.Version;
    result.Records = walk.Total.Records;
    result.DroppedBytes = walk.Total.DroppedBytes;
    for (std::size_t i = 0; i < walk.DroppedBytes.size(); ++i)
        result.Files[i].DroppedBytes = walk.DroppedBytes[i];
    return result;
}

TFollowResult FollowLogFile(TSessions& sessions, const TFollowOptions& options) {
    TFollowResult result;
    if (sessions.FileCount() == 0)
        return result;
    const std::int32_t last = sessions.FileCount() - 1;
    // A compressed file is read from its decompressed copy, which never
    // changes: the file itself is looked at, and any change to it means
    // that it is to be read again from its start.
    if (const std::optional<TFileStamp>& source = TRegistryWriter::Source(sessions, static_cast<std::size_t>(last))) {
        const std::optional<TFileStamp> now = TFileStamp::Of(sessions.FileName(last));
        if (!now)
            result.Status = TFollowStatus::Gone;
        else if (*now != *source)
            result.Status = TFollowStatus::Rewritten;
        return result;
    }
    TMappedFile* file = TRegistryWriter::File(sessions, static_cast<std::size_t>(last));
    const TMappedFile::TState state = file->Probe();
    if (state.Size < file->Size() || file->Damaged()) {
        result.Status = TFollowStatus::Shrunk;
        return result;
    }
    if (!file->StillHolds()) {
        result.Status = TFollowStatus::Rewritten;
        return result;
    }
    if (state.Size > file->Size())
        file->Extend(state.Size);
    const std::int64_t read = sessions.FileSize(last);
    if (file->Size() > read) {
        const std::int64_t room = file->Size() - read;
        const std::int64_t end = room > options.MaxBytes ? read + options.MaxBytes : file->Size();
        const std::int64_t filedBefore = sessions.RecordsFiled();
        const TRecordLayout layout = TRecordLayout::OfVersion(sessions.Version());
        const TFirstUnreadable unreadable = FindUnreadable(file->Data(), read, end, layout);
        TLogWalkResult walk;
        try {
            walk = ContinueLogFile(sessions, unreadable.Why != TUnreadable::None ? unreadable.At : end);
        } catch (const EEncodingError&) {
            // The records before the text were filed; it ends what is read.
            result.Status = TFollowStatus::Unreadable;
            result.UnreadableAt = sessions.FileSize(last);
            result.Why = TUnreadable::BadText;
        }
        if (unreadable.Why != TUnreadable::None) {
            result.Status = TFollowStatus::Unreadable;
            result.UnreadableAt = unreadable.At;
            result.Why = unreadable.Why;
        }
        result.Records = sessions.RecordsFiled() - filedBefore;
        result.More = result.Status != TFollowStatus::Unreadable && end < file->Size();
        result.PendingBytes = result.More ? 0 : walk.DroppedBytes;
        if (result.Status != TFollowStatus::Unreadable && result.PendingBytes > 0) {
            // A record still being written, or bytes that only look like the
            // start of one: told apart by what its counts claim.
            const std::int64_t at = sessions.FileSize(last);
            const std::uint64_t claim =
                RecordClaim(file->Data() + at, static_cast<std::uint64_t>(end - at), layout);
            if (claim > static_cast<std::uint64_t>(options.MaxRecordBytes)) {
                result.Status = TFollowStatus::Unreadable;
                result.UnreadableAt = at;
                result.Why = TUnreadable::TooLong;
                result.UnreadableClaim = static_cast<std::int64_t>(claim);
            }
        }
        if (result.Status == TFollowStatus::Unreadable)
            result.PendingBytes = 0;
        file->Mark(sessions.FileSize(last));
        if (result.Records > 0 && options.CountExpired)
            sessions.SetExpiredSessions(CountExpiredSessions(sessions));
        if (result.Status == TFollowStatus::Unreadable)
            return result;
    }
    // A rotation is reported once the file that was read has been read to
    // its end.
    if (!state.SamePath && !result.More) {
        result.Status = state.PathExists ? TFollowStatus::Replaced : TFollowStatus::Gone;
        if (state.PathExists && options.KeepRotated && sessions.FileCount() < TSessions::kMaxFiles)
            AddRotated(sessions, last, options, result);
    }
    return result;
}
