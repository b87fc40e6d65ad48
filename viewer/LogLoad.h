// A log file loaded off the GUI thread: the load runs on a thread of its
// own into a new registry, reports its progress and can be cancelled; the
// window takes the registry over only when the load succeeded.
#pragma once

#include "session_log/Loader.h"
#include "session_log/Sessions.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What reads a file, or the files of a set, into a registry: LoadLogFiles,
// or a stand-in.
using TLoadFunction = std::function<TLoadResult(const std::vector<std::u16string>& paths, TSessions& sessions,
                                                const TLoadOptions& options)>;

// How a load ended.
struct TLoadOutcome {
    std::vector<std::u16string> Paths;
    // The registry the load filled: complete on success, partial otherwise.
    std::unique_ptr<TSessions> Sessions;
    TLoadResult Result;
    // Null on success; the load's error otherwise (ELoadCancelled when it was
    // cancelled).
    std::exception_ptr Error;
    bool Cancelled = false;
    double Seconds = 0.0;
};

// One load of one file or of a set. Start runs it on a new thread; Progress and Finished
// arrive on the thread the job lives in (the GUI thread), Progress at most
// once per turn of its event loop however often the loader reports.
class TLogLoadJob final : public QObject {
    Q_OBJECT
public:
    TLogLoadJob(std::vector<std::u16string> paths, TLoadFunction load, QObject* parent = nullptr);
    // A job still running is cancelled, and waited for.
    ~TLogLoadJob() override;

    TLogLoadJob(const TLogLoadJob&) = delete;
    TLogLoadJob& operator=(const TLogLoadJob&) = delete;

    void Start();
    // Asks the load to stop; Finished follows, with Cancelled set unless the
    // load had ended already.
    void Cancel();
    bool CancelRequested() const { return FCancel.load(); }
    const std::vector<std::u16string>& Paths() const { return FPaths; }
    // Seconds since Start.
    double Elapsed() const;

    // After Finished: how the load ended (once; the registry moves out).
    TLoadOutcome TakeOutcome();

signals:
    void Progress(const TLoadProgress& progress, double seconds);
    void Finished();

private:
    void Run();
    void PostProgress(const TLoadProgress& progress);

    std::vector<std::u16string> FPaths;
    TLoadFunction FLoad;
    std::atomic<bool> FCancel{false};
    std::chrono::steady_clock::time_point FStarted;
    std::thread FThread;

    std::mutex FMutex; // guards FLatest and FOutcome
    TLoadProgress FLatest;
    std::atomic<bool> FProgressPending{false};
    // When a report was last handed to the GUI thread (only the loading
    // thread reads and writes it); empty before the first.
    std::optional<std::chrono::steady_clock::time_point> FProgressPosted;
    TLoadOutcome FOutcome;
};

// Frees a registry on a thread of the global pool, so that letting go of a
// large one does not hold up the window.
void DiscardInBackground(std::unique_ptr<TSessions> sessions);
// The same for a shared registry: the background thread lets go of this
// share (the registry goes with the last one).
void DiscardInBackground(std::shared_ptr<TSessions> sessions);
