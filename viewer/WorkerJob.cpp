#include "viewer/WorkerJob.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void GiveWayToWindow() {
    // Linux keeps a nice value per thread; setpriority on the thread's id
    // sets this thread's alone. Failing (a sandbox may refuse) changes
    // nothing but the order threads get the processor.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    ::setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

void GiveWayToOtherWorkers() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    ::setpriority(PRIO_PROCESS, tid, std::min(current + 10, 19));
}

void FreeHeldInBackground(std::shared_ptr<void> held) {
    if (held == nullptr)
        return;
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

TWorkerJob::TWorkerJob(QObject* parent) : QObject(parent) {}

TWorkerJob::~TWorkerJob() {
    for (const std::unique_ptr<TRun>& run : FRuns)
        run->Cancel.store(true);
    for (const std::unique_ptr<TRun>& run : FRuns)
        if (run->Thread.joinable())
            run->Thread.join();
}

void TWorkerJob::Start(TWork work) {
    Cancel();
    Reap();
    auto run = std::make_unique<TRun>();
    TRun* raw = run.get();
    raw->Serial = ++FSerial;
    FCurrent = raw->Serial;
    raw->Thread = std::thread([this, raw, serial = raw->Serial, work = std::move(work)] {
        GiveWayToWindow();
        TDelivery delivery;
        try {
            delivery = work(raw->Cancel);
        } catch (...) {
            // The work reports its failures in its delivery; anything else
            // ends the run without one.
        }
        if (!raw->Cancel.load()) {
            // The job outlives every run (its destructor waits for them), so
            // the call reaches it; it checks there whether the run is still
            // the latest. A run without a delivery only ends.
            QMetaObject::invokeMethod(
                this,
                [this, serial, delivery = std::move(delivery)] {
                    // A run cancelled after it posted is no longer current.
                    if (FCurrent != serial)
                        return;
                    FCurrent = 0;
                    if (delivery)
                        delivery();
                    Reap();
                    emit Delivered();
                },
                Qt::QueuedConnection);
        }
        raw->Ended.store(true);
    });
    FRuns.push_back(std::move(run));
}

void TWorkerJob::Cancel() {
    for (const std::unique_ptr<TRun>& run : FRuns)
        if (run->Serial == FCurrent)
            run->Cancel.store(true);
    FCurrent = 0;
}

void TWorkerJob::Reap() {
    const auto ended = [this](const std::unique_ptr<TRun>& run) {
        if (run->Serial == FCurrent || !run->Ended.load())
            return false;
        run->Thread.join();
        return true;
    };
    FRuns.erase(std::remove_if(FRuns.begin(), FRuns.end(), ended), FRuns.end());
}
