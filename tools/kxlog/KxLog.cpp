#include "tools/kxlog/KxLog.h"

#include "platform/DateTime.h"
#include "platform/LocaleText.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "session_log/Loader.h"
#include "session_log/SessionView.h"
#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/FindingsCommand.h"
#include "tools/kxlog/Output.h"
#include "tools/kxlog/ParquetCommand.h"
#include "tools/kxlog/ReportCommand.h"
#include "tools/kxlog/SessionBlocks.h"
#include "tools/kxlog/SqlCommand.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#ifndef KX_VERSION
#define KX_VERSION "0.0.0"
#endif

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

constexpr const char kHelp[] =
    "Usage: kxlog COMMAND FILE... [ID]\n"
    "Reads a Kestrix session log file and prints what the session log viewer shows.\n"
    "Several files are read as one log: their records merged by time, a session\n"
    "whose records are spread over them one session (rotated logs, a farm's\n"
    "servers). Their headers must agree. A file compressed with gzip or zstd is\n"
    "read as well: decompressed once into the cache under $XDG_CACHE_HOME/kxlog,\n"
    "which holds at most KXLOG_CACHE_MAX (a size with K, M or G; default 4G).\n"
    "A FILE of - is read from standard input, and a FIFO or a process substitution\n"
    "as a stream (zcat app.log.gz | kxlog summary -).\n"
    "\n"
    "Commands:\n"
    "  summary FILE...  the application summary, one line each\n"
    "  sessions FILE... the session ids in order of first appearance, one per line\n"
    "  show FILE... ID  the session summary of session ID, an empty line, then its\n"
    "                   events as rows of TAB-separated cells under a header row\n"
    "  dump FILE...     the whole log as one JSON document\n"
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
    "                   after an error or a signal, none\n"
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
    "                         kept in memory, at most SIZE (K, M, G; default 512M)\n"
    "                   JSON keys are unique: a repeated column name becomes\n"
    "                   NAME:2, NAME:3, ...; an infinite real is 1e999 or -1e999.\n"
    "                   A query that fails after some rows says so on stderr.\n"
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
    "                   unknown-id id-in-parameter login-burst automation site-burst\n"
    "  report [--where CONDITION] [--from TIME] [--to TIME] [--config FILE]\n"
    "         -o OUT.html FILE...\n"
    "                   the report to hand on, as one HTML file that loads nothing\n"
    "                   from anywhere: the application summary, the timeline, the\n"
    "                   top addresses, user agents and paths, the findings (with\n"
    "                   --config as for findings) and the sessions of the serious\n"
    "                   ones; --where (an SQL condition over sessions, as Explore's\n"
    "                   filter) and --from/--to (times as the tables write them,\n"
    "                   '2024-03-05 14:05'; sessions with an event in [FROM, TO))\n"
    "                   narrow it to a part of the log, which it names\n"
    "  --keep-going     (after any command) a compressed stream damaged before its\n"
    "                   end keeps the records before the damage instead of failing\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Output is UTF-8; dates and times follow the locale of the environment.\n"
    "Exit status: 0 success, 1 the file could not be loaded, the session id is\n"
    "unknown, the query failed or the output could not be written, 2 a usage error,\n"
    "3 findings at or above the level were found (findings).\n";

enum class TCommand { Summary, Sessions, Show, Dump, Export };

struct TCommandInfo {
    std::string_view Name;
    TCommand Command;
    int Arguments; // after the command name
};

constexpr TCommandInfo kCommands[] = {
    {"summary", TCommand::Summary, 1}, {"sessions", TCommand::Sessions, 1},
    {"show", TCommand::Show, 2},       {"dump", TCommand::Dump, 1},
    {"export", TCommand::Export, 1},
};

void PutLine(TOutput& out, std::u16string_view line) {
    out.PutText(line);
    out.Put('\n');
}

