// What a user of kxlog waits for, on logs of three sizes, each beside a
// plain read of the same file in the same run.
//
//   bench_kxlog [--runs N] [--bin DIR] [--dir DIR] [--no-tenfold]
//
// Files, made with kxloggen in DIR (default /tmp) when missing: version 4,
// seed 42,
//   - default: 1,000,000 records, about 200,000 sessions, at most 1,000 alive
//     at once;
//   - all-alive: the same with no limit, so that any record may touch any
//     session;
//   - tenfold: 10,000,000 records, about 2,000,000 sessions (about 1.7 GB).
// For each file, the median of N runs (default 5) from a warm page cache of:
//   - cat FILE > /dev/null, as a process;
//   - kxlog summary FILE, as a process: its rate in MB/s (goals: 800 on the
//     default and tenfold files, 500 on the all-alive one);
//   - the peak anonymous memory (RssAnon; the log's own pages, mapped from
//     the page cache, are not counted) of kxlog show FILE ID for the last
//     session's id, beyond the same on a tiny file: goal at most 0.35 times
//     the file's size.
// On the default file also kxlog dump and kxlog export to /dev/null: MB/s of
// JSON (goal 300) and of CSV (goal 200).
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kxbench;

namespace {

// The last line kxlog sessions prints: the last session's id.
std::string LastSessionId(const std::string& kxlog, const std::string& file) {
    const std::string out = "/tmp/kx_bench_sessions.txt";
    if (RunProcess({kxlog, "sessions", file}, out).Seconds < 0)
        return {};
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::remove(out.c_str());
    return last;
}

// Bytes a command writes to its standard output.
std::int64_t OutputBytes(const std::vector<std::string>& args) {
    const std::string out = "/tmp/kx_bench_output.tmp";
    if (RunProcess(args, out).Seconds < 0)
        return -1;
    const std::int64_t n = FileSize(out);
    std::remove(out.c_str());
    return n;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string bin = ProgramFolder(argv[0]);
    std::string dir = "/tmp";
    bool tenfold = true;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (opt == "--bin" && i + 1 < argc)
            bin = argv[++i];
        else if (opt == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (opt == "--no-tenfold")
            tenfold = false;
        else {
            std::fprintf(stderr, "usage: bench_kxlog [--runs N] [--bin DIR] [--dir DIR] [--no-tenfold]\n");
            return 2;
        }
    }
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";

    struct TFile {
        const char* Name;
        std::string Path;
        std::int64_t Records, Sessions, MaxLive;
        double SummaryGoal; // MB/s
    };
    std::vector<TFile> files = {
        {"default", dir + "/kx_bench_1m.log", 1000000, 200000, 1000, 800.0},
        {"all-alive", dir + "/kx_bench_1m_all.log", 1000000, 200000, 0, 500.0},
    };
    if (tenfold)
        files.push_back({"tenfold", dir + "/kx_bench_10m.log", 10000000, 2000000, 1000, 800.0});
    const std::string tiny = dir + "/kx_bench_tiny.log";
    if (!EnsureLog(kxloggen, tiny, 20, 5, 1000)) {
        std::fprintf(stderr, "bench_kxlog: kxloggen failed (is %s built?)\n", kxloggen.c_str());
        return 1;
    }
    for (const TFile& f : files)
        if (!EnsureLog(kxloggen, f.Path, f.Records, f.Sessions, f.MaxLive)) {
            std::fprintf(stderr, "bench_kxlog: kxloggen failed\n");
            return 1;
        }

    // The same program's memory on a tiny file: what a process costs anyway.
    std::int64_t tinyAnon = 0;
    {
        const std::string id = LastSessionId(kxlog, tiny);
        for (int i = 0; i < runs; ++i)
            tinyAnon = std::max(tinyAnon, RunProcess({kxlog, "show", tiny, id}, "/dev/null", true).PeakAnonKB);
    }
    std::printf("kxlog, whole processes, median of %d runs, warm page cache\n", runs);
    std::printf("tiny file: kxlog show peak RssAnon %lld KB (the baseline below)\n\n",
                static_cast<long long>(tinyAnon));

    bool failed = false;
    for (const TFile& f : files) {
        const double mb = static_cast<double>(FileSize(f.Path)) / 1e6;
        RunProcess({"/bin/cat", f.Path}); // warm the page cache
        const double cat = Median(runs, [&] { return RunProcess({"/bin/cat", f.Path}).Seconds; });
        const double summary = Median(runs, [&] { return RunProcess({kxlog, "summary", f.Path}).Seconds; });
        const std::string id = LastSessionId(kxlog, f.Path);
        std::vector<std::int64_t> anon;
        const double show = Median(runs, [&] {
            const TRun r = RunProcess({kxlog, "show", f.Path, id}, "/dev/null", true);
            anon.push_back(r.PeakAnonKB);
            return r.Seconds;
        });
        if (cat < 0 || summary < 0 || show < 0 || id.empty()) {
            std::fprintf(stderr, "bench_kxlog: a run on %s failed\n", f.Path.c_str());
            failed = true;
            continue;
        }
        std::sort(anon.begin(), anon.end());
        const double anonMB = static_cast<double>(anon[anon.size() / 2] - tinyAnon) * 1024.0 / 1e6;
        const double rate = mb / summary;
        std::printf("%s: %s, %.1f MB\n", f.Name, f.Path.c_str(), mb);
        std::printf("  cat FILE > /dev/null     %7.3f s  %8.1f MB/s\n", cat, mb / cat);
        std::printf("  kxlog summary            %7.3f s  %8.1f MB/s  %5.2f x cat  (goal >= %.0f MB/s) %s\n",
                    summary, rate, summary / cat, f.SummaryGoal, Verdict(rate >= f.SummaryGoal));
        std::printf("  kxlog show LAST-ID       %7.3f s  peak RssAnon %.1f MB beyond the tiny file = %.3f x the "
                    "file (goal <= 0.35) %s\n",
                    show, anonMB, anonMB / mb, Verdict(anonMB / mb <= 0.35));

        if (std::strcmp(f.Name, "default") == 0) {
            const double jsonMB = static_cast<double>(OutputBytes({kxlog, "dump", f.Path})) / 1e6;
            const double csvMB = static_cast<double>(OutputBytes({kxlog, "export", f.Path})) / 1e6;
            const double dump = Median(runs, [&] { return RunProcess({kxlog, "dump", f.Path}).Seconds; });
            const double exp = Median(runs, [&] { return RunProcess({kxlog, "export", f.Path}).Seconds; });
            std::printf("  kxlog dump > /dev/null   %7.3f s  %8.1f MB/s of JSON (%.1f MB; goal >= 300) %s\n", dump,
                        jsonMB / dump, jsonMB, Verdict(jsonMB / dump >= 300.0));
            std::printf("  kxlog export > /dev/null %7.3f s  %8.1f MB/s of CSV (%.1f MB; goal >= 200) %s\n", exp,
                        csvMB / exp, csvMB, Verdict(csvMB / exp >= 200.0));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
