/*
 * Runs the findings command: reads the options, loads the log files, has the rules searched and
 * writes what is left as lines, CSV or JSON. The order matters: options and configuration are
 * settled before the load, so a mistake in them costs no loading time, and suppressed subjects and
 * low severities are removed before writing, because both the output and the exit status go by the
 * remaining findings. The three writers take the same list and differ only in form. Errors are
 * told on the error stream and become the exit status.
 */
#include "tools/kxlog/FindingsCommand.h"

#include "findings/Findings.h"
#include "findings/RuleSql.h"
#include "platform/TextConv.h"
#include "platform/TimeText.h"
#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/Output.h"
#include "tools/kxlog/ViewerSuppressions.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

enum class TFormat { Lines, Csv, Json };

// The time text of a stamp, or nothing where it is no date.
std::string Time(TDateTime stamp) {
    // An empty text keeps the column in its place in the lines and the CSV; JSON writes null
    // instead.
    return QueryTimeText(stamp).value_or("");
}

void PutJsonTime(TOutput& out, TDateTime stamp) {
    const std::optional<std::string> time = QueryTimeText(stamp);
    if (time)
        out.PutJsonUtf8(*time);
    else
        out.Put("null");
}

// "id@record id@record ...": the sample sessions and the file positions.
std::string SessionList(const TFinding& f) {
    // Two sessions give "a@3 b@17": the separator goes before each item but the first, so none is
    // left at the end.
    std::string list;
    for (const TFindingSession& s : f.Sessions)
        list += (list.empty() ? "" : " ") + s.Id + "@" + std::to_string(s.Seq);
    return list;
}

// One line per finding: TAB-separated severity, rule, subject, count, first
// and last time, title, evidence and sample sessions.
void WriteLines(TOutput& out, const std::vector<TFinding>& findings) {
    for (const TFinding& f : findings) {
        // The order of this array is the order of the columns, which scripts rely on, as this form
        // has no header row.
        const std::string fields[] = {SeverityText(f.Severity), RuleInfo(f.Rule).Id, f.Subject,
                                      std::to_string(f.Count), Time(f.First), Time(f.Last),
                                      RuleInfo(f.Rule).Title, f.Evidence, SessionList(f)};
        bool first = true;
        for (const std::string& field : fields) {
            if (!first)
                out.Put('\t');
            first = false;
            // A tab or a line break of a session id or address stays on its
            // line: written as a space, the runs between them as they are.
            std::size_t run = 0;
            // Copies the stretches between the replaced characters whole. For "a", a tab and "b"
            // it puts "a" and a space at i = 1 and sets run to 2; the "b" follows after the loop.
            // A CR and LF pair becomes two spaces.
            for (std::size_t i = 0; i < field.size(); ++i) {
                const char c = field[i];
                if (c == '\t' || c == '\n' || c == '\r') {
                    out.Put(std::string_view(field).substr(run, i - run));
                    out.Put(' ');
                    run = i + 1;
                }
            }
            // The rest after the last replaced character, or the whole field if there was none.
            // When the field ends with one, run equals the size and substr gives an empty view.
            out.Put(std::string_view(field).substr(run));
        }
        out.Put('\n');
    }
}

void WriteCsv(TOutput& out, const std::vector<TFinding>& findings) {
    // The names must stay in step with the order of the puts below, which nothing checks. Lines
    // end in CR LF, as RFC 4180 has it.
    out.Put("rule,rev,severity,title,subject,count,first,last,evidence,sessions\r\n");
    for (const TFinding& f : findings) {
        // Texts go through PutCsvUtf8, which is for fields that may need quoting; numbers,
        // severity and times are put as they are.
        out.PutCsvUtf8(RuleInfo(f.Rule).Id);
        out.Put(',');
        out.PutInt(RuleInfo(f.Rule).Rev);
        out.Put(',');
        out.Put(SeverityText(f.Severity));
        out.Put(',');
        out.PutCsvUtf8(RuleInfo(f.Rule).Title);
        out.Put(',');
        out.PutCsvUtf8(f.Subject);
        out.Put(',');
        out.PutInt(f.Count);
        out.Put(',');
        out.Put(Time(f.First));
        out.Put(',');
        out.Put(Time(f.Last));
        out.Put(',');
        out.PutCsvUtf8(f.Evidence);
        out.Put(',');
        out.PutCsvUtf8(SessionList(f));
        out.Put("\r\n");
    }
}

