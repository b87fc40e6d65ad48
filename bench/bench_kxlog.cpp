// Times the kxlog command-line tool against a plain load of the same file.
//
//   bench_kxlog [--file PATH] [--runs N] [--bin DIR]
//
// The file defaults to /tmp/kx_bench_1m.log, the file of bench_load; when it
// is missing it is made with kxloggen as bench_load makes it: format version
// 4, 1,000,000 records, about 200,000 sessions, seed 42, at most 1,000
// sessions alive at once. kxlog and kxloggen are taken from DIR, by default the
// folder of this program. Every figure is the best of N runs (default 3)
// from a warm page cache:
//
//   - the plain load: the file read into a registry in this process, as
//     bench_load times it (later runs reuse memory the earlier ones mapped);
//   - the plain load in a fresh process (this program started again with
//     --load-once FILE), which pays for mapping its memory as kxlog does;
//   - kxlog summary FILE, output to /dev/null, as a whole process;
//   - kxlog dump FILE, output to a new file beside the input, as a whole
//     process; its rate is the JSON's size over that time. The same run
//     with the output to /dev/null, and a plain write of as many bytes to a
//     new file, tell the tool's share from the file system's.
//
// Goals: the summary at most 1.3 times the plain load, the dump at least
// 150 MB (10^6 bytes) of JSON per second. The summary is also set against
// the fresh-process load, which leaves out the cost that any new process
// pays for its memory.
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/LogReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Runs argv with its standard output sent to outPath; returns the wall time
// in seconds, or a negative value when the program failed.
double TimeProcess(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const TClock::time_point start = TClock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1.0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1.0;
    const TClock::time_point end = TClock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return Seconds(start, end);
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

double PlainLoad(const std::string& path) {
    const TClock::time_point start = TClock::now();
    TSessions sessions;
    {
        TFileStream file(Utf8ToUtf16(path), TFileMode::fmOpenRead);
        ReadLogStream(file, sessions);
    }
    const TClock::time_point end = TClock::now();
    return Seconds(start, end);
}

double LoadLogFileTime(const std::string& path) {
    const TClock::time_point start = TClock::now();
    TSessions sessions;
    LoadLogFile(Utf8ToUtf16(path), sessions);
    const TClock::time_point end = TClock::now();
    return Seconds(start, end);
}

// Writes bytes zero bytes to a new file at path, as a shell redirection
// would (create, truncate), in blocks of 1 MiB: what the file system alone
// costs for an output of that size.
double WriteNewFile(const std::string& path, std::int64_t bytes) {
    std::remove(path.c_str());
    std::vector<char> block(1 << 20, '\0');
    const TClock::time_point start = TClock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1.0;
    for (std::int64_t left = bytes; left > 0;) {
        const std::size_t n = left < static_cast<std::int64_t>(block.size()) ? static_cast<std::size_t>(left)
                                                                              : block.size();
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return -1.0;
        }
        left -= static_cast<std::int64_t>(n);
    }
    ::close(fd);
    const double t = Seconds(start, TClock::now());
    std::remove(path.c_str());
    return t;
}

double ReadIntoBuffer(const std::string& path) {
    const TClock::time_point start = TClock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1.0;
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return Seconds(start, TClock::now());
}

