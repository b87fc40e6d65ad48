#include "viewer/ShownLog.h"

#include "platform/Exceptions.h"
#include "session_log/Expiry.h"
#include "session_log/Summary.h"
#include "viewer/StatusTexts.h"

#include <QFileInfo>

#include <utility>

namespace {

// How often a followed file is looked at when no change notice came, and
// how long change notices are gathered before the file is looked at (a
// writer that appends record by record sends one notice per write).
constexpr int kFollowPollMs = 500;
constexpr int kFollowGatherMs = 40;
// The most bytes one write of a follow files; the GUI thread waits while it
// runs (a few milliseconds).
constexpr std::int64_t kFollowWriteBytes = 4 << 20;
// A follow step that has waited this long for readers says so.
constexpr int kWaitNoteMs = 1000;

} // namespace

struct TShownLog::TStepOutcome {
    TLogGrowth Growth;
    TFollowStatus Status = TFollowStatus::Ok;
    QString Error;
    // Bytes of a record still being written at the file's end (-1: the
    // step did not read to the end).
    std::int64_t PendingBytes = -1;
    // Of Unreadable: where the bytes that cannot be a record start, in
    // which file, and what they claim (TFollowResult).
    std::int64_t UnreadableAt = -1;
    TUnreadable Why = TUnreadable::None;
    std::int64_t UnreadableClaim = 0;
    QString File;
};

TShownLog::TShownLog(QObject* parent) : QObject(parent) {
    FSessions = std::make_shared<TSessions>();
    FGate = std::make_shared<TRegistryGate>(this);
    FFollowJob = new TWorkerJob(this);

    FWatcher = new QFileSystemWatcher(this);
    FFollowSoon = new QTimer(this);
    FFollowSoon->setSingleShot(true);
    FFollowSoon->setInterval(kFollowGatherMs);
    connect(FWatcher, &QFileSystemWatcher::fileChanged, this, [this] {
        if (!FFollowSoon->isActive())
            FFollowSoon->start();
    });
    connect(FFollowSoon, &QTimer::timeout, this, [this] { StartFollowStep(); });
    FFollowTimer = new QTimer(this);
    FFollowTimer->setInterval(kFollowPollMs);
    connect(FFollowTimer, &QTimer::timeout, this, [this] { StartFollowStep(); });
    FWaitNote = new QTimer(this);
    FWaitNote->setSingleShot(true);
    FWaitNote->setInterval(kWaitNoteMs);
    connect(FWaitNote, &QTimer::timeout, this, [this] {
        emit FollowNote(QStringLiteral("Following waits for a query that reads the log to finish."));
    });
}

TShownLog::~TShownLog() {
    // Workers that wait at the gate give up; then each is waited for.
    FGate->Close();
    delete FFollowJob;
    FFollowJob = nullptr;
    delete FLoad;
    FLoad = nullptr;
}

// --- Loading ------------------------------------------------------------------

void TShownLog::Load(const QString& path) {
    Load(QStringList{path});
}

void TShownLog::Load(const QStringList& paths) {
    if (IsLoading() || paths.isEmpty())
        return;
    // Following waits for the load's end; it goes on with the file then
    // shown.
    StopWatching();
    FFollowJob->Cancel();
    FWaitNote->stop();
    std::vector<std::u16string> files;
    for (const QString& path : paths)
        files.push_back(path.toStdU16String());
    FLoad = new TLogLoadJob(std::move(files), FLoadFunction, this);
    connect(FLoad, &TLogLoadJob::Progress, this, [this](const TLoadProgress& progress, double seconds) {
        if (FLoad != nullptr)
            emit Progress(progress, seconds);
    });
    connect(FLoad, &TLogLoadJob::Finished, this, [this] { LoadFinished(); });
    emit LoadStarted(paths.first());
    FLoad->Start();
}

void TShownLog::CancelLoad() {
    if (FLoad != nullptr)
        FLoad->Cancel();
}

