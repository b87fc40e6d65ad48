#include "session_log/Loader.h"

#include "platform/MappedFile.h"
#include "session_log/RegistryWriter.h"

#include <memory>

TLoadResult LoadLogFile(const std::u16string& path, TSessions& sessions, const TLoadOptions& options) {
    sessions.Reset();
    auto file = std::make_unique<TMappedFile>(path);
    const std::int64_t size = file->Size();
    const TLogWalkResult walk = ReadLogFile(std::move(file), sessions, options);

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
    for (const std::u16string& path : paths) {
        files.push_back(std::make_unique<TMappedFile>(path));
        result.Files.push_back({path, files.back()->Size(), 0});
        result.FileSize += files.back()->Size();
    }
    const TLogSetWalkResult walk = ReadLogFiles(std::move(files), sessions, options);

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
    if (!state.SamePath && !result.More)
        result.Status = state.PathExists ? TFollowStatus::Replaced : TFollowStatus::Gone;
    return result;
}
