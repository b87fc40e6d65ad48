// kxlog report against kxlog summary of the same log, in turns.
//
//   bench_report [--runs N] [--bin DIR] [--dir DIR]
//
// File, made with kxloggen in DIR (default /tmp) when missing: the default
// file of bench_kxlog (version 4, seed 42, 1,000,000 records, about 200,000
// sessions, at most 1,000 alive at once). The median of N runs (default 5)
// from a warm page cache of kxlog summary FILE, kxlog report -o PAGE FILE
// (the whole log), kxlog report --where ... --from ... (a part of it),
// kxlog report --from --to (a day) and kxlog sql of the --where condition
// alone (what the condition costs by itself), as processes taking turns, so
// that a busy moment of a shared machine falls on all of them; each ratio is
// also given as the median of each turn's own, and each process's processor
// time beside its wall time. Goals: each report within 4 times summary, the
// page at most a few MB.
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
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (opt == "--bin" && i + 1 < argc)
            bin = argv[++i];
        else if (opt == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_report [--runs N] [--bin DIR] [--dir DIR]\n");
            return 2;
        }
    }
    const std::string kxlog = bin + "/kxlog";
    const std::string log = dir + "/kx_bench_1m.log";
    if (!EnsureLog(bin + "/kxloggen", log, 1000000, 200000, 1000)) {
        std::fprintf(stderr, "bench_report: kxloggen failed\n");
        return 1;
    }
    const std::string page = dir + "/kx_bench_report.html";
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<double> Seconds, Ratios, Cpu;
    };
    std::vector<TCase> cases = {
        {"report (whole log)", {kxlog, "report", "-o", page, log}, {}, {}, {}},
        {"report --from --to", {kxlog, "report", "--from", "2024-03-06", "--to", "2024-03-07", "-o", page, log},
         {}, {}, {}},
        {"report --where --from", {kxlog, "report", "--where", "state = 'expired'", "--from", "2024-03-06", "-o",
                                   page, log}, {}, {}, {}},
        {"sql of that --where alone", {kxlog, "sql", log, "SELECT count(*) FROM sessions WHERE state = 'expired'"},
         {}, {}, {}},
    };
    RunProcess({"/bin/cat", log}); // warm the page cache
    std::vector<double> summary, summaryCpu;
    for (int i = 0; i < runs; ++i) {
        const TRun s = RunProcess({kxlog, "summary", log});
        summary.push_back(s.Seconds);
        summaryCpu.push_back(s.CpuSeconds);
        for (TCase& c : cases) {
            const TRun r = RunProcess(c.Args);
            c.Seconds.push_back(r.Seconds);
            c.Cpu.push_back(r.CpuSeconds);
            c.Ratios.push_back(r.Seconds / s.Seconds);
        }
    }
    const double s = MedianOf(summary);
    if (s < 0) {
        std::fprintf(stderr, "bench_report: a run failed\n");
        return 1;
    }
    const double mb = static_cast<double>(FileSize(log)) / 1e6;
    std::printf("kxlog report, whole processes, median of %d runs in turns, warm page cache\n", runs);
    std::printf("log: %s, %.0f MB\n", log.c_str(), mb);
    std::printf("  %-28s %6.2f s  processor %6.2f s\n", "summary", s, MedianOf(summaryCpu));
    for (const TCase& c : cases) {
        const double t = MedianOf(c.Seconds);
        if (t < 0) {
            std::fprintf(stderr, "bench_report: a run of %s failed\n", c.Name);
            return 1;
        }
        const bool report = c.Args[1] == "report";
        std::printf("  %-28s %6.2f s  processor %6.2f s  %.2f x summary (turns' median %.2f x%s)", c.Name, t,
                    MedianOf(c.Cpu), t / s, MedianOf(c.Ratios),
                    report ? (MedianOf(c.Ratios) <= 4.0 ? "; goal 4: met" : "; goal 4: MISSED") : "");
        if (report) {
            RunProcess(c.Args);
            std::printf("  page %.2f MB", static_cast<double>(FileSize(page)) / 1e6);
        }
        std::printf("\n");
    }
    std::remove(page.c_str());
    return 0;
}
