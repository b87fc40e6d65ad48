// kxlog report against kxlog summary of the same log, in turns.
//
//   bench_report [--runs N] [--bin DIR] [--dir DIR]
//
// File, made with kxloggen in DIR (default /tmp) when missing: the default
// file of bench_kxlog (version 4, seed 42, 1,000,000 records, about 200,000
// sessions, at most 1,000 alive at once). The median of N runs (default 5)
// from a warm page cache of kxlog summary FILE, kxlog report -o PAGE FILE
// (the whole log) and kxlog report --where ... --from ... (a part of it),
// as processes taking turns, so that a busy moment of a shared machine falls
// on all of them; each ratio is also given as the median of each turn's own.
// Goals: each report within 4 times summary, the page at most a few MB.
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
    const std::string partPage = dir + "/kx_bench_report_part.html";
    const std::vector<std::string> whole = {kxlog, "report", "-o", page, log};
    const std::vector<std::string> part = {kxlog, "report", "--where", "state = 'expired'", "--from",
                                           "2024-03-06", "-o", partPage, log};
    RunProcess({"/bin/cat", log}); // warm the page cache
    std::vector<double> summary, report, narrowed, ratio, narrowedRatio;
    for (int i = 0; i < runs; ++i) {
        summary.push_back(RunProcess({kxlog, "summary", log}).Seconds);
        report.push_back(RunProcess(whole).Seconds);
        narrowed.push_back(RunProcess(part).Seconds);
        ratio.push_back(report.back() / summary.back());
        narrowedRatio.push_back(narrowed.back() / summary.back());
    }
    const double s = MedianOf(summary);
    const double r = MedianOf(report);
    const double n = MedianOf(narrowed);
    if (s < 0 || r < 0 || n < 0) {
        std::fprintf(stderr, "bench_report: a run failed\n");
        return 1;
    }
    const double mb = static_cast<double>(FileSize(log)) / 1e6;
    std::printf("kxlog report, whole processes, median of %d runs in turns, warm page cache\n", runs);
    std::printf("log: %s, %.0f MB\n", log.c_str(), mb);
    std::printf("  summary                    %7.2f s\n", s);
    std::printf("  report (whole log)         %7.2f s  %.2f x summary (turns' median %.2f x; goal 4: %s)  page %.2f MB\n",
                r, r / s, MedianOf(ratio), MedianOf(ratio) <= 4.0 ? "met" : "MISSED",
                static_cast<double>(FileSize(page)) / 1e6);
    std::printf("  report (--where --from)    %7.2f s  %.2f x summary (turns' median %.2f x; goal 4: %s)  page %.2f MB\n",
                n, n / s, MedianOf(narrowedRatio), MedianOf(narrowedRatio) <= 4.0 ? "met" : "MISSED",
                static_cast<double>(FileSize(partPage)) / 1e6);
    std::remove(page.c_str());
    std::remove(partPage.c_str());
    return 0;
}
