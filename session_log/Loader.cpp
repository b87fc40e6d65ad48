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
    return result;
}

TFollowResult FollowLogFile(TSessions& sessions, const TFollowOptions& options) {
    TFollowResult result;
    TMappedFile* file = TRegistryWriter::File(sessions);
    if (file == nullptr)
        return result;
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
    if (file->Size() > sessions.FileSize()) {
        const std::int64_t room = file->Size() - sessions.FileSize();
        const std::int64_t end = room > options.MaxBytes ? sessions.FileSize() + options.MaxBytes : file->Size();
        const TLogWalkResult walk = ContinueLogFile(sessions, end);
        result.Records = walk.Records;
        result.More = end < file->Size();
        result.PendingBytes = result.More ? 0 : walk.DroppedBytes;
        file->Mark(sessions.FileSize());
        if (walk.Records > 0 && options.CountExpired)
            sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    }
    // A rotation is reported once the file that was read has been read to
    // its end.
    if (!state.SamePath && !result.More)
        result.Status = state.PathExists ? TFollowStatus::Replaced : TFollowStatus::Gone;
    return result;
}
