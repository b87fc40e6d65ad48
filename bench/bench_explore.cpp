// What the Explore window computes for a large log, in this process: the
// time and the memory of each piece its workers compute (the session table's
// facts, the order by a number and by a text column, the timeline, the top
// tables), from a warm page cache. The window's own figures (the time to a
// filled window, the pings it answers) come from outside the process.
//
// Usage: bench_explore [FILE]   (default /tmp/kx_bench_10m.log, made by
// bench_kxlog; any log will do)
#include "BenchSupport.h"
#include "explore/ExploreWork.h"
#include "kit/Memory.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The processor time of the last piece timed (of every thread of the
// process): on a shared machine it tells the work from the waiting.
double gCpu = 0.0;

template <class F>
double Timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = kxbench::ProcessCpuSeconds();
    f();
    gCpu = kxbench::ProcessCpuSeconds() - cpu;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/kx_bench_10m.log";
    auto sessions = std::make_shared<TSessions>();
    const double load = Timed([&] { LoadLogFile(Utf8ToUtf16(path), *sessions); });
    const long base = kxbench::OwnRssAnonKB();
    std::printf("%s: %lld records, %d sessions; loaded in %.2f s, RssAnon %ld MB\n", path.c_str(),
                static_cast<long long>(sessions->RecordsFiled()), sessions->Count(), load, base / 1024);

    TExploreWork work;
    std::shared_ptr<const TExploreView> view;
    const double facts = Timed([&] { view = work.Compute(sessions, {}, {}); });
    std::printf("facts, timeline, rows in list order: %.2f s (cpu %.2f s), +%ld MB\n", facts, gCpu,
                (kxbench::OwnRssAnonKB() - base) / 1024);
    TExploreRequest byRequests;
    byRequests.SortColumn = scRequests;
    byRequests.Descending = true;
    std::printf("order by requests: %.2f s\n", Timed([&] { view = work.Compute(sessions, byRequests, {}); }));
    TExploreRequest byAgent;
    byAgent.SortColumn = scUserAgent;
    std::printf("order by user_agent (its keys read): %.2f s, +%ld MB\n",
                Timed([&] { view = work.Compute(sessions, byAgent, {}); }), (kxbench::OwnRssAnonKB() - base) / 1024);

    const long beforeTops = kxbench::OwnRssAnonKB();
    TTopWork tops;
    std::shared_ptr<const TTopSnapshot> snapshot;
    const double counted = Timed([&] { snapshot = tops.Count(sessions, {}); });
    std::printf("top tables: %.2f s (cpu %.2f s), +%ld MB (distinct: %lld addresses, %lld agents, %lld paths)\n",
                counted, gCpu, (kxbench::OwnRssAnonKB() - beforeTops) / 1024,
                static_cast<long long>(snapshot->Table(TTopKind::RemoteAddr).Distinct),
                static_cast<long long>(snapshot->Table(TTopKind::UserAgent).Distinct),
                static_cast<long long>(snapshot->Table(TTopKind::Path).Distinct));
    // A digest of every entry shown, to compare the outcome of two builds.
    std::uint64_t digest = 14695981039346656037ull;
    const auto mix = [&digest](std::string_view bytes) {
        for (const char c : bytes)
            digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    };
    for (const TTopSnapshot::TTable& table : snapshot->Tables)
        for (const TTopEntry& entry : table.Entries) {
            mix(entry.Value);
            mix(std::to_string(entry.Requests) + "/" + std::to_string(entry.Sessions) + ";");
        }
    std::printf("top tables' digest: %016llx\n", static_cast<unsigned long long>(digest));
    std::printf("Explore in all: +%ld MB beside a file of %.0f MB\n", (kxbench::OwnRssAnonKB() - base) / 1024,
                static_cast<double>(sessions->FileSize()) / 1e6);
    std::printf("huge-page rounding: %.1f MB of blocks beyond what was asked (load and Explore)\n",
                static_cast<double>(kx::PageRoundingBytes()) / 1e6);
    return 0;
}
