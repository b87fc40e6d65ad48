// Keeps the one writer of the shown registry (following, on a worker) apart
// from its readers: the workers that compute from it, and the GUI thread,
// which reads it whenever it paints or answers input.
//
// A worker reads inside a TReadPass; a long reader calls Yield between its
// steps, which lets a waiting writer go first. The writer calls Write from
// its worker: once no worker reads, the GUI thread is parked (a call queued
// to it waits) for as long as the write takes, so that nothing reads while
// the registry changes. Writes are kept short (a follow files at most a few
// megabytes at a time), so the window answers input throughout.
#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TRegistryGate final {
public:
    // The GUI thread is guiContext's; the calls that park it go to
    // guiContext, which must live until Close.
    explicit TRegistryGate(QObject* guiContext);

    TRegistryGate(const TRegistryGate&) = delete;
    TRegistryGate& operator=(const TRegistryGate&) = delete;

    // Read access of a worker for the pass's lifetime.
    class TReadPass {
    public:
        explicit TReadPass(TRegistryGate& gate);
        ~TReadPass();
        TReadPass(const TReadPass&) = delete;
        TReadPass& operator=(const TReadPass&) = delete;
        // Lets a writer that waits write first, then reads on. False once
        // the gate is closed: the reader should stop.
        bool Yield();

    private:
        TRegistryGate& FGate;
    };

    // Runs write once no worker reads and the GUI thread waits for it. Called
    // on the GUI thread itself, it runs once no worker reads. False, with
    // nothing written, when the gate was closed meanwhile.
    bool Write(const std::function<void()>& write);
    // Writers that wait give up, readers stop at their next Yield, and
    // later ones do not wait: the owner of the registry is going.
    void Close();
    // A writer waits for readers to end their passes.
    bool WriterWaiting() const;

private:
    void LockShared();
    void UnlockShared();

    QObject* FGuiContext;
    QThread* FGuiThread;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    int FReaders = 0;
    int FWritersWaiting = 0;
    bool FWriting = false;
    bool FClosed = false;
    // Writes are numbered; the GUI thread waits for one write at a time.
    std::uint64_t FWriteSerial = 0;
    std::uint64_t FWritesEnded = 0;
    std::uint64_t FParkedFor = 0;
};
