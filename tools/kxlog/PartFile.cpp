#include "tools/kxlog/PartFile.h"

#include "query/ParquetExport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// The part, for the signal handler (a fixed buffer: the handler may only
// read memory and make async-signal-safe calls).
char gPart[4096];
volatile std::sig_atomic_t gPartSet = 0;
volatile std::sig_atomic_t gPartIsFolder = 0;

extern "C" void RemovePartAndStop(int signal) {
    if (gPartSet != 0) {
        if (gPartIsFolder != 0)
            RemoveStagingFolder(gPart);
        else
            ::unlink(gPart);
    }
    // The signal's own ending (exit status, core) with the default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

namespace kxlog {

TPartOnSignal::TPartOnSignal(const std::string& path, TPartKind kind) {
    if (path.size() >= sizeof gPart)
        return;
    std::memcpy(gPart, path.c_str(), path.size() + 1);
    gPartIsFolder = kind == TPartKind::Folder ? 1 : 0;
    gPartSet = 1;
    struct sigaction action {};
    action.sa_handler = RemovePartAndStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &mPrevious[i]);
    mInstalled = true;
}

TPartOnSignal::~TPartOnSignal() {
    if (!mInstalled)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &mPrevious[i], nullptr);
    gPartSet = 0;
}

TPartSignalsHeld::TPartSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : TPartOnSignal::kSignals)
        sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &mPrevious);
}

TPartSignalsHeld::~TPartSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr);
}

} // namespace kxlog