// files holds the names as given on the command line. config must be the one the findings were
// found with, since the SQL of each rule is built from it.
void WriteJson(TOutput& out, const std::vector<TFinding>& findings, const std::vector<std::string>& files,
               const TSessions& sessions, const TFindingConfig& config) {
    out.Put("{\"files\":[");
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            out.Put(',');
        out.PutJsonUtf8(files[i]);
    }
    out.Put("],\"timeout_min\":");
    out.PutInt(sessions.SessionTimeout());
    out.Put(",\"findings\":[");
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const TFinding& f = findings[i];
        // The separator comes before each object, so there is no comma after the last, and each
        // finding starts on a line of its own.
        out.Put(i == 0 ? "\n{\"rule\":" : ",\n{\"rule\":");
        out.PutJsonUtf8(RuleInfo(f.Rule).Id);
        out.Put(",\"rev\":");
        out.PutInt(RuleInfo(f.Rule).Rev);
        out.Put(",\"severity\":");
        out.PutJsonUtf8(SeverityText(f.Severity));
        out.Put(",\"title\":");
        out.PutJsonUtf8(RuleInfo(f.Rule).Title);
        out.Put(",\"subject\":");
        out.PutJsonUtf8(f.Subject);
        out.Put(",\"count\":");
        out.PutInt(f.Count);
        out.Put(",\"first\":");
        PutJsonTime(out, f.First);
        out.Put(",\"last\":");
        PutJsonTime(out, f.Last);
        out.Put(",\"evidence\":");
        out.PutJsonUtf8(f.Evidence);
        // Written beside the list because the list holds only sample sessions, so its length does
        // not tell the number concerned.
        out.Put(",\"session_count\":");
        out.PutInt(f.SessionCount);
        out.Put(",\"sessions\":[");
        for (std::size_t s = 0; s < f.Sessions.size(); ++s) {
            if (s > 0)
                out.Put(',');
            out.PutJsonUtf8(f.Sessions[s].Id);
        }
        // Runs parallel to sessions: the n-th position belongs to the n-th id, so both loops must
        // walk the same list in the same order.
        out.Put("],\"positions\":[");
        for (std::size_t s = 0; s < f.Sessions.size(); ++s) {
            if (s > 0)
                out.Put(',');
            out.PutInt(f.Sessions[s].Seq);
        }
        out.Put("],\"sql\":");
        // Takes the configuration and the session timeout, so that the query shown carries the
        // settings of this run.
        out.PutJsonUtf8(RuleSql(f.Rule, config, sessions.SessionTimeout()));
        out.Put('}');
    }
    // With no findings the array closes at once as [], otherwise the bracket stands on its own
    // line after the last object.
    out.Put(findings.empty() ? "]}\n" : "\n]}\n");
}

} // namespace

