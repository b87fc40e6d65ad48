// kxlog sql against kxlog summary and cat of the same file, whole processes.
//
//   bench_sql [--file PATH] [--runs N] [--bin DIR] [--lnav PATH|--no-lnav]
//
// The file defaults to /tmp/kx_bench_sql_1m.log; when it is missing it is
// made with `kxloggen --records 1000000 -o FILE` (the generator's other
// settings at their defaults). kxlog and kxloggen are taken from DIR, by
// default the folder of this program. Each figure is the median of N runs
// (default 5) of a whole process, output to /dev/null, from a warm page
// cache; the runs of one table take turns so that a busy moment of the
// machine does not fall on one of them alone.
//
// 1. Statements over the file, each against the summary's time, with its
//    goal: a scan reading a text of every event (2.5), a LIKE over path and
//    content (2.5), count(DISTINCT session_id) (2), GROUP BY session_id (2),
//    and the same distinct count written as a DISTINCT subquery, which SQLite
//    answers from the events table's session order.
// 2. The count-and-distinct-sessions question beside lnav (when installed,
//    or given with --lnav): the events are written once as an access log
//    (address, the session id as the user name, time, path), which lnav
//    answers with SELECT count(*), count(DISTINCT cs_username) FROM
//    access_log. Goal: lnav's time at least 10 times ours. Also printed: the
//    median of each turn's own ratio, and the two processor times.
// 3. Joins that read a session column for every event of one long session
//    (150,000 events), against the same join reading a plain column
//    (user_agent). Goal: within 3 times.
#include "bench/BenchSupport.h"
#include "platform/Stream.h"
#include "session_log/LogWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TStatement {
    const char* Label;
    std::string Sql;
    double Goal; // at most this many times the baseline (0: no goal)
};

// The wall time of a whole process (negative when it failed).
double TimeProcess(const std::vector<std::string>& args, const std::string& outPath = "/dev/null") {
    return kxbench::RunProcess(args, outPath).Seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One line of what a program printed, line ends made blanks.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Runs the commands of a table in turns, runs times each; the medians, or an
// empty vector when a run failed.
std::vector<double> TimeInTurns(const std::vector<std::vector<std::string>>& commands, int runs) {
    std::vector<std::vector<double>> times(commands.size());
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c) {
            times[c].push_back(TimeProcess(commands[c]));
            if (times[c].back() < 0) {
                std::fprintf(stderr, "bench_sql: a run failed: %s ...\n", commands[c][0].c_str());
                return {};
            }
        }
    std::vector<double> medians;
    for (auto& t : times)
        medians.push_back(Median(t));
    return medians;
}

void PrintRatio(const char* label, double t, double base, double goal) {
    const double ratio = t / base;
    if (goal > 0)
        std::printf("  %-34s %7.3f s  %5.2f x  (goal <= %.2f) %s\n", label, t, ratio, goal,
                    ratio <= goal ? "met" : "MISSED");
    else
        std::printf("  %-34s %7.3f s  %5.2f x\n", label, t, ratio);
}

// The events as an access log lnav reads: kxlog writes each line as one CSV
// field, unquoted here.
bool WriteAccessLog(const std::string& kxlog, const std::string& file, const std::string& out) {
    const std::string sql =
        "SELECT remote_addr || ' - ' || session_id || ' [' || strftime('%d', time) || '/' || "
        "substr('JanFebMarAprMayJunJulAugSepOctNovDec', 3 * strftime('%m', time) - 2, 3) || '/' || "
        "strftime('%Y:%H:%M:%S', time) || ' +0000] ' || char(34) || 'GET ' || "
        "CASE WHEN path = '' THEN '/' ELSE path END || ' HTTP/1.1' || char(34) || ' 200 0' FROM events";
    const std::string csv = out + ".csv";
    if (TimeProcess({kxlog, "sql", "--csv", file, sql}, csv) < 0)
        return false;
    std::ifstream in(csv);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            plain.push_back(line[i]);
            if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"')
                ++i;
        }
        o << plain << '\n';
    }
    std::remove(csv.c_str());
    return static_cast<bool>(o);
}

