#include "session_log/Loader.h"

#include "platform/MappedFile.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "session_log/RecordCodec.h"
#include "session_log/RegistryWriter.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Cancelled(const TLoadOptions& options) {
    return options.Cancel != nullptr && options.Cancel->load(std::memory_order_relaxed);
}

// Files the records of a compressed file as its decompression writes them
// (the part already written, then each further part), or of its cache file
// when it was decompressed before.
TLoadResult LoadCompressed(const std::u16string& path, TCompression kind, TSessions& sessions,
                           const TLoadOptions& options) {
    TDecompression decompression(path, kind);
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
    }
    TRegistryWriter::SetName(sessions, 0, path);
    TRegistryWriter::SetSource(sessions, 0, decompression.Source());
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
    result.Files.push_back({path, result.FileSize, dropped, true, damaged});
    return result;
}

// A damaged stream may decompress to bytes that are no text before the
// damage is seen: the copy of a damaged member of a set (never kept in the
// cache) is cut at the first record that holds such bytes, so that the
// member ends there as a cut file does. True when it was cut.
bool EndAtBadText(const TMappedFile& file, const std::string& path) {
    const unsigned char* data = file.Data();
    const std::int64_t size = file.Size();
    if (size < 8)
        return false;
    std::int32_t version = 0;
    std::memcpy(&version, data + 4, 4);
    const TRecordLayout layout = TRecordLayout::OfVersion(version);
    std::int64_t at = LogHeaderSize(version);
    TRecordShape shape;
    TRecordStatus status = TRecordStatus::Ok;
    while (at < size && (status = MeasureRecord(data + at, static_cast<std::uint64_t>(size - at), layout, shape)) ==
                            TRecordStatus::Ok)
        at += static_cast<std::int64_t>(shape.Size);
    return status == TRecordStatus::BadText && ::truncate(path.c_str(), at) == 0;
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
    auto file = std::make_unique<TMappedFile>(path);
    const std::int64_t size = file->Size();
    if (const TCompression kind = CompressionOf(file->Data(), size); kind != TCompression::None) {
        file.reset();
        return LoadCompressed(path, kind, sessions, options);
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
        result.Files[i].StreamDamaged = d->Damaged();
        d->Keep();
        files[i] = std::make_unique<TMappedFile>(Utf8ToUtf16(d->OutputPath()));
        if (result.Files[i].StreamDamaged && EndAtBadText(*files[i], d->OutputPath()))
            files[i] = std::make_unique<TMappedFile>(Utf8ToUtf16(d->OutputPath()));
    }
    std::vector<std::u16string> names(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (decompressions[i])
            names[i] = paths[i];
    const TLogSetWalkResult walk = ReadLogFiles(std::move(files), sessions, options, true, names);
    for (std::int32_t k = 0; k < sessions.FileCount(); ++k)
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (decompressions[i] && sessions.FileName(k) == paths[i])
                TRegistryWriter::SetSource(sessions, static_cast<std::size_t>(k), decompressions[i]->Source());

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
