#include "tools/kxlog/PartFile.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// The part file, for the signal handler (a fixed buffer: the handler may
// only read memory and make async-signal-safe calls).
char gPartFile[4096];
volatile std::sig_atomic_t gPartFileSet = 0;

extern "C" void RemovePartFileAndStop(int signal) {
    if (gPartFileSet != 0)
        ::unlink(gPartFile);
    // The signal's own ending (exit status, core) with the default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

namespace kxlog {

TPartFileOnSignal::TPartFileOnSignal(const std::string& path) {
    if (path.size() >= sizeof gPartFile)
        return;
    std::memcpy(gPartFile, path.c_str(), path.size() + 1);
    gPartFileSet = 1;
    struct sigaction action {};
    action.sa_handler = RemovePartFileAndStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &mPrevious[i]);
    mInstalled = true;
}

TPartFileOnSignal::~TPartFileOnSignal() {
    if (!mInstalled)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &mPrevious[i], nullptr);
    gPartFileSet = 0;
}

} // namespace kxlog