void PutLines(TOutput& out, const std::vector<std::u16string>& lines) {
    for (const std::u16string& line : lines)
        PutLine(out, line);
}

void WriteSessions(TOutput& out, const TSessions& sessions) {
    for (std::int32_t i = 0; i < sessions.Count(); ++i)
        PutLine(out, sessions.Strings(i));
}

// wide: the remote address after the designed columns.
void WriteShow(TOutput& out, const TSessions& sessions, const TSession& session, bool wide) {
    PutLines(out, SessionSummary(sessions, session).Lines);
    out.Put('\n');
    const int columns = wide ? kWideGridColumnCount : kGridColumnCount;
    const auto& headers = WideGridHeaders();
    for (int c = 0; c < columns; ++c) {
        if (c > 0)
            out.Put('\t');
        out.PutText(headers[static_cast<std::size_t>(c)]);
    }
    out.Put('\n');
    std::int64_t row = 0;
    for (const TSessionEvent& event : session.Events()) {
        ++row;
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                out.Put('\t');
            out.PutText(GridCellText(event, row, static_cast<TGridColumn>(c)));
        }
        out.Put('\n');
    }
}

// Calls write(k, event) for the events in order, their records fetched a
// few events ahead while earlier ones are written.
template <typename Write>
void ForEachEvent(const TEventList& events, Write write) {
    constexpr std::size_t kAhead = 4;
    for (std::size_t k = 0; k < std::min(kAhead, events.size()); ++k)
        events[k].Prefetch();
    for (std::size_t k = 0; k < events.size(); ++k) {
        if (k + kAhead < events.size())
            events[k + kAhead].Prefetch();
        write(k, events[k]);
    }
}

// The dump's line of session i.
void WriteDumpSession(TOutput& out, const TSessions& sessions, std::int32_t i, TEventTexts& texts) {
    const TSession& s = *sessions.Session(i);
    out.Put(i == 0 ? "\n{\"id\":" : ",\n{\"id\":");
    out.PutJsonString(s.IdText());
    out.Put(",\"createdAt\":");
    out.PutJsonDouble(s.CreatedAt());
    out.Put(",\"destroyedAt\":");
    out.PutJsonDouble(s.DestroyedAt());
    out.Put(",\"newId\":");
    out.PutJsonString(s.NewId());
    // The session's address and browser are those of its first event.
    s.Events().front().ReadTexts(texts);
    out.Put(",\"remoteAddr\":");
    out.PutJsonUtf8(texts.RemoteAddr);
    out.Put(",\"browserName\":");
    out.PutJsonUtf8(texts.BrowserName);
    out.Put(",\"browserUA\":");
    out.PutJsonUtf8(texts.BrowserUA);
    out.Put(",\"events\":[");
    ForEachEvent(s.Events(), [&](std::size_t k, const TSessionEvent& e) {
        out.Put(k == 0 ? "{\"kind\":" : ",{\"kind\":");
        out.PutInt(e.EventId());
        out.Put(",\"timeStamp\":");
        out.PutJsonDouble(e.TimeStamp());
        e.ReadTexts(texts);
        out.Put(",\"pathInfo\":");
        out.PutJsonUtf8(texts.PathInfo);
        out.Put(",\"contentFields\":");
        out.PutJsonUtf8(texts.ContentFields);
        out.Put(",\"cookieFields\":");
        out.PutJsonUtf8(texts.CookieFields);
        out.Put('}');
    });
    out.Put("]}");
}

