/*
 * Builds the help texts from string constants and one table of commands. The overview strings the
 * intro, each command's entry, the program's own options and the common notes together; the help
 * of one command puts its usage forms before the same entry and the same notes. A caller looks the
 * command up by name first and passes the entry found on to the formatter. Everything else here is
 * constant, so no state is shared between calls.
 */
#include "tools/kxlog/CommandHelp.h"

#include <string_view>

namespace kxlog {

namespace {

// Ends with the heading of the command list and a single line break, because OverviewHelp puts the
// first entry right after it.
constexpr std::string_view kIntro =
    "Usage: kxlog COMMAND FILE... [ID]\n"
    "Reads a Kestrix session log file and prints what the session log viewer shows.\n"
    "Several files are read as one log: their records merged by time, a session\n"
    "whose records are spread over them one session (rotated logs, a farm's\n"
    "servers). Their headers must agree, and each file is given once. A file\n"
    "compressed with gzip or zstd is read as well: decompressed once into the\n"
    "cache under $XDG_CACHE_HOME/kxlog, which holds at most KXLOG_CACHE_MAX (a size\n"
    "with K, M or G; default 4G). A FILE of - is read from standard input, and a\n"
    "FIFO or a process substitution as a stream (zcat app.log.gz | kxlog summary -).\n"
    "\n"
    "Commands (kxlog COMMAND --help: the usage of one):\n";

// Follows the last command's entry without a blank line, so it is indented to read as part of the
// same list.
constexpr std::string_view kProgramEntries =
    "  --keep-going     (after any command) a compressed stream damaged before its\n"
    "                   end keeps the records before the damage instead of failing\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

// Begins with a line break, which makes the blank line before it in both helps; the text put
// before it must therefore end its own last line.
constexpr std::string_view kCommon =
    "\n"
    "Output is UTF-8; dates and times follow the locale of the environment.\n"
    "Times are the server's local time as written in the log, which records no\n"
    "time zone; outside the viewer's own views (summary, show) they carry\n"
    "milliseconds.\n"
    "Exit status: 0 success, 1 the file could not be loaded, the session id is\n"
    "unknown, the query failed or the output could not be written, 2 a usage error\n"
    "(a file given twice too), 3 findings at or above the level were found\n"
    "(findings).\n";

// The order here is the order of the overview. Forms are separated by line breaks with none after
// the last, while an Entry ends with one, since both helps append text directly behind it. A form
// that is changed must be changed in its Entry too: the two are separate texts and nothing
// compares them.
constexpr TCommandUsage kUsages[] = {
    {"summary", "summary FILE...", "  summary FILE...  the application summary, one line each\n"},
    {"sessions", "sessions FILE...",
     "  sessions FILE... the session ids in order of first appearance, one per line\n"},
    {"show", "show [--wide] FILE... ID",
     "  show [--wide] FILE... ID\n"
     "                   the session summary of session ID, an empty line, then its\n"
     "                   events as rows of TAB-separated cells under a header row;\n"
     "                   --wide adds each request's remote address as a last column\n"},
    {"dump", "dump FILE...", "  dump FILE...     the whole log as one JSON document\n"},
    {"export", "export FILE...\nexport --sqlite OUT.db [--force] FILE...\nexport --parquet DIR FILE...",
     "  export FILE...   every event as CSV (RFC 4180) with a header row\n"
     "  export --sqlite OUT.db [--force] FILE...\n"
     "                   the tables sessions and events (see sql) written into a new\n"
     "                   SQLite database OUT.db, indexed on session id, time and\n"
     "                   remote address; an existing OUT.db is kept unless --force,\n"
     "                   which replaces only a regular file; an export stopped by\n"
     "                   a signal leaves no file behind\n"
     "  export --parquet DIR FILE...\n"
     "                   the same tables as Parquet files under the folder DIR:\n"
     "                   DIR/events/day=YYYY-MM-DD/PART.parquet and\n"
     "                   DIR/sessions/PART.parquet, PART named after the host, the\n"
     "                   process and the time, so that many servers can export into\n"
     "                   one DIR; times in the server's local time; all files or,\n"
     "                   after an error or a signal, none\n"},
    {"sql", "sql [--csv | --json] [OPTIONS] FILE... QUERY",
     "  sql [--csv | --json] FILE... QUERY\n"
     "                   runs one read-only SQL query over the tables sessions (one\n"
     "                   row per session) and events (one row per event) and prints\n"
     "                   the result as an aligned table, as CSV (RFC 4180, header\n"
     "                   row) or as a JSON array of one object per row; for example\n"
     "                   kxlog sql app.log \"SELECT remote_addr, count(*) FROM events\n"
     "                   GROUP BY remote_addr ORDER BY 2 DESC LIMIT 10\"\n"
     "                   QUERY - reads the query from standard input; the column\n"
     "                   file tells the file an event (or a session's first event)\n"
     "                   was read from; options, given before FILE:\n"
     "      --file QUERY.sql   the query from a file (then only FILE... follows)\n"
     "      --null TEXT        with --csv: NULL written as TEXT (default: empty)\n"
     "      --timeout SECONDS  stop the query after SECONDS (the load not counted)\n"
     "      --max-memory SIZE  temporary storage of sorts, DISTINCT and the like,\n"
     "                         kept in memory, at most SIZE (K, M, G; at least 1M;\n"
     "                         default 512M)\n"
     "                   JSON keys are unique: a repeated column name becomes\n"
     "                   NAME:2, NAME:3, ...; an infinite real is 1e999 or -1e999.\n"
     "                   A query that fails after some rows says so on stderr.\n"},
    {"findings",
     "findings [--json | --csv] [--min-severity S] [--rule ID] [--config FILE] [--ignore-suppressed] FILE...",
     "  findings [--json | --csv] [--min-severity S] [--rule ID] [--config FILE]\n"
     "           [--ignore-suppressed] FILE...\n"
     "                   the signs of session abuse the log shows, one line each:\n"
     "                   severity, rule, subject (a session id, an address or a\n"
     "                   minute), count, first and last time, title, evidence and\n"
     "                   up to 10 sessions as ID@RECORD, TAB-separated; --csv and\n"
     "                   --json (with each rule's SQL) for scripts. Shows findings\n"
     "                   of severity S (info, low, medium, high; default low) and\n"
     "                   above; --rule (repeatable) picks rules; --config reads\n"
     "                   thresholds, rules turned off and suppressed subjects; the\n"
     "                   subjects suppressed in the viewer are left out as well\n"
     "                   (ignoring ASCII case) unless --ignore-suppressed. Rules:\n"
     "                   several-networks family-switch agent-changed after-destroy\n"
     "                   old-id-used id-churn idle-beyond-timeout long-lived\n"
     "                   unknown-id id-in-parameter login-burst automation site-burst\n"},
    {"report", "report [--where CONDITION] [--from TIME] [--to TIME] [--config FILE] -o OUT.html FILE...",
     "  report [--where CONDITION] [--from TIME] [--to TIME] [--config FILE]\n"
     "         -o OUT.html FILE...\n"
     "                   the report to hand on, as one HTML file that loads nothing\n"
     "                   from anywhere: the application summary, the timeline, the\n"
     "                   top addresses, user agents and paths, the findings (with\n"
     "                   --config as for findings) and the sessions of the serious\n"
     "                   ones; --where (an SQL condition over sessions, as Explore's\n"
     "                   filter) and --from/--to (times as the tables write them,\n"
     "                   '2024-03-05 14:05'; sessions with an event in [FROM, TO))\n"
     "                   narrow it to a part of the log, which it names\n"},
};

} // namespace

// Compares the whole name with case, so neither "Sum" nor "Summary" finds summary. The pointer
// leads into the constant table: it stays valid for the whole run and is not the caller's to free.
const TCommandUsage* FindCommandUsage(std::string_view name) {
    for (const TCommandUsage& usage : kUsages)
        if (usage.Name == name)
            return &usage;
    return nullptr;
}

std::string OverviewHelp() {
    // The copy is explicit because a std::string is not made from a string_view implicitly.
    std::string text(kIntro);
    for (const TCommandUsage& usage : kUsages)
        text += usage.Entry;
    text += kProgramEntries;
    text += kCommon;
    return text;
}

// Turns the lines of Forms into a usage block, then adds the entry and the common notes. For
// export, with three forms, it starts with "Usage: kxlog export FILE..." and goes on with two
// lines that begin "   or: kxlog export".
std::string CommandHelp(const TCommandUsage& usage) {
    std::string text;
    // A view that shrinks from the front as forms are written; the table itself is not touched.
    std::string_view forms = usage.Forms;
    // Runs once per form and stops when nothing is left; empty Forms would give no usage line at
    // all.
    for (bool first = true; !forms.empty(); first = false) {
        const std::size_t end = forms.find('\n');
        // Both prefixes are 13 characters long, so the forms stand in one column.
        text += first ? "Usage: kxlog " : "   or: kxlog ";
        // For the last form end is npos, and substr then takes all that is left.
        text += forms.substr(0, end);
        text += '\n';
        // The npos case has to be told apart: npos + 1 wraps to 0, so substr would give the same
        // form again and the loop would not end.
        forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
    }
    // The blank line between the forms and the entry; the one before the common notes comes from
    // kCommon itself.
    text += '\n';
    text += usage.Entry;
    text += kCommon;
    return text;
}

// Looks at each argument after the command wherever it stands, with no regard to whether it is an
// option's value or an operand: "kxlog sql app.log -h" asks for help. A file of that name has to
// be given as ./-h.
bool AsksForHelp(int argc, const char* const* argv) {
    // argv[0] is the program and argv[1] the command, so the command's arguments start at 2; with
    // fewer than three entries the answer is false.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

} // namespace kxlog
