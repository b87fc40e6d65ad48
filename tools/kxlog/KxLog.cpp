/*
 * Carries one kxlog command from its argument vector to an exit code. RunKxLog takes out
 * --keep-going, answers help and version requests, and hands findings, sql, report and the Parquet
 * and SQLite exports to their own functions. For the other commands it checks the arguments, loads
 * the files into one registry and writes the result through a TOutput. The summary, session list
 * and show text are put straight into that output, while dump and CSV export give
 * WriteSessionBlocks one formatter per formatting thread, each with its own scratch texts. Output
 * errors travel as exceptions and become an exit code at the end of RunKxLog.
 */
#include "tools/kxlog/KxLog.h"

#include "platform/DateTime.h"
#include "platform/LocaleText.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "query/LogTables.h"
#include "session_log/Loader.h"
#include "session_log/SessionView.h"
#include "tools/kxlog/CommandHelp.h"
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
// Used when the build defines no KX_VERSION. A definition must be a string literal, because
// --version joins it to the literals beside it.
#define KX_VERSION "0.0.0"
#endif

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

enum class TCommand { Summary, Sessions, Show, Dump, Export };

struct TCommandInfo {
    std::string_view Name;
    TCommand Command;
    // The least number taken: FILE may be repeated, so for show the 2 means one or more files and
    // then the id.
    int Arguments; // after the command name
};

// Searched only after RunKxLog has compared the names it hands on, so export is looked up here
// just when neither the Parquet nor the SQLite check has claimed it.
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
    // Both widths take their titles from the wide headers, so the narrow grid's columns must
    // remain the first kGridColumnCount of the wide ones.
    const int columns = wide ? kWideGridColumnCount : kGridColumnCount;
    const auto& headers = WideGridHeaders();
    for (int c = 0; c < columns; ++c) {
        if (c > 0)
            out.Put('\t');
        out.PutText(headers[static_cast<std::size_t>(c)]);
    }
    out.Put('\n');
    // Raised before use, so the first event is row 1, the same numbering as the CSV export's Row
    // column.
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
    // With 4, the first loop asks for events 0 to 3, and writing event k then asks for event k +
    // 4, so each event is prefetched once. In a list of 10, event 5 asks for event 9 and the later
    // ones ask for nothing.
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
    // Session i must hold at least one event, since its first event supplies the address and
    // browser.
    const TSession& s = *sessions.Session(i);
    // The separator follows from the index in the registry, not from the place in a block, so
    // blocks formatted apart join into one valid array: session 0 gets a line break alone, each
    // later one a comma before it.
    out.Put(i == 0 ? "\n{\"id\":" : ",\n{\"id\":");
    out.PutJsonString(s.IdText());
    out.Put(",\"createdAt\":");
    // A stamp that is NaN or infinite comes out as a quoted string, so a reader of the dump must
    // expect either a number or a string here.
    out.PutJsonDouble(s.CreatedAt());
    out.Put(",\"destroyedAt\":");
    out.PutJsonDouble(s.DestroyedAt());
    out.Put(",\"newId\":");
    out.PutJsonString(s.NewId());
    // The session's address and browser are those of its first event.
    s.Events().front().ReadTexts(texts);
    // These three are written before the events, because the loop below refills texts with each
    // event's own fields.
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
    // Each formatter owns its texts, which its calls overwrite, hence the mutable lambda. The
    // registry is shared by reference and is only read while the blocks are formatted.
    for (std::size_t t = 0; t < kxlog::FormattingThreads(); ++t)
        formatters.push_back([&sessions, texts = TEventTexts()](TOutput& part, std::int32_t first,
                                                               std::int32_t last) mutable {
            for (std::int32_t i = first; i < last; ++i)
                WriteDumpSession(part, sessions, i, texts);
        });
    kxlog::WriteSessionBlocks(out, sessions, std::move(formatters));
    // With sessions the closing bracket starts a line of its own; without them the array closes at
    // once as [] on the header's line.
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

    // Keeps a pointer to the registry, which therefore has to outlive the formatter and its
    // copies.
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
            // 'YYYY-MM-DD HH:MM:SS.sss' as the SQL tables have it; empty
            // for a stamp that is no date-time.
            char time[kQueryTimeLength];
            // The view is given its length, so no terminating zero is needed in the buffer.
            if (FormatQueryTime(event.TimeStamp(), time))
                out.Put(std::string_view(time, kQueryTimeLength));
            out.Put(',');
            out.Put(KindField(event.EventId()));
            out.Put(',');
            out.PutCsvUtf8(texts.PathInfo);
            out.Put(',');
            // The true turns each CR LF into a semicolon and a space: a=1 CR LF b=2 becomes a=1;
            // b=2, which needs no quotes and keeps the event on one line.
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
        // The kind is the index itself, so its values must stay within 0 to 255.
        std::string& field = mState->Kinds[kind];
        // An empty string marks a kind not formatted yet. A kind whose text is empty would be
        // formatted again at each event, with the same result.
        if (field.empty()) {
            TOutput text;
            text.PutCsvField(EventKindText(kind));
            field = text.Text();
        }
        // The view points into the cached string, which is not changed once filled, so it holds as
        // long as the state does.
        return field;
    }

    // Scratch storage and caches kept between calls. Copies of one formatter work on the same
    // state, so two of them must not run at the same time.
    struct TState {
        TEventTexts Texts;
        TOutput Id;
        std::array<std::string, 256> Kinds;
    };
    const TSessions* mSessions;
    std::shared_ptr<TState> mState; // shared by the copies std::function makes
};