void WriteDump(TOutput& out, const TSessions& sessions, std::int32_t version) {
    out.Put("{\"version\":");
    out.PutInt(version);
    out.Put(",\"allowMultipleSessions\":");
    out.Put(sessions.AllowMulti() ? "true" : "false");
    out.Put(",\"sessionTimeout\":");
    out.PutInt(sessions.SessionTimeout());
    out.Put(",\"totals\":{\"sessions\":");
    out.PutInt(sessions.Count());
    out.Put(",\"maxConcurrentSessions\":");
    out.PutInt(sessions.MaxSessions());
    out.Put(",\"activeSessions\":");
    out.PutInt(sessions.ActiveSessions());
    out.Put(",\"expiredSessions\":");
    out.PutInt(sessions.ExpiredSessions());
    out.Put(",\"requests\":");
    out.PutInt(sessions.RequestCount());
    out.Put(",\"firstWritten\":");
    out.PutJsonDouble(sessions.FirstWritten());
    out.Put(",\"lastWritten\":");
    out.PutJsonDouble(sessions.LastWritten());
    out.Put("},\"sessions\":[");

    // One session per line; every record's texts come with one read of it.
    std::vector<kxlog::TSessionFormatter> formatters;
    for (std::size_t t = 0; t < kxlog::FormattingThreads(); ++t)
        formatters.push_back([&sessions, texts = TEventTexts()](TOutput& part, std::int32_t first,
                                                               std::int32_t last) mutable {
            for (std::int32_t i = first; i < last; ++i)
                WriteDumpSession(part, sessions, i, texts);
        });
    kxlog::WriteSessionBlocks(out, sessions, std::move(formatters));
    out.Put(sessions.Count() > 0 ? "\n]}\n" : "]}\n");
}

// The export's rows of sessions [first, last); each formatting thread has
// one, with its own caches.
class TExportFormatter {
public:
    void operator()(TOutput& out, std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            WriteSession(out, *mSessions->Session(i));
    }

    explicit TExportFormatter(const TSessions& sessions)
        : mSessions(&sessions), mState(std::make_shared<TState>()) {}

private:
    void WriteSession(TOutput& out, const TSession& session) {
        // The id field once per session.
        TOutput& id = mState->Id;
        id.Clear();
        id.PutCsvUtf8(Utf16ToUtf8(session.Id()));
        id.Put(',');
        TEventTexts& texts = mState->Texts;
        ForEachEvent(session.Events(), [&](std::size_t k, const TSessionEvent& event) {
            const auto row = static_cast<std::int64_t>(k) + 1;
            event.ReadTexts(texts);
            out.Put(id.Text());
            out.PutInt(row);
            out.Put(',');
            out.PutCsvUtf8(mState->Dates.Utf8(event.TimeStamp()));
            out.Put(',');
            out.Put(KindField(event.EventId()));
            out.Put(',');
            out.PutCsvUtf8(texts.PathInfo);
            out.Put(',');
            out.PutCsvUtf8(texts.CookieFields, true);
            out.Put(',');
            out.PutCsvUtf8(texts.ContentFields, true);
            out.Put(',');
            out.PutCsvUtf8(texts.RemoteAddr);
            out.Put("\r\n");
        });
    }

    // The event's kind as a CSV field, made once per kind.
    std::string_view KindField(TSessionEventKind kind) {
        std::string& field = mState->Kinds[kind];
        if (field.empty()) {
            TOutput text;
            text.PutCsvField(EventKindText(kind));
            field = text.Text();
        }
        return field;
    }

    struct TState {
        TDateTimeTextCache Dates;
        TEventTexts Texts;
        TOutput Id;
        std::array<std::string, 256> Kinds;
    };
    const TSessions* mSessions;
    std::shared_ptr<TState> mState; // shared by the copies std::function makes
};

void WriteExport(TOutput& out, const TSessions& sessions) {
    out.Put("Session Id,Row,Date/Time,Event,Path Info,Cookie Fields,Content Fields,Remote Address\r\n");
    std::vector<kxlog::TSessionFormatter> formatters;
    for (std::size_t t = 0; t < kxlog::FormattingThreads(); ++t)
        formatters.push_back(TExportFormatter(sessions));
    kxlog::WriteSessionBlocks(out, sessions, std::move(formatters));
}

} // namespace