// A log whose one session holds 150,000 requests, among a few short ones.
bool WriteLongSessionLog(const std::string& path) {
    if (kxbench::FileSize(path) > 0)
        return true;
    std::printf("writing %s ...\n", path.c_str());
    std::fflush(stdout);
    TFileStream stream(std::u16string(path.begin(), path.end()), TFileMode::fmCreate);
    TLogWriter writer(stream, 4, true, 20);
    const double second = 1.0 / 86400.0;
    TDateTime t = 45356.5;
    auto record = [&](std::uint8_t kind, const std::u16string& id, const std::u16string& path_) {
        TLogRecord r;
        r.Event = kind;
        r.TimeStamp = t;
        r.AppID = id;
        r.RemoteAddr = u"10.0.0.1";
        r.PathInfo = path_;
        if (kind == 0) {
            r.BrowserName = u"Firefox";
            r.BrowserUA = u"Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
        }
        writer.Write(r);
        t += second / 10;
    };
    record(0, u"LONGSESSION00000000001", u"/");
    for (int i = 0; i < 150000; ++i) {
        record(2, u"LONGSESSION00000000001", u"/page/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
        if (i % 1000 == 0) {
            const std::u16string id = u"SHORT" + std::u16string(1, static_cast<char16_t>(u'A' + (i / 1000) % 26)) +
                                      std::u16string(1, static_cast<char16_t>(u'A' + (i / 26000) % 26));
            record(0, id, u"/");
            record(2, id, u"/a");
            record(1, id, u"/");
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string file = "/tmp/kx_bench_sql_1m.log";
    std::string bin;
    std::string lnav = "/usr/bin/lnav";
    int runs = 5;
    const char* usage = "usage: bench_sql [--file PATH] [--runs N] [--bin DIR] [--lnav PATH|--no-lnav]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--no-lnav") {
            lnav.clear();
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        const std::string value = argv[++i];
        if (opt == "--file")
            file = value;
        else if (opt == "--runs")
            runs = std::max(1, std::atoi(value.c_str()));
        else if (opt == "--bin")
            bin = value;
        else if (opt == "--lnav")
            lnav = value;
        else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (bin.empty())
        bin = kxbench::ProgramFolder(argv[0]);
    const std::string kxlog = bin + "/kxlog";
    const std::string kxloggen = bin + "/kxloggen";

    if (kxbench::FileSize(file) < 0) {
        std::printf("generating %s with kxloggen ...\n", file.c_str());
        std::fflush(stdout);
        if (TimeProcess({kxloggen, "--records", "1000000", "-o", file}) < 0) {
            std::fprintf(stderr, "bench_sql: kxloggen failed\n");
            return 1;
        }
    }
    TimeProcess({"/bin/cat", file}); // warm the page cache

    // 1. Statements against the summary.
    const std::vector<TStatement> statements = {
        {"scan: a text of every event", "SELECT count(*), sum(length(path)) FROM events", 2.5},
        {"LIKE over path and content",
         "SELECT count(*) FROM events WHERE path LIKE '%admin%' OR content LIKE '%admin%'", 2.5},
        {"count(DISTINCT session_id)", "SELECT count(DISTINCT session_id) FROM events", 2.0},
        {"GROUP BY session_id", "SELECT session_id, count(*) FROM events GROUP BY session_id", 2.0},
        {"DISTINCT subquery, counted", "SELECT count(*) FROM (SELECT DISTINCT session_id FROM events)", 0},
    };
    std::vector<std::vector<std::string>> commands = {{"/bin/cat", file}, {kxlog, "summary", file}};
    for (const TStatement& s : statements)
        commands.push_back({kxlog, "sql", file, s.Sql});
    const std::vector<double> t = TimeInTurns(commands, runs);
    if (t.empty())
        return 1;
    std::printf("file %s, %.1f MB, median of %d runs (whole processes)\n", file.c_str(),
                static_cast<double>(kxbench::FileSize(file)) / 1e6, runs);
    std::printf("  %-34s %7.3f s\n", "cat FILE", t[0]);
    std::printf("  %-34s %7.3f s\n", "kxlog summary FILE", t[1]);
    for (std::size_t i = 0; i < statements.size(); ++i)
        PrintRatio(statements[i].Label, t[i + 2], t[1], statements[i].Goal);

    // 2. Beside lnav.
    const std::string question = "SELECT count(*), count(DISTINCT session_id) FROM events";
    if (!lnav.empty() && kxbench::FileSize(lnav) > 0) {
        const std::string access = file + ".access.log";
        if (!WriteAccessLog(kxlog, file, access)) {
            std::fprintf(stderr, "bench_sql: the access log could not be written\n");
            return 1;
        }
        const std::string lnavSql = ";SELECT count(*), count(DISTINCT cs_username) FROM access_log";
        const std::string ours = file + ".ours.txt";
        const std::string theirs = file + ".lnav.txt";
        TimeProcess({kxlog, "sql", "--csv", file, question}, ours);
        TimeProcess({lnav, "-n", "-c", lnavSql, access}, theirs);
        std::printf("the count-and-distinct-sessions question beside lnav (%s, %.1f MB as an access log)\n",
                    lnav.c_str(), static_cast<double>(kxbench::FileSize(access)) / 1e6);
        std::printf("  kxlog answers: %s\n  lnav answers:  %s\n", OneLine(ReadAll(ours)).c_str(),
                    OneLine(ReadAll(theirs)).c_str());
        // In turns, as above, with each run's processor time beside: lnav
        // works on about one thread and kxlog on two, so a machine with a
        // core taken by something else slows kxlog more than lnav.
        const std::vector<std::string> ourRun = {kxlog, "sql", file, question};
        const std::vector<std::string> theirRun = {lnav, "-n", "-c", lnavSql, access};
        std::vector<double> ourWall, ourCpu, theirWall, theirCpu, turnRatios;
        for (int i = 0; i < runs; ++i) {
            const kxbench::TRun a = kxbench::RunProcess(ourRun);
            const kxbench::TRun b = kxbench::RunProcess(theirRun);
            if (a.Seconds < 0 || b.Seconds < 0) {
                std::fprintf(stderr, "bench_sql: a run failed: %s\n", (a.Seconds < 0 ? kxlog : lnav).c_str());
                return 1;
            }
            ourWall.push_back(a.Seconds);
            ourCpu.push_back(a.CpuSeconds);
            theirWall.push_back(b.Seconds);
            theirCpu.push_back(b.CpuSeconds);
            turnRatios.push_back(b.Seconds / a.Seconds);
        }
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
        std::remove(access.c_str());
        const double times = Median(theirWall) / Median(ourWall);
        std::printf("  %-34s %7.3f s  (processor %.3f s)\n", "kxlog sql FILE QUESTION", Median(ourWall),
                    Median(ourCpu));
        std::printf("  %-34s %7.3f s  (processor %.3f s)  lnav takes %.1f x our time (goal >= 10) %s\n",
                    "lnav -n -c QUESTION ACCESS.LOG", Median(theirWall), Median(theirCpu), times,
                    times >= 10 ? "met" : "MISSED");
        std::printf("  lnav / kxlog, the median of each turn's own: %.1f x; processor time: %.1f x\n",
                    Median(turnRatios), Median(theirCpu) / Median(ourCpu));
    } else {
        std::printf("lnav not found: the side-by-side figure is left out\n");
    }

    // 3. Joins over one long session.
    const std::string longLog = "/tmp/kx_bench_sql_long_session.log";
    if (!WriteLongSessionLog(longLog))
        return 1;
    const std::string join = "SELECT count(*) FROM events e LEFT JOIN sessions s ON s.id = e.session_id WHERE ";
    const std::vector<TStatement> joins = {
        {"join reading s.user_agent (plain)", join + "s.user_agent <> ''", 0},
        {"join reading s.state", join + "s.state = 'active'", 3.0},
        {"join reading s.requests", join + "s.requests > 0", 3.0},
        {"join reading s.duration_s", join + "s.duration_s >= 0", 3.0},
    };
    commands.clear();
    for (const TStatement& s : joins)
        commands.push_back({kxlog, "sql", longLog, s.Sql});
    const std::vector<double> j = TimeInTurns(commands, runs);
    if (j.empty())
        return 1;
    std::printf("one session of 150,000 events (%s), against the plain column's join\n", longLog.c_str());
    for (std::size_t i = 0; i < joins.size(); ++i)
        PrintRatio(joins[i].Label, j[i], j[0], joins[i].Goal);
    return 0;
}
