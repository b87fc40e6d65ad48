// kxlog findings against kxlog summary of the same log, beside a plain read
// of the file in the same run.
//
//   bench_findings [--runs N] [--bin DIR] [--dir DIR] [--tenfold]
//
// File, made with kxloggen in DIR (default /tmp) when missing: the default
// file of bench_kxlog (version 4, seed 42, 1,000,000 records, about 200,000
// sessions, at most 1,000 alive at once); with --tenfold also its
// 10,000,000-record file. For each, the median of N runs (default 5) from a
// warm page cache of cat FILE > /dev/null, kxlog summary FILE and kxlog
// findings --min-severity info FILE (every rule, every finding written), as
// processes; the three take turns, so that a busy moment of a shared machine
// falls on all of them, and the ratio is also given as the median of each
// turn's own. Goal: findings within 2 times summary.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kxbench;

namespace {

// The median of times (negative when one of them is: a run failed).
double MedianOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    if (times.empty() || times.front() < 0)
        return -1.0;
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string bin = ProgramFolder(argv[0]);
    std::string dir = "/tmp";
    bool tenfold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (opt == "--bin" && i + 1 < argc)
            bin = argv[++i];
        else if (opt == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (opt == "--tenfold")
            tenfold = true;
        else {
            std::fprintf(stderr, "usage: bench_findings [--runs N] [--bin DIR] [--dir DIR] [--tenfold]\n");
            return 2;
        }
    }
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";
    struct TFile {
        const char* Name;
        std::string Path;
        std::int64_t Records, Sessions;
    };
    std::vector<TFile> files = {{"default", dir + "/kx_bench_1m.log", 1000000, 200000}};
    if (tenfold)
        files.push_back({"tenfold", dir + "/kx_bench_10m.log", 10000000, 2000000});

    std::printf("kxlog findings against kxlog summary, whole processes, median of %d runs, warm page cache\n\n",
                runs);
    bool failed = false;
    for (const TFile& f : files) {
        if (!EnsureLog(kxloggen, f.Path, f.Records, f.Sessions, 1000)) {
            std::fprintf(stderr, "bench_findings: kxloggen failed (is %s built?)\n", kxloggen.c_str());
            return 1;
        }
        const double mb = static_cast<double>(FileSize(f.Path)) / 1e6;
        RunProcess({"/bin/cat", f.Path}); // warm the page cache
        // findings exits 3 when it finds something (the bench files have
        // findings): through a shell that turns that exit into 0; the
        // shell's start is a millisecond of the figure.
        const std::vector<std::vector<std::string>> commands = {
            {"/bin/cat", f.Path},
            {kxlog, "summary", f.Path},
            {"/bin/sh", "-c", "\"$0\" findings --min-severity info \"$1\"; [ $? -eq 3 ]", kxlog, f.Path}};
        std::vector<double> times[3], ratios;
        for (int run = 0; run < runs; ++run) {
            for (std::size_t c = 0; c < commands.size(); ++c)
                times[c].push_back(RunProcess(commands[c]).Seconds);
            ratios.push_back(times[2].back() / times[1].back());
        }
        const double cat = MedianOf(times[0]);
        const double summary = MedianOf(times[1]);
        const double findings = MedianOf(times[2]);
        const double turnRatio = MedianOf(ratios);
        if (cat < 0 || summary < 0 || findings < 0) {
            std::fprintf(stderr, "bench_findings: a run on %s failed\n", f.Path.c_str());
            failed = true;
            continue;
        }
        std::printf("%s: %s, %.1f MB\n", f.Name, f.Path.c_str(), mb);
        std::printf("  cat FILE > /dev/null     %7.3f s\n", cat);
        std::printf("  kxlog summary            %7.3f s  %6.2f x cat\n", summary, summary / cat);
        std::printf("  kxlog findings           %7.3f s  %6.2f x cat  %5.2f x summary (goal <= 2) %s\n", findings,
                    findings / cat, findings / summary, findings / summary <= 2.0 ? "met" : "MISSED");
        std::printf("  findings / summary, the median of each turn's own: %.2f\n\n", turnRatio);
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