template <typename F>
double Best(int runs, F f) {
    double best = -1.0;
    for (int i = 0; i < runs; ++i) {
        const double t = f();
        if (t < 0)
            return -1.0;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) {
        // The registry is left to the end of the process, as kxlog leaves it.
        auto* sessions = new TSessions;
        TFileStream file(Utf8ToUtf16(argv[2]), TFileMode::fmOpenRead);
        ReadLogStream(file, *sessions);
        return 0;
    }
    std::string file = "/tmp/kx_bench_1m.log";
    std::string bin;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--file")
            file = argv[i + 1];
        else if (opt == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--bin")
            bin = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: bench_kxlog [--file PATH] [--runs N] [--bin DIR]\n");
            return 2;
        }
    }
    if (bin.empty()) {
        const std::string program = argv[0];
        const std::size_t slash = program.rfind('/');
        bin = slash == std::string::npos ? "." : program.substr(0, slash);
    }
    char selfPath[4096] = {};
    const ssize_t selfLength = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    const std::string self = selfLength > 0 ? std::string(selfPath, static_cast<std::size_t>(selfLength)) : argv[0];
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";

    if (FileSize(file) < 0) {
        std::printf("generating %s with kxloggen ...\n", file.c_str());
        std::fflush(stdout);
        if (TimeProcess({kxloggen, "--format-version", "4", "--records", "1000000", "--sessions", "200000",
                         "--seed", "42", "--max-live", "1000", "--output", file},
                        "/dev/null") < 0) {
            std::fprintf(stderr, "bench_kxlog: kxloggen failed\n");
            return 1;
        }
    }
    const double fileMB = static_cast<double>(FileSize(file)) / 1e6;
    const std::string dumpPath = file + ".json";

    ReadIntoBuffer(file); // warm the page cache
    const double read = Best(runs, [&] { return ReadIntoBuffer(file); });
    const double load = Best(runs, [&] { return PlainLoad(file); });
    const double loadLog = Best(runs, [&] { return LoadLogFileTime(file); });
    const double loadFresh = Best(runs, [&] { return TimeProcess({self, "--load-once", file}, "/dev/null"); });
    const double summary = Best(runs, [&] { return TimeProcess({kxlog, "summary", file}, "/dev/null"); });
    const double dump = Best(runs, [&] {
        std::remove(dumpPath.c_str()); // a new file each time, as a first redirection makes
        return TimeProcess({kxlog, "dump", file}, dumpPath);
    });
    const double dumpNull = Best(runs, [&] { return TimeProcess({kxlog, "dump", file}, "/dev/null"); });
    if (read < 0 || load < 0 || loadFresh < 0 || summary < 0 || dump < 0 || dumpNull < 0) {
        std::fprintf(stderr, "bench_kxlog: a run failed (is %s built?)\n", kxlog.c_str());
        return 1;
    }
    const std::int64_t jsonBytes = FileSize(dumpPath);
    const double jsonMB = static_cast<double>(jsonBytes) / 1e6;
    std::remove(dumpPath.c_str());
    const double plainWrite = Best(runs, [&] { return WriteNewFile(dumpPath, jsonBytes); });

    const double ratio = summary / load;
    const double dumpRate = jsonMB / dump;
    std::printf("file                      %s, %.1f MB, best of %d runs\n", file.c_str(), fileMB, runs);
    std::printf("read into a buffer        %7.3f s  %8.1f MB/s\n", read, fileMB / read);
    std::printf("plain load (registry)     %7.3f s  %8.1f MB/s\n", load, fileMB / load);
    std::printf("LoadLogFile (+ expiry)    %7.3f s  %8.1f MB/s\n", loadLog, fileMB / loadLog);
    std::printf("plain load, new process   %7.3f s  %8.1f MB/s\n", loadFresh, fileMB / loadFresh);
    std::printf("kxlog summary (process)   %7.3f s  %5.2f x the plain load (goal <= 1.30) %s\n", summary, ratio,
                ratio <= 1.3 ? "met" : "MISSED");
    std::printf("                                     %5.2f x the plain load in a new process\n",
                summary / loadFresh);
    std::printf("kxlog dump > file         %7.3f s  %8.1f MB/s of JSON, %.1f MB (goal >= 150) %s\n", dump,
                dumpRate, jsonMB, dumpRate >= 150.0 ? "met" : "MISSED");
    std::printf("kxlog dump > /dev/null    %7.3f s  %8.1f MB/s of JSON\n", dumpNull, jsonMB / dumpNull);
    std::printf("plain write, same size    %7.3f s  %8.1f MB/s (the file system alone, for comparison)\n",
                plainWrite, jsonMB / plainWrite);
    return 0;
}
