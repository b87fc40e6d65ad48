#include "session_log/Loader.h"

#include "kit/Bytes.h"
#include "platform/MappedFile.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "session_log/RecordCodec.h"
#include "session_log/RegistryWriter.h"

#include <cstring>
#include <memory>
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
    const auto version = static_cast<std::int32_t>(kx::LoadLE32(data + 4));
    const TRecordLayout layout = TRecordLayout::OfVersion(version);
    std::int64_t at = LogHeaderSize(version);
    TRecordShape shape;
    TRecordStatus status = TRecordStatus::Ok;
    while (at < size && (status = MeasureRecord(data + at, static_cast<std::uint64_t>(size - at), layout, shape)) ==
                            TRecordStatus::Ok)
        at += static_cast<std::int64_t>(shape.Size);
    return status == TRecordStatus::BadText && ::truncate(path.c_str(), at) == 0;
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

TLoadResult LoadLogFiles(const std::vector<std::u16string>& paths, TSessions& sessions,
                         const TLoadOptions& options) {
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
        const TLogWalkResult walk = ContinueLogFile(sessions, end);
        result.Records = walk.Records;
        result.More = end < file->Size();
        result.PendingBytes = result.More ? 0 : walk.DroppedBytes;
        file->Mark(sessions.FileSize(last));
        if (walk.Records > 0 && options.CountExpired)
            sessions.SetExpiredSessions(CountExpiredSessions(sessions));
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
