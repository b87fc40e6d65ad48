// What a command builds before moving it into place (a part file, or a
// staging folder of part files), and what removes it when the process is
// ended by a signal meanwhile.
#pragma once

#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>

namespace kxlog {

// What a TPartOnSignal removes.
enum class TPartKind {
    File,   // one file
    Folder, // a folder of files (RemoveStagingFolder, query/ParquetExport.h)
};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the part at path before
// they end the process with their own ending; their earlier handling comes
// back afterwards. One lives at a time (the handler reads one path); a path
// too long for the handler's buffer is not guarded.
class TPartOnSignal {
public:
    explicit TPartOnSignal(const std::string& path, TPartKind kind = TPartKind::File);
    TPartOnSignal(const TPartOnSignal&) = delete;
    TPartOnSignal& operator=(const TPartOnSignal&) = delete;
    ~TPartOnSignal();

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

private:
    struct sigaction mPrevious[std::size(kSignals)] {};
    bool mInstalled = false;
};

// While it lives, the calling thread holds the signals of TPartOnSignal: a
// signal that comes meanwhile acts once it is gone (for moving many parts
// into place all together).
class TPartSignalsHeld {
public:
    TPartSignalsHeld();
    TPartSignalsHeld(const TPartSignalsHeld&) = delete;
    TPartSignalsHeld& operator=(const TPartSignalsHeld&) = delete;
    ~TPartSignalsHeld();

private:
    sigset_t mPrevious{};
};

} // namespace kxlog
