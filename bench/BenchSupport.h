// Timing whole processes for the benchmark programs: wall time and peak
// anonymous memory of a child, the median of several runs, and the test
// files made with kxloggen.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <ctime>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kxbench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct TRun {
    double Seconds = -1.0;        // wall time; negative when the program failed
    double CpuSeconds = 0.0;      // processor time, user and system, of all its threads
    std::int64_t PeakAnonKB = 0;  // the largest RssAnon seen while it ran
};

// The child's RssAnon in KB, or -1 once it is gone.
inline std::int64_t RssAnonKB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stoll(line.substr(8));
    return -1;
}

// This process's RssAnon in KB.
inline std::int64_t OwnRssAnonKB() {
    return RssAnonKB(::getpid());
}

// The processor time this process has used, every thread's, in seconds.
inline double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs args with its standard output sent to outPath (and its standard error
// to /dev/null). With watchMemory, samples the child's RssAnon every half
// millisecond while it runs.
inline TRun RunProcess(const std::vector<std::string>& args, const std::string& outPath = "/dev/null",
                       bool watchMemory = false) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TRun run;
    const TClock::time_point start = TClock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (watchMemory) {
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                break;
            run.PeakAnonKB = std::max(run.PeakAnonKB, RssAnonKB(pid));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    } else if (wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    const TClock::time_point end = TClock::now();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.Seconds = Seconds(start, end);
        auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return run;
}

// The median of runs of f (which gives seconds; negative: failed).
template <typename F>
double Median(int runs, F f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t = f();
        if (t < 0)
            return -1.0;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The folder of the running program.
inline std::string ProgramFolder(const char* argv0) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : argv0;
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

// Makes path with kxloggen unless it is there: version 4, the given records
// and sessions, seed 42, maxLive sessions alive at once (0: no limit).
inline bool EnsureLog(const std::string& kxloggen, const std::string& path, std::int64_t records,
                      std::int64_t sessions, std::int64_t maxLive) {
    if (FileSize(path) > 0)
        return true;
    std::printf("generating %s with kxloggen ...\n", path.c_str());
    std::fflush(stdout);
    return RunProcess({kxloggen, "--format-version", "4", "--records", std::to_string(records), "--sessions",
                       std::to_string(sessions), "--seed", "42", "--max-live", std::to_string(maxLive),
                       "--output", path})
               .Seconds >= 0;
}

} // namespace kxbench
