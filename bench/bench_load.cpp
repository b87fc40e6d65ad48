// Reading a large log into the registry: throughput and memory.
//
// Generates (once) a version-4 log of 1,000,000 records and about 200,000
// sessions, then, from a warm page cache, prints the rate of reading it into
// a plain buffer and the rate of reading it into the registry, and the
// registry's memory: peak resident set minus the baseline before the load.
//
// Usage: bench_load [FILE [RECORDS [SESSIONS [MAXLIVE]]]]
// MAXLIVE is the generator's limit of sessions alive at once (default 1000,
// as on a server whose sessions time out; 0 for no limit).
#include "platform/Stream.h"
#include "platform/TextConv.h"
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

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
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
    long peakKb = 0;
    long baseKb = 0;
    std::int64_t records = 0;
    std::int32_t sessions = 0;
    for (int round = 0; round < 3; ++round) {
        baseKb = StatusKb("VmRSS");
        ResetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        {
            TSessions registry;
            TFileStream in(upath, TFileMode::fmOpenRead);
            const TLogWalkResult r = ReadLogStream(in, registry);
            loadSeconds = std::min(loadSeconds, Seconds(std::chrono::steady_clock::now() - t0));
            records = r.Records;
            sessions = registry.Count();
            peakKb = std::max(peakKb, StatusKb("VmHWM") - baseKb);
        }
    }
    std::printf("file: %s, %.1f MB, %lld records, %d sessions\n", path.c_str(), mb,
                static_cast<long long>(records), sessions);
    std::printf("read into a buffer:   %8.3f s  %8.0f MB/s\n", bufferSeconds, mb / bufferSeconds);
    std::printf("read into registry:   %8.3f s  %8.0f MB/s   (goal: 400 MB/s or better)\n", loadSeconds,
                mb / loadSeconds);
    std::printf("registry memory:      %8.1f MB  = %.2f x file size   (goal: at most 2 x)\n",
                static_cast<double>(peakKb) / 1024.0, static_cast<double>(peakKb) * 1024.0 / fileSize);
    return 0;
}