// Returns kExitUsage for wrong arguments, kExitFailure when the configuration, the load or the
// output fails, kExitFound when findings remain and kExitOk when none do.
int RunKxLogFindings(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel,
                     bool keepGoing) {
    TFormat format = TFormat::Lines;
    bool formatGiven = false;
    TSeverity minimum = TSeverity::Low;
    std::vector<TRule> rules;
    const char* configFile = nullptr;
    bool useViewerSuppressions = true;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Options end at the first file: after it even "--csv" is taken as a file name. A lone "-"
        // is one character long and so counts as a file, which is how standard input is given.
        const bool isOption = files.empty() && a.size() > 1 && a[0] == '-';
        if (!isOption) {
            files.emplace_back(a);
            continue;
        }
        if (a == "--csv" || a == "--json") {
            // The same format given twice is refused as well, since only the fact that one was
            // given is kept.
            if (formatGiven)
                return UsageError(err, "'findings' takes one of --csv and --json");
            format = a == "--csv" ? TFormat::Csv : TFormat::Json;
            formatGiven = true;
            continue;
        }
        if (a == "--ignore-suppressed") {
            useViewerSuppressions = false;
            continue;
        }
        // Checked before the value is fetched, so an unknown option at the end is called unknown
        // and not short of a value.
        if (a != "--min-severity" && a != "--rule" && a != "--config")
            return UsageError(err, "'findings' has no option '" + std::string(a) + "'");
        if (i + 1 >= argc)
            return UsageError(err, std::string(a) + " needs a value");
        // The next argument is the value whatever it looks like: "--rule --csv" looks for a rule
        // named "--csv" and fails.
        const std::string_view value = argv[++i];
        if (a == "--min-severity") {
            const std::optional<TSeverity> s = ParseSeverity(value);
            if (!s)
                return UsageError(err, "--min-severity takes info, low, medium or high, not '" + std::string(value) +
                                           "'");
            // A repeated --min-severity replaces the one before, while --rule adds to the list and
            // --config is refused a second time.
            minimum = *s;
        } else if (a == "--rule") {
            const std::optional<TRule> rule = RuleById(value);
            if (!rule)
                return UsageError(err, "no rule '" + std::string(value) + "'; the rules are listed in 'kxlog --help'");
            rules.push_back(*rule);
        } else {
            if (configFile != nullptr)
                return UsageError(err, "'findings' takes --config once");
            // i was moved on above, so this is the value and not the option; the pointer stays
            // good as long as argv does.
            configFile = argv[i];
        }
    }
    if (files.empty())
        return UsageError(err, "'findings' takes a FILE (or the FILEs of a set)");

    TFindingConfig config;
    if (configFile != nullptr) {
        try {
            config = LoadFindingConfig(configFile);
        } catch (const EFindingConfigError& e) {
            PutMessage(err, std::string("kxlog: ") + e.what());
            return kExitFailure;
        }
    }
    // The subjects suppressed in the viewer, and those of the configuration
    // file, compared ignoring ASCII case.
    kxlog::TSuppressions suppressed;
    if (useViewerSuppressions) {
        const std::string settings = kxlog::ViewerSettingsPath();
        // Unreadable viewer settings are only a warning: the run goes on with the subjects of the
        // configuration file alone.
        if (std::optional<kxlog::TSuppressions> read = kxlog::ReadViewerSuppressions(settings))
            suppressed = std::move(*read);
        else
            PutMessage(err, "kxlog: " + settings + ": cannot be read; the viewer's suppressed findings are shown");
    }
    // Both sources are joined in one list and the configuration's own is emptied, so that
    // RemoveSuppressed is the one place where subjects are left out.
    suppressed.insert(suppressed.end(), config.Suppressed.begin(), config.Suppressed.end());
    config.Suppressed.clear();
    // --rule is carried out by turning off every rule not named. The list is added to, so a rule
    // the configuration turned off stays in it even when --rule names it.
    if (!rules.empty())
        for (const TRule rule : AllRules())
            if (std::find(rules.begin(), rules.end(), rule) == rules.end())
                config.Disabled.push_back(rule);

    std::vector<const char*> fileArgs;
    // These pointers lead into the strings of files, which must not be changed while fileArgs is
    // in use.
    for (const std::string& file : files)
        fileArgs.push_back(file.c_str());
    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(fileArgs, paths, err))
        return kExitUsage;
    kxlog::TModel model;
    // Set before the load, so that each way out from here on follows the caller's wish to free the
    // registry or leave it to the process's end.
    model.Release = releaseModel;
    // No rule reads the count of expired sessions.
    TLoadOptions load;
    load.CountExpired = false;
    if (!kxlog::LoadWithMessages(paths, *model.Sessions, err, load, keepGoing))
        return kExitFailure;

    try {
        std::vector<TFinding> findings = FindFindings(*model.Sessions, config);
        kxlog::RemoveSuppressed(findings, suppressed);
        // Relies on the severities being declared from the least to the most serious. With the
        // default Low, only findings below it go, and one equal to the minimum stays.
        std::erase_if(findings, [minimum](const TFinding& f) { return f.Severity < minimum; });
        TOutput output(out);
        switch (format) {
        case TFormat::Lines:
            WriteLines(output, findings);
            break;
        case TFormat::Csv:
            WriteCsv(output, findings);
            break;
        case TFormat::Json:
            WriteJson(output, findings, files, *model.Sessions, config);
            break;
        }
        // Flushed inside the try and before the status is chosen, so that an output error raised
        // here ends in kExitFailure and not in a result that looks complete.
        output.Flush();
        // Judged after the filters: a log whose findings are all suppressed or below the minimum
        // gives kExitOk.
        return findings.empty() ? kExitOk : kExitFound;
    } catch (const Exception&) {
        // The handlers name the types that CommandFailed has a message for; it raises the
        // exception again to tell them apart. Other exceptions pass on to the caller.
        return CommandFailed(err);
    } catch (const EOutputError&) {
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
}
