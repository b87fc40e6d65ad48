/*
 * Lets many readers or one writer at a time into shared data, and holds the GUI thread still while
 * another thread writes. One mutex guards all the counters and flags, and one condition variable
 * announces their changes. Readers enter through TReadPass, writers through Write; Close makes
 * further writes fail and wakes those who wait.
 */
#include "viewer/RegistryGate.h"

#include <QThread>

TRegistryGate::TRegistryGate(QObject* guiContext) : FGuiContext(guiContext), FGuiThread(guiContext->thread()) {}

TRegistryGate::TReadPass::TReadPass(TRegistryGate& gate) : FGate(gate) {
    FGate.LockShared();
}

TRegistryGate::TReadPass::~TReadPass() {
    FGate.UnlockShared();
}

// Lets a waiting writer in between two steps of a long read. What the pass read before may have
// changed afterwards. The pass holds the lock again on return, even when the result is false
// because the gate is closed.
bool TRegistryGate::TReadPass::Yield() {
    if (FGate.WriterWaiting()) {
        FGate.UnlockShared();
        FGate.LockShared();
    }
    std::lock_guard<std::mutex> lock(FGate.FMutex);
    return !FGate.FClosed;
}

void TRegistryGate::LockShared() {
    std::unique_lock<std::mutex> lock(FMutex);
    // Writers go first: a reader that comes while one waits waits too.
    FChanged.wait(lock, [this] { return !FWriting && (FClosed || FWritersWaiting == 0); });
    ++FReaders;
}

void TRegistryGate::UnlockShared() {
    std::lock_guard<std::mutex> lock(FMutex);
    --FReaders;
    FChanged.notify_all();
}

bool TRegistryGate::WriterWaiting() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FWritersWaiting > 0;
}

void TRegistryGate::Close() {
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed = true;
    FChanged.notify_all();
}

bool TRegistryGate::Write(const std::function<void()>& write) {
    // The GUI thread must not queue the parking call to itself: it would wait for a call only it
    // can run.
    const bool onGuiThread = QThread::currentThread() == FGuiThread;
    std::unique_lock<std::mutex> lock(FMutex);
    ++FWritersWaiting;
    FChanged.wait(lock, [this] { return FClosed || (FReaders == 0 && !FWriting); });
    --FWritersWaiting;
    if (FClosed) {
        FChanged.notify_all();
        return false;
    }
    FWriting = true;
    const std::uint64_t serial = ++FWriteSerial;
    const auto finish = [this, serial, &lock] {
        // The lock is still held when the gate closes during parking, but not after write();
        // locking it twice would throw.
        if (!lock.owns_lock())
            lock.lock();
        FWriting = false;
        FWritesEnded = serial;
        FChanged.notify_all();
    };
    if (!onGuiThread) {
        // Park the GUI thread: a call queued to it waits until this write is
        // over. One that runs after the write gave up returns at once. The
        // gate is open, so the context is alive (Close comes first).
        QMetaObject::invokeMethod(
            FGuiContext,
            [this, serial] {
                std::unique_lock<std::mutex> parked(FMutex);
                if (FWritesEnded >= serial)
                    return;
                FParkedFor = serial;
                FChanged.notify_all();
                FChanged.wait(parked, [this, serial] { return FWritesEnded >= serial || FClosed; });
                FParkedFor = 0;
            },
            Qt::QueuedConnection);
        FChanged.wait(lock, [this, serial] { return FParkedFor == serial || FClosed; });
        if (FClosed) {
            finish();
            return false;
        }
    }
    lock.unlock();
    try {
        write();
    } catch (...) {
        // Without this, a throwing write would leave readers and the GUI thread waiting.
        finish();
        throw;
    }
    finish();
    return true;
}
