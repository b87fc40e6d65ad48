// The file a command builds before moving it into place (a part file), and
// what removes it when the process is ended by a signal meanwhile.
#pragma once

#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>

namespace kxlog {

// While it lives, SIGINT, SIGTERM and SIGHUP remove the part file at path
// before they end the process with their own ending; their earlier handling
// comes back afterwards. One lives at a time (the handler reads one path).
class TPartFileOnSignal {
public:
    explicit TPartFileOnSignal(const std::string& path);
    TPartFileOnSignal(const TPartFileOnSignal&) = delete;
    TPartFileOnSignal& operator=(const TPartFileOnSignal&) = delete;
    ~TPartFileOnSignal();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction mPrevious[std::size(kSignals)] {};
    bool mInstalled = false;
};

} // namespace kxlog
