// Work that runs off the GUI thread and hands its result back to it.
//
// Start runs a piece of work on a thread of its own; what the work returns
// (a delivery) runs later on the thread the job lives in, unless the job was
// started again or cancelled meanwhile, in which case it is dropped. Cancel
// and Start never wait for a run: a run that was cancelled is told so
// through its flag and left to end by itself, and only the destructor waits
// for the runs still going. Every computation of the windows that grows with
// the log goes through one of these.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Lowers the calling thread's scheduling priority below the window's
// thread (a nice value of 5 above it, inherited by the threads it starts),
// so that a busy worker gives way the moment the window has something to
// paint or answer. Workers call it first.
void GiveWayToWindow();
// Lowers it further (a nice value of 10 more), below the workers that fill
// what the window shows: for long work in the background, which then runs
// on what they leave idle.
void GiveWayToOtherWorkers();

// Drops held on a pool thread (see FreeInBackground).
void FreeHeldInBackground(std::shared_ptr<void> held);

class TWorkerJob final : public QObject {
    Q_OBJECT
public:
    // Runs on the job's thread, and only for the latest run.
    using TDelivery = std::function<void()>;
    // Runs on a thread of its own. It should return soon after cancel reads
    // true; what it returns then is dropped.
    using TWork = std::function<TDelivery(const std::atomic<bool>& cancel)>;

    explicit TWorkerJob(QObject* parent = nullptr);
    // Cancels every run and waits until each has ended.
    ~TWorkerJob() override;

    TWorkerJob(const TWorkerJob&) = delete;
    TWorkerJob& operator=(const TWorkerJob&) = delete;

    // Cancels the run still going (without waiting for it) and starts work.
    void Start(TWork work);
    // Asks the run still going to stop; its delivery is dropped.
    void Cancel();
    // A run was started whose delivery has not run yet and was not dropped.
    bool Running() const { return FCurrent != 0; }

signals:
    // After a run's delivery has run.
    void Delivered();

private:
    struct TRun {
        std::uint64_t Serial = 0;
        std::thread Thread;
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Ended{false};
    };
    // Joins the runs whose threads have ended.
    void Reap();

    std::vector<std::unique_ptr<TRun>> FRuns;
    // The serial number of the latest run while it goes (0: none), and the
    // last one given.
    std::uint64_t FCurrent = 0;
    std::uint64_t FSerial = 0;
};

// Frees value on a pool thread: a result that owns many allocations (an old
// list of findings, a table's rows) is let go of without the window's
// thread paying for each one.
template <typename T>
void FreeInBackground(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    FreeHeldInBackground(std::shared_ptr<void>(std::move(held)));
}