int RunKxLog(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
             bool releaseModel) {
    // --keep-going may stand anywhere after the command; the commands read
    // their arguments without it.
    std::vector<const char*> args(argv, argv + argc);
    const bool keepGoing = kxlog::TakeKeepGoing(args);
    argc = static_cast<int>(args.size());
    argv = args.data();
    TidyLogCache();
    if (argc < 2)
        return UsageError(err, "missing command");
    const std::string_view name = argv[1];
    // show --wide: the remote address after the designed columns.
    std::vector<const char*> withoutWide(argv, argv + argc);
    const bool wide = name == "show" && argc > 2 && std::string_view(argv[2]) == "--wide";
    if (wide) {
        withoutWide.erase(withoutWide.begin() + 2);
        argv = withoutWide.data();
        --argc;
    }
    if (name == "--help" || name == "-h") {
        if (argc != 2)
            return UsageError(err, "--help takes no arguments");
        std::fputs(kHelp, out);
        return std::fflush(out) == 0 ? kExitOk : kExitFailure;
    }
    if (name == "--version") {
        if (argc != 2)
            return UsageError(err, "--version takes no arguments");
        std::fputs("kxlog " KX_VERSION "\n", out);
        return std::fflush(out) == 0 ? kExitOk : kExitFailure;
    }
    if (name == "findings")
        return RunKxLogFindings(argc, argv, out, err, releaseModel, keepGoing);
    if (name == "sql")
        return RunKxLogSql(argc, argv, out, err, releaseModel, keepGoing);
    if (name == "export" && IsExportParquetCommand(argc, argv))
        return RunKxLogExportParquet(argc, argv, out, err, releaseModel);
    if (name == "report")
        return RunKxLogReport(argc, argv, out, err, releaseModel);
    if (name == "export" && IsExportSqliteCommand(argc, argv))
        return RunKxLogExportSqlite(argc, argv, out, err, releaseModel, keepGoing);
    const TCommandInfo* command = nullptr;
    for (const TCommandInfo& c : kCommands)
        if (c.Name == name)
            command = &c;
    if (command == nullptr)
        return UsageError(err, "unknown command '" + std::string(name) + "'");
    // One file or more, then the id.
    if (argc - 2 < command->Arguments)
        return UsageError(err, "'" + std::string(name) + "' takes " +
                                   (command->Arguments == 1 ? "a FILE" : "a FILE and an ID"));
    const int files = argc - 2 - (command->Arguments - 1);
    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(std::vector<const char*>(argv + 2, argv + 2 + files), paths, err))
        return kExitUsage;
    std::u16string id;
    if (command->Command == TCommand::Show && !TryAppendUtf8AsUtf16(id, argv[argc - 1]))
        return UsageError(err, "the session id is not valid UTF-8");

    kxlog::TModel model;
    model.Release = releaseModel;
    TSessions& sessions = *model.Sessions;
    const std::optional<TLoadResult> load = kxlog::LoadWithMessages(paths, sessions, err, {}, keepGoing);
    if (!load)
        return kExitFailure;
    const TLoadResult& loaded = *load;

    try {
        TOutput output(out);
        switch (command->Command) {
        case TCommand::Summary:
            PutLines(output, ApplicationSummaryLines(sessions, loaded.Version));
            break;
        case TCommand::Sessions:
            WriteSessions(output, sessions);
            break;
        case TCommand::Show: {
            // An empty id selects nothing, as an empty list entry does.
            const TSession* session = id.empty() ? nullptr : sessions.FindSession(id);
            if (session == nullptr) {
                PutMessage(err, "kxlog: no session with the id \"" + Utf16ToUtf8(id) + "\"");
                return kExitFailure;
            }
            WriteShow(output, sessions, *session, wide);
            break;
        }
        case TCommand::Dump:
            WriteDump(output, sessions, loaded.Version);
            break;
        case TCommand::Export:
            WriteExport(output, sessions);
            break;
        }
        output.Flush();
    } catch (const EOutputError&) {
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
    return kExitOk;
}
