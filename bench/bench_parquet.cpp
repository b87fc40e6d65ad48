// kxlog export --parquet against kxlog summary of the same file, and a
// one-day question over the Parquet folder in DuckDB against the same
// question in kxlog sql; whole processes, in turns, medians.
//
//   bench_parquet [--runs N] [--bin DIR] [--file FILE] [--readers DIR]
//
// FILE (default /tmp/kx_bench_1m.log) is made with kxloggen when missing:
// version 4, 1,000,000 records, about 200,000 sessions, at most 1,000 alive,
// seed 42 (bench_kxlog's default file). Each turn runs:
//   - kxlog summary FILE;
//   - kxlog export --parquet DIR FILE into a new folder: goal within 4 times
//     the summary;
//   - kxlog sql FILE with the one-day question (events and distinct sessions
//     of the file's second day);
//   - the same question in DuckDB over the folder (node and @duckdb/node-api
//     from READERS, default build/readers as scripts/test installs them; the
//     process includes Node's and DuckDB's start, also timed alone), when
//     installed.
// Then the folder's size against the file's.
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::int64_t FolderBytes(const std::string& dir) {
    std::int64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error))
        if (entry.is_regular_file(error))
            bytes += static_cast<std::int64_t>(entry.file_size(error));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string bin, file = "/tmp/kx_bench_1m.log", readers;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--bin")
            bin = argv[i + 1];
        else if (a == "--file")
            file = argv[i + 1];
        else if (a == "--readers")
            readers = argv[i + 1];
    }
    if (bin.empty())
        bin = kxbench::ProgramFolder(argv[0]);
    if (readers.empty())
        readers = bin + "/../readers";
    const std::string kxlog = bin + "/kxlog";
    if (!kxbench::EnsureLog(bin + "/kxloggen", file, 1000000, 200000, 1000)) {
        std::fprintf(stderr, "bench_parquet: kxloggen failed\n");
        return 1;
    }
    kxbench::RunProcess({"/bin/cat", file}); // warm the page cache

    const std::string work = file + ".parquet-bench";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    const std::string query = std::string(KX_SOURCE_DIR) + "/tests/readers/query.mjs";
    const bool duck = std::filesystem::exists(readers + "/node_modules/@duckdb/node-api");

    // The file's second day, as kxlog sql tells it.
    const std::string dayFile = work + "/day.txt";
    kxbench::RunProcess(
        {kxlog, "sql", "--csv", file,
         "SELECT DISTINCT substr(time, 1, 10) FROM events WHERE time IS NOT NULL ORDER BY 1 "
         "LIMIT 1 OFFSET 1"},
        dayFile);
    std::string day;
    if (FILE* in = std::fopen(dayFile.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, in) != nullptr &&
            std::fgets(line, sizeof line, in) != nullptr)
            day.assign(line, strnlen(line, 10));
        std::fclose(in);
    }
    if (day.size() != 10) {
        std::fprintf(stderr, "bench_parquet: the log has no second day\n");
        return 1;
    }
    // The same day as a range of time texts: from the day to the next one
    // (a time text of the day starts with it; none of another day does).
    const std::string sql =
        "SELECT count(*), count(DISTINCT session_id) FROM events WHERE time >= '" + day +
        "' AND time < '" + day + "~'";

    std::vector<double> summary, exported, exportCpu, viaSql, viaDuck, duckStart, turnRatios;
    std::string lastFolder;
    for (int run = 0; run < runs; ++run) {
        summary.push_back(kxbench::RunProcess({kxlog, "summary", file}).Seconds);
        lastFolder = work + "/turn" + std::to_string(run);
        const kxbench::TRun e =
            kxbench::RunProcess({kxlog, "export", "--parquet", lastFolder, file});
        exported.push_back(e.Seconds);
        exportCpu.push_back(e.CpuSeconds);
        turnRatios.push_back(e.Seconds / summary.back());
        viaSql.push_back(kxbench::RunProcess({kxlog, "sql", file, sql}).Seconds);
        if (duck) {
            const std::string duckSql =
                "SELECT count(*), count(DISTINCT session_id) FROM read_parquet('" + lastFolder +
                "/events/*/*.parquet', hive_partitioning = true) WHERE day = '" + day + "'";
            viaDuck.push_back(
                kxbench::RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec node \"$1\" \"$2\"",
                                     readers, query, duckSql})
                    .Seconds);
            duckStart.push_back(
                kxbench::RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec node \"$1\" \"$2\"",
                                     readers, query, "SELECT 1"})
                    .Seconds);
        }
        if (run + 1 < runs)
            std::filesystem::remove_all(lastFolder);
    }
    for (const std::vector<double>* v : {&summary, &exported, &viaSql})
        for (const double t : *v)
            if (t < 0) {
                std::fprintf(stderr, "bench_parquet: a run failed\n");
                return 1;
            }
    const double s = Median(summary), e = Median(exported);
    std::printf("file %s, %.1f MB, median of %d turns (whole processes)\n", file.c_str(),
                static_cast<double>(kxbench::FileSize(file)) / 1e6, runs);
    std::printf("  %-40s %7.3f s\n", "kxlog summary FILE", s);
    std::printf("  %-40s %7.3f s  %5.2f x  (goal <= 4.00) %s; processor %.3f s\n",
                "kxlog export --parquet DIR FILE", e, e / s, e / s <= 4.0 ? "met" : "MISSED",
                Median(exportCpu));
    std::printf("  %-40s", "  each turn's ratio");
    for (const double r : turnRatios)
        std::printf(" %.2f", r);
    std::printf("\n");
    const std::int64_t folderBytes = FolderBytes(lastFolder);
    std::printf("  %-40s %7.1f MB  %5.2f x the log\n", "the Parquet folder",
                static_cast<double>(folderBytes) / 1e6,
                static_cast<double>(folderBytes) / static_cast<double>(kxbench::FileSize(file)));
    std::printf("one day (%s): events and distinct sessions\n", day.c_str());
    std::printf("  %-40s %7.3f s\n", "kxlog sql FILE (load and scan)", Median(viaSql));
    if (duck && !viaDuck.empty() && viaDuck.front() >= 0)
        std::printf("  %-40s %7.3f s  %5.2f x kxlog sql\n",
                    "DuckDB over the folder (node included)", Median(viaDuck),
                    Median(viaDuck) / Median(viaSql));
    if (duck && !duckStart.empty() && duckStart.front() >= 0)
        std::printf("  %-40s %7.3f s\n", "  of which Node and DuckDB's start", Median(duckStart));
    if (!duck)
        std::printf("  DuckDB: not installed in %s (scripts/test installs it)\n", readers.c_str());
    std::filesystem::remove_all(work);
    return 0;
}
