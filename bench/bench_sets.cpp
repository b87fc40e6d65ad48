// Loading a set of log files against the one file that holds the same
// records, as whole processes beside a plain read in the same run.
//
//   bench_sets [--runs N] [--bin DIR] [--dir DIR]
//
// Files, made with kxloggen in DIR (default /tmp) when missing: the default
// log of bench_kxlog (version 4, 1,000,000 records, about 200,000 sessions,
// at most 1,000 alive at once, seed 42), and the same records as a set of 4
// files cut into consecutive runs (as rotation cuts a log) and as a set of 4
// files each holding whole sessions (as a farm's servers write them). For
// each, the median of N runs (default 5) from a warm page cache of:
//   - cat of the files > /dev/null, as a process;
//   - kxlog summary of the file or the set, as a process, and its peak
//     anonymous memory (the logs' own pages, mapped from the page cache, are
//     not counted).
// Goal: a set loads within 1.25 times the one file, its memory within the
// one file's. The summaries of the three are compared, which must agree.
//
// Then the default log compressed with zstd (level 3, made here when
// missing): kxlog summary of it when the cache is empty (decompressed on a
// thread while the walk files the records) and when the cache holds it,
// against the plain file. The cache is the folder kx_bench_cache in DIR.
#include "bench/BenchSupport.h"

#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kxbench;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TFigures {
    double Cat = 0;
    double Summary = 0;
    std::int64_t PeakKB = 0;
    std::string Output;
};

TFigures Measure(const std::string& kxlog, const std::vector<std::string>& files, int runs) {
    TFigures f;
    std::vector<std::string> cat = {"/bin/cat"};
    cat.insert(cat.end(), files.begin(), files.end());
    std::vector<std::string> summary = {kxlog, "summary"};
    summary.insert(summary.end(), files.begin(), files.end());
    RunProcess(cat); // the page cache warmed
    f.Cat = Median(runs, [&] { return RunProcess(cat).Seconds; });
    f.Summary = Median(runs, [&] { return RunProcess(summary).Seconds; });
    for (int i = 0; i < 3; ++i)
        f.PeakKB = std::max(f.PeakKB, RunProcess(summary, "/dev/null", true).PeakAnonKB);
    const std::string out = "/tmp/kx_bench_sets_summary.txt";
    RunProcess(summary, out);
    f.Output = ReadAll(out);
    std::remove(out.c_str());
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string bin = ProgramFolder(argv[0]);
    std::string dir = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--bin") == 0)
            bin = argv[i + 1];
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";
    const std::string whole = dir + "/kx_bench_1m.log";
    if (!EnsureLog(kxloggen, whole, 1'000'000, 200'000, 1000))
        return 1;
    struct TSet {
        const char* Name;
        const char* SplitBy;
        std::string Prefix;
    };
    const std::vector<TSet> sets = {{"4 files, runs", "runs", dir + "/kx_bench_1m_runs.log"},
                                    {"4 files, sessions", "sessions", dir + "/kx_bench_1m_sessions.log"}};
    for (const TSet& set : sets) {
        if (FileSize(set.Prefix + ".4") > 0)
            continue;
        std::printf("generating %s.1 to .4 with kxloggen ...\n", set.Prefix.c_str());
        std::fflush(stdout);
        if (RunProcess({kxloggen, "--format-version", "4", "--records", "1000000", "--sessions", "200000", "--seed",
                        "42", "--max-live", "1000", "--split", "4", "--split-by", set.SplitBy, "--output",
                        set.Prefix})
                .Seconds < 0)
            return 1;
    }

    const TFigures one = Measure(kxlog, {whole}, runs);
    std::printf("median of %d runs; cat is a plain read of the same bytes\n", runs);
    std::printf("%-20s cat %6.3f s  kxlog summary %6.3f s (%5.2f x cat)  peak anon %7.1f MB\n", "one file", one.Cat,
                one.Summary, one.Summary / one.Cat, static_cast<double>(one.PeakKB) / 1024.0);
    bool agree = true;
    for (const TSet& set : sets) {
        std::vector<std::string> files;
        for (int i = 1; i <= 4; ++i)
            files.push_back(set.Prefix + "." + std::to_string(i));
        const TFigures f = Measure(kxlog, files, runs);
        std::printf("%-20s cat %6.3f s  kxlog summary %6.3f s (%5.2f x cat)  peak anon %7.1f MB"
                    "  = %.2f x the one file's time, %.2f x its memory (goals 1.25, 1.0)\n",
                    set.Name, f.Cat, f.Summary, f.Summary / f.Cat, static_cast<double>(f.PeakKB) / 1024.0,
                    f.Summary / one.Summary, static_cast<double>(f.PeakKB) / static_cast<double>(one.PeakKB));
        if (f.Output != one.Output) {
            std::printf("  the summary differs from the one file's\n");
            agree = false;
        }
    }

    // The compressed log.
    const std::string packed = whole + ".zst";
    if (FileSize(packed) <= 0) {
        std::printf("compressing %s with zstd ...\n", whole.c_str());
        std::fflush(stdout);
        const std::string bytes = ReadAll(whole);
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
        std::ofstream(packed, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    const std::string cache = dir + "/kx_bench_cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto summaryOf = [&](const std::string& file) { return RunProcess({kxlog, "summary", file}).Seconds; };
    RunProcess({"/bin/cat", packed});
    const double firstLoad = Median(runs, [&] {
        std::filesystem::remove_all(cache + "/kxlog");
        return summaryOf(packed);
    });
    const double cachedLoad = Median(runs, [&] { return summaryOf(packed); });
    const double plainLoad = Median(runs, [&] { return summaryOf(whole); });
    std::printf("%-20s %.1f MB of zstd for %.1f MB: kxlog summary, cache empty %6.3f s (%.2f x the plain file), "
                "cached %6.3f s (%.2f x), plain %6.3f s\n",
                "compressed", static_cast<double>(FileSize(packed)) / 1e6, static_cast<double>(FileSize(whole)) / 1e6,
                firstLoad, firstLoad / plainLoad, cachedLoad, cachedLoad / plainLoad, plainLoad);
    std::filesystem::remove_all(cache);
    return agree ? 0 : 1;
}