double TShownLog::LoadElapsed() const {
    return FLoad != nullptr ? FLoad->Elapsed() : 0.0;
}

void TShownLog::LoadFinished() {
    TLogLoadJob* job = FLoad;
    FLoad = nullptr;
    TLoadOutcome outcome = job->TakeOutcome();
    job->deleteLater();

    TLoadEnd end;
    end.Reason = std::exchange(FLoadReason, QString());
    if (!outcome.Error) {
        std::shared_ptr<TSessions> previous = std::move(FSessions);
        FSessions = std::shared_ptr<TSessions>(outcome.Sessions.release());
        FPaths.clear();
        for (const std::u16string& path : outcome.Paths)
            FPaths.append(QString::fromStdU16String(path));
        FPath = FPaths.value(0);
        FLoadSeconds = outcome.Seconds;
        FDroppedBytes = outcome.Result.DroppedBytes;
        FStreamDamage.clear();
        for (const TLoadResult::TFile& file : outcome.Result.Files)
            if (file.StreamDamaged) {
                FStreamDamage = StreamDamageText(QFileInfo(QString::fromStdU16String(file.Path)).fileName(),
                                                 file.StreamCut, file.StreamOffset, file.Records);
                break;
            }
        FVersion = outcome.Result.Version;
        emit Replaced();
        // The subscribers let go of the old registry; a worker that still
        // reads it frees it when it ends.
        DiscardInBackground(std::move(previous));
        end.Shown = true;
    } else {
        DiscardInBackground(std::move(outcome.Sessions));
        end.Cancelled = outcome.Cancelled;
        end.Error = outcome.Error;
    }
    if (FFollowing)
        StartWatching();
    emit LoadEnded(end);
}

// --- Following ------------------------------------------------------------------

void TShownLog::SetFollowing(bool on) {
    if (FPath.isEmpty())
        on = false;
    FFollowing = on;
    if (!on) {
        StopWatching();
        FFollowJob->Cancel();
        FWaitNote->stop();
        return;
    }
    if (!IsLoading()) {
        StartWatching();
        // What was appended since the load shows at once.
        StartFollowStep();
    }
}

void TShownLog::FollowNow() {
    StartFollowStep();
}

void TShownLog::StartWatching() {
    if (FPath.isEmpty())
        return;
    // The path is watched anew: after a rotation it names another file. Of
    // a set, its last file is followed.
    if (!FWatcher->files().isEmpty())
        FWatcher->removePaths(FWatcher->files());
    FWatcher->addPath(FPaths.last());
    FFollowTimer->start();
}

void TShownLog::StopWatching() {
    FFollowTimer->stop();
    FFollowSoon->stop();
    if (!FWatcher->files().isEmpty())
        FWatcher->removePaths(FWatcher->files());
}

