// The log on screen and everything that changes it: the registry, the load
// that replaces it, and following the file as it grows. The main window and
// the Explore window subscribe to its signals instead of calling each other
// around a change.
//
// The registry is shared: readers on workers hold it (and a TReadPass of the
// gate) while they compute, so a registry that a new load replaced is freed
// once the last of them lets go. Following writes to the registry on a
// worker through the gate (RegistryGate.h); only the small change reaches
// the GUI thread, as Changed.
//
// A set of files is shown as one log (LoadLogFiles); following follows its
// last file.
//
// Following behaves as tail -F: the file is followed by its name. Before a
// rotation is acted on, the file that was read is read to its last complete
// record; then the new file at the same name is added after it, so that a
// single file becomes a set of two and its past stays on screen (a new file
// whose header differs is loaded alone). A file truncated or rewritten in
// place is loaded again from its start. Either keeps following. Bytes that
// cannot be a record stop following, with a message that says where they
// start: the format has no mark to find the next record by.
#pragma once

#include "session_log/Loader.h"
#include "session_log/Sessions.h"
#include "viewer/LogLoad.h"
#include "viewer/RegistryGate.h"
#include "viewer/WorkerJob.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <memory>

// What a follow step filed.
struct TLogGrowth {
    std::int32_t SessionsBefore = 0;
    std::int64_t RecordsBefore = 0;
};

// How a load ended, for the subscribers of LoadEnded.
struct TLoadEnd {
    bool Shown = false;     // the load's registry is shown now
    bool Cancelled = false;
    std::exception_ptr Error; // null unless it failed
    // Why the load ran when not on request: a follow that found the file
    // rotated, truncated or rewritten (a text for the status bar).
    QString Reason;
};

class TShownLog final : public QObject {
    Q_OBJECT
public:
    explicit TShownLog(QObject* parent = nullptr);
    // A load or follow still running is cancelled and waited for.
    ~TShownLog() override;

    TShownLog(const TShownLog&) = delete;
    TShownLog& operator=(const TShownLog&) = delete;

    // The registry shown (an empty one before the first load). Readers on
    // the GUI thread use it directly; workers hold Shared() and read inside
    // a pass of Gate().
    const TSessions& Sessions() const { return *FSessions; }
    std::shared_ptr<const TSessions> Shared() const { return FSessions; }
    const std::shared_ptr<TRegistryGate>& Gate() const { return FGate; }
    // The shown file's path (empty before the first load; of a set, its
    // first file), the paths of a set's files (one for a single file), its
    // figures (DroppedBytes: of a last record not complete, as following
    // last saw).
    const QString& Path() const { return FPath; }
    const QStringList& Paths() const { return FPaths; }
    double LoadSeconds() const { return FLoadSeconds; }
    std::int64_t DroppedBytes() const { return FDroppedBytes; }
    // Of the first file whose compressed stream was cut or damaged, what the
    // status bar says of it (StreamDamageText); empty when every stream was
    // whole.
    const QString& StreamDamage() const { return FStreamDamage; }
    std::int32_t Version() const { return FVersion; }

    // What reads a file for a load (empty: LoadLogFiles).
    void SetLoadFunction(TLoadFunction load) { FLoadFunction = std::move(load); }
    // Starts loading path, or the files of a set as one log; LoadEnded
    // follows. Nothing while a load runs, or for no path.
    void Load(const QString& path);
    void Load(const QStringList& paths);
    bool IsLoading() const { return FLoad != nullptr; }
    // Asks the running load to stop; the shown registry stays.
    void CancelLoad();
    // Seconds since the running load started.
    double LoadElapsed() const;

    // Follow the shown file. Nothing without one.
    void SetFollowing(bool on);
    bool IsFollowing() const { return FFollowing; }
    // Looks at the followed file now (also done by change notices and a
    // regular poll).
    void FollowNow();

signals:
    // A load started (path: the first of its files) and how far it has come.
    void LoadStarted(const QString& path);
    void Progress(const TLoadProgress& progress, double seconds);
    // A new registry is shown (a load succeeded). Its subscribers let go of
    // what they kept of the one before.
    void Replaced();
    // A load ended: shown (after Replaced), failed or cancelled.
    void LoadEnded(const TLoadEnd& end);
    // A follow step is about to write to the registry; Changed follows when
    // it filed records.
    void AboutToChange();
    void Changed(const TLogGrowth& growth);
    // A follow step has looked at the file (whether or not it had grown).
    void Followed();
    // Following goes on but wants a word in the status bar (empty: none).
    void FollowNote(const QString& text);
    // Following stopped by itself, with the reason.
    void FollowStopped(const QString& message);

private:
    void LoadFinished();
    void StartWatching();
    void StopWatching();
    void StartFollowStep();
    struct TStepOutcome;
    void FollowStepEnded(const TStepOutcome& outcome);

    std::shared_ptr<TSessions> FSessions;
    std::shared_ptr<TRegistryGate> FGate;
    QString FPath;
    QStringList FPaths;
    double FLoadSeconds = 0.0;
    std::int64_t FDroppedBytes = 0;
    QString FStreamDamage;
    std::int32_t FVersion = 0;

    TLoadFunction FLoadFunction;
    TLogLoadJob* FLoad = nullptr;
    QString FLoadReason;

    bool FFollowing = false;
    bool FStepAgain = false; // a look was asked for while a step ran
    TWorkerJob* FFollowJob = nullptr;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FFollowSoon = nullptr;  // a look soon after change notices
    QTimer* FFollowTimer = nullptr; // the regular look
    QTimer* FWaitNote = nullptr;    // a step that waits long says so
};
