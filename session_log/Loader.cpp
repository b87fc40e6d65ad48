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

    TLoadResult result;
    result.Version = walk.Version;
    result.Records = walk.Records;
    result.DroppedBytes = walk.DroppedBytes;
    result.FileSize = size;
    return result;
}

TFollowResult FollowLogFile(TSessions& sessions) {
    TFollowResult result;
    TMappedFile* file = TRegistryWriter::File(sessions);
    if (file == nullptr)
        return result;
    const TMappedFile::TState state = file->Probe();
    if (!state.SamePath) {
        result.Status = TFollowStatus::Replaced;
        return result;
    }
    if (state.Size < file->Size() || file->Damaged()) {
        result.Status = TFollowStatus::Shrunk;
        return result;
    }
    if (state.Size > file->Size())
        file->Extend(state.Size);
    if (file->Size() > sessions.FileSize()) {
        const TLogWalkResult walk = ContinueLogFile(sessions, file->Size());
        result.Records = walk.Records;
        result.PendingBytes = walk.DroppedBytes;
        if (walk.Records > 0)
            sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    }
    return result;
}