void TShownLog::StartFollowStep() {
    if (!FFollowing || IsLoading())
        return;
    if (FFollowJob->Running()) {
        FStepAgain = true;
        return;
    }
    FStepAgain = false;
    // A change notice after a rotation ends the watch of the old file: the
    // path is watched again for the file it names now.
    if (FWatcher->files().isEmpty())
        FWatcher->addPath(FPaths.last());
    emit AboutToChange();
    const std::shared_ptr<TSessions> sessions = FSessions;
    const std::shared_ptr<TRegistryGate> gate = FGate;
    TLogGrowth growth;
    growth.SessionsBefore = sessions->Count();
    growth.RecordsBefore = sessions->RecordsFiled();
    FWaitNote->start();
    FFollowJob->Start([this, sessions, gate, growth](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        auto outcome = std::make_shared<TStepOutcome>();
        outcome->Growth = growth;
        std::int64_t filed = 0;
        try {
            TFollowOptions options;
            options.MaxBytes = kFollowWriteBytes;
            options.CountExpired = false;
            // The past stays: a rotation adds the new file after the old,
            // whose records stay shown (a single file becomes a set).
            options.KeepRotated = true;
            TFollowResult result;
            do {
                if (!gate->Write([&] { result = FollowLogFile(*sessions, options); }))
                    return {};
                filed += result.Records;
                outcome->Status = result.Status;
                outcome->PendingBytes = result.More ? -1 : result.PendingBytes;
                outcome->UnreadableAt = result.UnreadableAt;
                outcome->Why = result.Why;
                outcome->UnreadableClaim = result.UnreadableClaim;
            } while (result.More && !cancel.load());
        } catch (const Exception& e) {
            outcome->Error = QString::fromStdU16String(ErrorBoxText(e.Message()));
            filed = 1; // records before the failure may have been filed
        } catch (const std::exception& e) {
            outcome->Error = QString::fromUtf8(e.what());
            filed = 1;
        }
        if (outcome->Status == TFollowStatus::Unreadable) {
            TRegistryGate::TReadPass pass(*gate);
            outcome->File = QString::fromStdU16String(sessions->FileName(sessions->FileCount() - 1));
        }
        if (filed > 0) {
            // The expired sessions counted again while others may read, then
            // set in a short write.
            std::int32_t expired = 0;
            {
                TRegistryGate::TReadPass pass(*gate);
                expired = CountExpiredSessions(*sessions);
            }
            if (!gate->Write([&] { sessions->SetExpiredSessions(expired); }))
                return {};
        }
        return [this, outcome] { FollowStepEnded(*outcome); };
    });
}

void TShownLog::FollowStepEnded(const TStepOutcome& outcome) {
    if (FWaitNote->isActive())
        FWaitNote->stop();
    else
        emit FollowNote(QString());
    if (outcome.PendingBytes >= 0 && (outcome.Status == TFollowStatus::Ok || outcome.Status == TFollowStatus::Added))
        FDroppedBytes = outcome.PendingBytes;
    // The bytes that cannot be a record are told by the stop's message.
    if (outcome.Status == TFollowStatus::Unreadable)
        FDroppedBytes = 0;
    if (outcome.Status == TFollowStatus::Added) {
        // The old file keeps its records under its new name; the new one
        // is followed.
        FPaths.clear();
        for (std::int32_t i = 0; i < FSessions->FileCount(); ++i)
            FPaths.append(QString::fromStdU16String(FSessions->FileName(i)));
        if (!FWatcher->files().isEmpty())
            FWatcher->removePaths(FWatcher->files());
        FWatcher->addPath(FPaths.last());
    }
    if (FSessions->RecordsFiled() != outcome.Growth.RecordsBefore)
        emit Changed(outcome.Growth);

    if (!outcome.Error.isEmpty()) {
        SetFollowing(false);
        emit FollowStopped(QStringLiteral("Following stopped: ") + outcome.Error);
        emit Followed();
        return;
    }
    switch (outcome.Status) {
    case TFollowStatus::Ok:
        break;
    case TFollowStatus::Unreadable:
        SetFollowing(false);
        emit FollowStopped(UnreadableBytesText(outcome.File, outcome.UnreadableAt, outcome.Why,
                                                outcome.UnreadableClaim, QLocale()));
        emit Followed();
        return;
    case TFollowStatus::Gone:
        emit FollowNote(QStringLiteral("The file was moved or deleted: following waits for a new file of that name."));
        break;
    case TFollowStatus::Added:
        emit FollowNote(QStringLiteral("The file was replaced by a new one (log rotation): the new file was added."));
        break;
    case TFollowStatus::Replaced:
        FLoadReason = QStringLiteral("The file was replaced by a new one (log rotation): the new file is shown.");
        break;
    case TFollowStatus::Shrunk:
        FLoadReason = QStringLiteral("The file was truncated: it was loaded again from its start.");
        break;
    case TFollowStatus::Rewritten:
        FLoadReason = QStringLiteral("The file was rewritten: it was loaded again from its start.");
        break;
    }
    emit Followed();
    if (!FLoadReason.isEmpty()) {
        // The load's end reports FLoadReason.
        Load(FPaths);
        return;
    }
    if (FStepAgain)
        StartFollowStep();
}