void WriteExport(TOutput& out, const TSessions& sessions) {
    // The names stand in the order in which WriteSession puts the fields; a column added or moved
    // in one has to be changed in the other.
    out.Put("Session Id,Row,Date/Time,Event,Path Info,Cookie Fields,Content Fields,Remote Address\r\n");
    std::vector<kxlog::TSessionFormatter> formatters;
    // Each formatter is constructed anew instead of copied from a first one, since copies would
    // share one TState between threads.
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
    // From here argv points into args, so args must neither change nor go out of scope while argv
    // is in use.
    argv = args.data();
    TidyLogCache();
    if (argc < 2)
        return UsageError(err, "missing command");
    const std::string_view name = argv[1];
    // show --wide: the remote address after the designed columns.
    std::vector<const char*> withoutWide(argv, argv + argc);
    // --wide counts only directly after show, once --keep-going is gone: show --wide a.log 7
    // becomes show a.log 7. In another place it is left among the arguments.
    const bool wide = name == "show" && argc > 2 && std::string_view(argv[2]) == "--wide";
    if (wide) {
        withoutWide.erase(withoutWide.begin() + 2);
        // withoutWide is declared outside this block because argv may point into it until the
        // function returns.
        argv = withoutWide.data();
        --argc;
    }
    if (name == "--help" || name == "-h") {
        if (argc != 2)
            return UsageError(err, "--help takes no arguments");
        std::fputs(kxlog::OverviewHelp().c_str(), out);
        // The flush brings out a failed write, such as one to a full disk, that fputs may have
        // left in the stream's buffer.
        return std::fflush(out) == 0 ? kExitOk : kExitFailure;
    }
    // COMMAND --help, wherever among its arguments: its usage.
    if (const kxlog::TCommandUsage* usage = kxlog::FindCommandUsage(name);
        usage != nullptr && kxlog::AsksForHelp(argc, argv)) {
        std::fputs(kxlog::CommandHelp(*usage).c_str(), out);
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
    // Export is one name for three formats. Its arguments decide here and below whether it is
    // handed on; if neither check matches, it goes through the table to the CSV writer.
    if (name == "export" && IsExportParquetCommand(argc, argv))
        return RunKxLogExportParquet(argc, argv, out, err, releaseModel, keepGoing);
    if (name == "report")
        return RunKxLogReport(argc, argv, out, err, releaseModel, keepGoing);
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
    // Takes off the program and command names and, for show, the id. show a.log b.log 7 has argc 5
    // and gives 5 - 2 - 1 = 2 files; dump a.log has argc 3 and gives 1.
    const int files = argc - 2 - (command->Arguments - 1);
    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(std::vector<const char*>(argv + 2, argv + 2 + files), paths, err))
        return kExitUsage;
    std::u16string id;
    // The id is converted before the load, so a malformed one ends as a usage error without a file
    // being read.
    if (command->Command == TCommand::Show && !TryAppendUtf8AsUtf16(id, argv[argc - 1]))
        return UsageError(err, "the session id is not valid UTF-8");

    kxlog::TModel model;
    // Set before the load, so that the failure returns below follow the caller's choice as well.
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
                // Nothing has been put into the output by now, so an unknown id leaves out empty.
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
        // Must be called before success is returned: the destructor would write the remaining
        // bytes too, but it swallows a failure, and a full disk would end in kExitOk.
        output.Flush();
    } catch (const EOutputError&) {
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        // Formatting can enlarge buffers in memory, so running out of it ends as a command failure
        // instead of leaving RunKxLog as an exception.
        return CommandFailed(err);
    }
    return kExitOk;
}
