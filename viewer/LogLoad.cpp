/*
 * Loads log files into a new registry on a thread of its own and reports to the job's thread
 * through queued calls. Run stores the outcome under FMutex before it queues the call that joins
 * the thread and emits Finished, so TakeOutcome belongs after that signal, and once, since it
 * moves the outcome out. The DiscardInBackground functions release a registry on the thread pool.
 */
#include "viewer/LogLoad.h"
#include "viewer/WorkerJob.h"

#include <QThreadPool>

#include <utility>

TLogLoadJob::TLogLoadJob(std::vector<std::u16string> paths, TLoadFunction load, QObject* parent)
    : QObject(parent), FPaths(std::move(paths)), FLoad(std::move(load)) {
    if (!FLoad)
        FLoad = [](const std::vector<std::u16string>& p, TSessions& sessions, const TLoadOptions& options) {
            return LoadLogFiles(p, sessions, options);
        };
}

TLogLoadJob::~TLogLoadJob() {
    // The thread uses members of this object, so it must end first; the flag keeps that wait short
    // if the load function heeds it.
    FCancel = true;
    if (FThread.joinable())
        FThread.join();
}

void TLogLoadJob::Start() {
    FStarted = std::chrono::steady_clock::now();
    FThread = std::thread([this] {
        GiveWayToWindow();
        Run();
    });
}

void TLogLoadJob::Cancel() {
    FCancel = true;
}

double TLogLoadJob::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
}

TLoadOutcome TLogLoadJob::TakeOutcome() {
    std::lock_guard<std::mutex> lock(FMutex);
    return std::move(FOutcome);
}

void TLogLoadJob::PostProgress(const TLoadProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FLatest = progress;
    }
    // The first report goes at once, later ones at most ten times a second:
    // the GUI thread's work for each would take time from the load on a
    // machine of few cores. One report waits in the GUI thread's queue at
    // most; it shows the latest figures when it is handled.
    const auto now = std::chrono::steady_clock::now();
    if (FProgressPosted && now - *FProgressPosted < std::chrono::milliseconds(100))
        return;
    // A report dropped here or above is not lost if another follows, as FLatest already holds its
    // figures.
    if (FProgressPending.exchange(true))
        return;
    FProgressPosted = now;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before FLatest is read: a report arriving after the read can then queue its
            // own call instead of being taken for delivered.
            FProgressPending = false;
            TLoadProgress latest;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                latest = FLatest;
            }
            emit Progress(latest, Elapsed());
        },
        Qt::QueuedConnection);
}

void TLogLoadJob::Run() {
    TLoadOutcome outcome;
    outcome.Paths = FPaths;
    try {
        outcome.Sessions = std::make_unique<TSessions>();
        TLoadOptions options;
        options.Cancel = &FCancel;
        options.Progress = [this](const TLoadProgress& progress) { PostProgress(progress); };
        outcome.Result = FLoad(FPaths, *outcome.Sessions, options);
    } catch (const ELoadCancelled&) {
        outcome.Cancelled = true;
        outcome.Error = std::current_exception();
    } catch (...) {
        // Keeps the exception so that it can be rethrown on another thread; one leaving the thread
        // function would end the program.
        outcome.Error = std::current_exception();
    }
    outcome.Seconds = Elapsed();
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FOutcome = std::move(outcome);
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FThread.joinable())
                FThread.join();
            emit Finished();
        },
        Qt::QueuedConnection);
}

void DiscardInBackground(std::unique_ptr<TSessions> sessions) {
    if (!sessions)
        return;
    TSessions* registry = sessions.release();
    QThreadPool::globalInstance()->start([registry] { delete registry; });
}

void DiscardInBackground(std::shared_ptr<TSessions> sessions) {
    if (!sessions)
        return;
    // Gives up this reference only: the registry is freed here if no other owner is left.
    QThreadPool::globalInstance()->start([sessions = std::move(sessions)]() mutable { sessions.reset(); });
}
