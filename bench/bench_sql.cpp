// Times a scan of every event through SQL against the summary of the same
// file.
//
//   bench_sql [--file PATH] [--runs N] [--bin DIR]
//
// The file defaults to /tmp/kx_bench_sql_1m.log; when it is missing it is
// made with `kxloggen --records 1000000 -o FILE` (the generator's other
// settings at their defaults). kxlog and kxloggen are taken from DIR, by
// default the folder of this program. Each figure is the median of N runs
// (default 5) of a whole process, output to /dev/null, from a warm page
// cache; the runs of the three commands take turns so that a busy moment of
// the machine does not fall on one of them alone:
//
//   - cat FILE: reading the file, the floor of any tool;
//   - kxlog summary FILE: the load and the application summary;
//   - kxlog sql FILE "SELECT count(*), sum(length(path)) FROM events":
//     the load, then every event's texts read from the file and handed to
//     SQLite.
//
// Goal: the SQL scan within 2.5 times the summary's time.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {


constexpr const char kQuery[] = "SELECT count(*), sum(length(path)) FROM events";

// The wall time of a whole process (negative when it failed).
double TimeProcess(const std::vector<std::string>& args, const std::string& outPath) {
    return kxbench::RunProcess(args, outPath).Seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    std::string file = "/tmp/kx_bench_sql_1m.log";
    std::string bin;
    int runs = 5;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: bench_sql [--file PATH] [--runs N] [--bin DIR]\n");
            return 2;
        }
        if (opt == "--file") {
            file = argv[i + 1];
        } else if (opt == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (opt == "--bin") {
            bin = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: bench_sql [--file PATH] [--runs N] [--bin DIR]\n");
            return 2;
        }
    }
    if (bin.empty()) {
        const std::string program = argv[0];
        const std::size_t slash = program.rfind('/');
        bin = slash == std::string::npos ? "." : program.substr(0, slash);
    }
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";

    if (kxbench::FileSize(file) < 0) {
        std::printf("generating %s with kxloggen ...\n", file.c_str());
        std::fflush(stdout);
        if (TimeProcess({kxloggen, "--records", "1000000", "-o", file}, "/dev/null") < 0) {
            std::fprintf(stderr, "bench_sql: kxloggen failed\n");
            return 1;
        }
    }

    // The answer itself, once, so that the figure is known to be a full scan.
    const std::string answerPath = file + ".sql.txt";
    if (TimeProcess({kxlog, "sql", "--csv", file, kQuery}, answerPath) < 0) {
        std::fprintf(stderr, "bench_sql: kxlog sql failed (is %s built?)\n", kxlog.c_str());
        return 1;
    }
    std::string answer;
    {
        std::ifstream in(answerPath);
        std::ostringstream s;
        s << in.rdbuf();
        answer = s.str();
    }
    std::remove(answerPath.c_str());
    std::replace(answer.begin(), answer.end(), '\r', ' ');
    std::replace(answer.begin(), answer.end(), '\n', ' ');

    std::vector<double> cat;
    std::vector<double> summary;
    std::vector<double> sql;
    TimeProcess({"/bin/cat", file}, "/dev/null"); // warm the page cache
    for (int i = 0; i < runs; ++i) {
        cat.push_back(TimeProcess({"/bin/cat", file}, "/dev/null"));
        summary.push_back(TimeProcess({kxlog, "summary", file}, "/dev/null"));
        sql.push_back(TimeProcess({kxlog, "sql", file, kQuery}, "/dev/null"));
        if (cat.back() < 0 || summary.back() < 0 || sql.back() < 0) {
            std::fprintf(stderr, "bench_sql: a run failed\n");
            return 1;
        }
    }
    const double tCat = Median(cat);
    const double tSummary = Median(summary);
    const double tSql = Median(sql);
    const double ratio = tSql / tSummary;
    const double fileMB = static_cast<double>(kxbench::FileSize(file)) / 1e6;
    std::printf("file                 %s, %.1f MB, median of %d runs (whole processes)\n", file.c_str(), fileMB,
                runs);
    std::printf("query                %s\n", kQuery);
    std::printf("answer               %s\n", answer.c_str());
    std::printf("cat FILE             %7.3f s\n", tCat);
    std::printf("kxlog summary FILE   %7.3f s\n", tSummary);
    std::printf("kxlog sql FILE ...   %7.3f s  %5.2f x the summary (goal <= 2.50) %s\n", tSql, ratio,
                ratio <= 2.5 ? "met" : "MISSED");
    return 0;
}
