// Loading a large log into the registry, in this process: throughput, the
// time of each stage, and memory.
//
// Generates (once) a version-4 log of 1,000,000 records and about 200,000
// sessions, then, from a warm page cache, prints the rate of reading it into
// a plain buffer, the rate of LoadLogFile (the walk on two threads, then the
// count of expired sessions, timed apart), and the registry's memory: its own
// count and the growth of anonymous resident memory (the log's mapped pages
// are not counted). Whole-process figures, which are what a user waits for,
// come from bench_kxlog.
//
// Usage: bench_load [FILE [RECORDS [SESSIONS [MAXLIVE]]]]
// MAXLIVE is the generator's limit of sessions alive at once (default 1000,
// as on a server whose sessions time out; 0 for no limit).
#include "kit/Memory.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "platform/MappedFile.h"
#include "session_log/Loader.h"
#include "session_log/LogReader.h"
#include "session_log/LogWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0)
            return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/kx_bench_1m.log";
    TGenerateOptions opt;
    opt.Version = 4;
    opt.Records = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
    opt.Sessions = argc > 3 ? std::atoll(argv[3]) : 200'000;
    opt.Seed = 42;
    if (argc > 4)
        opt.MaxLive = std::atoll(argv[4]);
    const std::u16string upath = Utf8ToUtf16(path);
    if (!std::filesystem::exists(path)) {
        std::printf("generating %s ...\n", path.c_str());
        TFileStream out(upath, TFileMode::fmCreate);
        GenerateLog(out, opt);
    }
    const auto fileSize = static_cast<double>(std::filesystem::file_size(path));
    const double mb = fileSize / 1e6;

    // Warm the page cache, then time a plain read into a buffer.
    std::vector<char> buffer(static_cast<std::size_t>(fileSize));
    double bufferSeconds = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        TFileStream in(upath, TFileMode::fmOpenRead);
        in.ReadBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        bufferSeconds = std::min(bufferSeconds, Seconds(std::chrono::steady_clock::now() - t0));
    }
    buffer = std::vector<char>();
    buffer.shrink_to_fit();

    double loadSeconds = 1e9;
    double walkSeconds = 1e9;
    double expirySeconds = 1e9;
    long anonKb = 0;
    std::size_t registryBytes = 0;
    std::int64_t records = 0;
    std::int32_t sessions = 0;
    for (int round = 0; round < 5; ++round) {
        const long baseKb = StatusKb("RssAnon");
        {
            TSessions registry;
            auto t0 = std::chrono::steady_clock::now();
            const TLoadResult r = LoadLogFile(upath, registry);
            loadSeconds = std::min(loadSeconds, Seconds(std::chrono::steady_clock::now() - t0));
            anonKb = std::max(anonKb, StatusKb("RssAnon") - baseKb);
            registryBytes = registry.MemoryBytes();
            records = r.Records;
            sessions = registry.Count();
        }
        {
            TSessions registry;
            auto t0 = std::chrono::steady_clock::now();
            ReadLogFile(std::make_unique<TMappedFile>(upath), registry);
            auto t1 = std::chrono::steady_clock::now();
            CountExpiredSessions(registry);
            auto t2 = std::chrono::steady_clock::now();
            walkSeconds = std::min(walkSeconds, Seconds(t1 - t0));
            expirySeconds = std::min(expirySeconds, Seconds(t2 - t1));
        }
    }
    std::printf("file: %s, %.1f MB, %lld records, %d sessions\n", path.c_str(), mb,
                static_cast<long long>(records), sessions);
    std::printf("read into a buffer:   %8.3f s  %8.0f MB/s\n", bufferSeconds, mb / bufferSeconds);
    std::printf("LoadLogFile:          %8.3f s  %8.0f MB/s\n", loadSeconds, mb / loadSeconds);
    std::printf("  the walk:           %8.3f s  %8.0f MB/s\n", walkSeconds, mb / walkSeconds);
    std::printf("  expired sessions:   %8.3f s\n", expirySeconds);
    std::printf("registry memory:      %8.1f MB of its own (%.3f x file size); anonymous memory grew %.1f MB "
                "(%.3f x)\n",
                static_cast<double>(registryBytes) / 1e6, static_cast<double>(registryBytes) / fileSize,
                static_cast<double>(anonKb) * 1024.0 / 1e6, static_cast<double>(anonKb) * 1024.0 / fileSize);
    // Of the blocks taken, the bytes added to whole huge pages (at most
    // that much of the growth above is rounding, where it was touched).
    std::printf("huge-page rounding:   %8.1f MB of blocks beyond what was asked\n",
                static_cast<double>(kx::PageRoundingBytes()) / 1e6);
    return 0;
}
