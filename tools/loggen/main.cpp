// kxloggen: writes session log files.
//
//   kxloggen [--format-version N] [--records N] [--sessions N] [--seed N]
//            [--timeout N] [--allow-multi 0|1] [--max-live N]
//            [--split N [--split-by runs|sessions]] --output FILE
//   kxloggen --scenario NAME [OPTIONS] --output FILE
//   kxloggen --samples DIR
//   kxloggen --help | --version
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/LogWriter.h"
#include "tools/loggen/LogSplit.h"
#include "tools/loggen/Samples.h"
#include "tools/loggen/Scenarios.h"

#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef KX_VERSION
// Used when the build defines no version. A replacement must be a string literal too, because
// --version joins it to the program name at compile time.
#define KX_VERSION "0.0.0"
#endif

namespace {

// The defaults quoted here are plain text. Those for --scenario repeat the numbers set in main,
// and the scenario list repeats the table in Scenarios.cpp, so a change there has to be made here
// as well.
constexpr const char kHelp[] =
    "Usage: kxloggen [OPTIONS] --output FILE\n"
    "       kxloggen --samples DIR\n"
    "Writes a realistic Kestrix session log: sessions are created, serve requests,\n"
    "sometimes get a new id and are mostly destroyed. The same options always give\n"
    "the same bytes.\n"
    "\n"
    "Options:\n"
    "  --format-version N  format version written in the header (default 4;\n"
    "                      any number, so that refused files can be made too)\n"
    "  --records N         number of records (default 1000)\n"
    "  --sessions N        about this many sessions (default 200)\n"
    "  --seed N            seed of the random choices (default 1)\n"
    "  --timeout N         session timeout in minutes, version 2 and later (default 20)\n"
    "  --allow-multi 0|1   allow multiple sessions per user, version 2 and later (default 1)\n"
    "  --max-live N        at most N sessions alive at once, the oldest lapsing\n"
    "                      silently (default 1000; 0 for no limit)\n"
    "  --split N           write the log as N files FILE.1 to FILE.N, each with the\n"
    "                      header, that kxlog reads as one log (at most 255)\n"
    "  --split-by runs|sessions\n"
    "                      runs: consecutive runs of records, as rotation cuts a\n"
    "                      log (default); sessions: each session's records in one\n"
    "                      file, as the servers behind a sticky balancer write them\n"
    "  -o, --output FILE   the file to write (required)\n"
    "  --scenario NAME     plant an abuse in the ordinary traffic (then --records\n"
    "                      defaults to 6000, --sessions to 1200, --max-live to\n"
    "                      100) and say what was planted; kxlog findings raises it:\n"
    "                        hijack    a session used by its owner and an attacker\n"
    "                                  in turns (several-networks)\n"
    "                        fixation  an attacker's id handed to a victim in a link\n"
    "                                  (id-in-parameter)\n"
    "                        replay    a session used after its logout (after-destroy)\n"
    "                        stuffing  40 logins from one address in a minute\n"
    "                                  (login-burst)\n"
    "                        scraper   300 requests of one client (automation)\n"
    "                        surge     400 sessions created in a minute (site-burst)\n"
    "  --samples DIR       write the fixed sample files into the folder DIR instead\n"
    "  --help              this text\n"
    "  --version           the program's version\n";

// Exit status 2 marks a wrong command line; main returns 1 for an exception raised while
// generating or writing.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "kxloggen: %s\nTry 'kxloggen --help' for more information.\n", what.c_str());
    return 2;
}

// Accepts text only if the whole of it is a number that fits T. "12x" stops before the end, an
// empty text has no digits and a value out of range sets ec, so each gives nullopt.
// std::from_chars ignores the locale and takes neither leading spaces nor a plus sign, and no
// minus sign for an unsigned T.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An argument is read as UTF-8 first and in the ANSI encoding only if that fails. The fallback
// assigns rather than appends, so nothing is left in path from the failed attempt.
std::u16string PathArg(const char* arg) {
    std::u16string path;
    if (!TryAppendUtf8AsUtf16(path, arg))
        path = AnsiToUtf16(arg);
    return path;
}

// Each piece is at most 1 << 30 bytes, which fits the 32-bit count of WriteBuffer: 2.5 GiB go out
// as 1, 1 and 0.5 GiB. With no bytes the loop is skipped, and the file is still created.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    TFileStream file(PathArg(path.c_str()), TFileMode::fmCreate);
    // In pieces: a write takes at most 2 GB.
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 30)
        file.WriteBuffer(bytes.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - at, 1 << 30)));
    file.Flush();
}

// Adds the slash only where it is missing, so "samples" and "samples/" name the same files. An
// empty folder name stays empty, which makes the paths relative to the current directory.
int WriteSamples(const char* folder) {
    std::string dir(folder);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    for (const TSampleFile& sample : BuildSampleFiles()) {
        TFileStream file(PathArg((dir + sample.FileName).c_str()), TFileMode::fmCreate);
        file.WriteBuffer(sample.Bytes.data(), static_cast<std::int32_t>(sample.Bytes.size()));
        file.Flush();
        std::printf("%s%s (%zu bytes)\n", dir.c_str(), sample.FileName.c_str(), sample.Bytes.size());
    }
    return 0;
}

} // namespace

// Reads all options first, then checks which of them exclude each other, and only then runs one of
// four modes: samples, scenario, split log or single log. Wrong usage therefore ends the program
// before a file is created. When an option is repeated, the last value counts.
int main(int argc, char** argv) {
    TGenerateOptions options;
    const char* output = nullptr;
    const char* samples = nullptr;
    // 0 stands for no splitting; --split itself accepts only 1 to 255, so the two cannot be
    // confused.
    int split = 0;
    TLogSplit splitBy = TLogSplit::Runs;
    const char* scenario = nullptr;
    // A scenario has defaults of its own. These flags tell an omitted option from one given with
    // the value of the usual default, so that --records 1000 is kept with --scenario.
    bool recordsGiven = false, sessionsGiven = false, maxLiveGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("kxloggen " KX_VERSION);
            return 0;
        }
        // Every option past this point takes a value, so one that comes last is an error whether
        // its name is known or not. The next argument is taken as the value even if it starts with
        // a dash.
        if (i + 1 >= argc)
            return UsageError("unknown option or missing value: " + std::string(arg));
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--format-version") {
            const auto v = ParseNumber<std::int32_t>(value);
            ok = v.has_value();
            // The fallback value for unreadable text, here and in the options below, is never
            // used: ok is false then, and the check after the chain ends the program.
            options.Version = v.value_or(0);
        } else if (arg == "--records") {
            const auto v = ParseNumber<std::int64_t>(value);
            ok = v.has_value() && *v >= 0;
            options.Records = v.value_or(0);
            recordsGiven = true;
        } else if (arg == "--sessions") {
            const auto v = ParseNumber<std::int64_t>(value);
            ok = v.has_value() && *v >= 1;
            options.Sessions = v.value_or(1);
            sessionsGiven = true;
        } else if (arg == "--seed") {
            // Parsed as unsigned, so the whole 64-bit range is open to seeds and a negative one is
            // refused.
            const auto v = ParseNumber<std::uint64_t>(value);
            ok = v.has_value();
            options.Seed = v.value_or(0);
        } else if (arg == "--timeout") {
            const auto v = ParseNumber<std::int32_t>(value);
            ok = v.has_value();
            options.SessionTimeout = v.value_or(0);
        } else if (arg == "--allow-multi") {
            const std::string_view v = value;
            ok = v == "0" || v == "1";
            options.AllowMulti = v == "1";
        } else if (arg == "--max-live") {
            const auto v = ParseNumber<std::int64_t>(value);
            ok = v.has_value() && *v >= 0;
            options.MaxLive = v.value_or(0);
            maxLiveGiven = true;
        } else if (arg == "--split") {
            const auto v = ParseNumber<int>(value);
            ok = v.has_value() && *v >= 1 && *v <= 255;
            split = v.value_or(0);
        } else if (arg == "--split-by") {
            const std::string_view v = value;
            ok = v == "runs" || v == "sessions";
            splitBy = v == "sessions" ? TLogSplit::BySession : TLogSplit::Runs;
        } else if (arg == "--output" || arg == "-o") {
            output = value;
        } else if (arg == "--samples") {
            samples = value;
        } else if (arg == "--scenario") {
            scenario = value;
            // Unknown names are refused here, so BuildScenario later gets only names from the
            // table and its Rule is filled in.
            ok = !ScenarioDescription(value).empty();
        } else {
            return UsageError("unknown option: " + std::string(arg));
        }
        if (!ok)
            return UsageError("invalid value for " + std::string(arg) + ": " + value);
    }
    if (samples != nullptr && output != nullptr)
        return UsageError("--samples and --output exclude each other");
    if (samples != nullptr && scenario != nullptr)
        return UsageError("--samples and --scenario exclude each other");
    if (split > 0 && scenario != nullptr)
        return UsageError("--split and --scenario exclude each other");
    try {
        // Comes before the check for --output, because the samples bring their own file names and
        // need only a folder.
        if (samples != nullptr)
            return WriteSamples(samples);
        if (output == nullptr)
            return UsageError("missing --output FILE");
        if (scenario != nullptr) {
            // Long enough for the minute-by-minute rules, with sessions
            // used often enough that none outlives the timeout.
            if (!recordsGiven)
                options.Records = 6000;
            if (!sessionsGiven)
                options.Sessions = 1200;
            if (!maxLiveGiven)
                options.MaxLive = 100;
            // The scenario is built in full before the output file is created, so an exception
            // during generation leaves no half-written file behind.
            const TScenario planted = BuildScenario(scenario, options);
            TFileStream file(PathArg(output), TFileMode::fmCreate);
            WriteScenario(file, planted, options);
            file.Flush();
            std::printf("%s: %s: %s; kxlog findings raises %s on %s\n", output, scenario,
                        ScenarioDescription(scenario).c_str(), planted.Rule.c_str(), planted.Subject.c_str());
            return 0;
        }
        // The split needs the bytes of the finished log, so the log is generated in memory first.
        // Memory therefore has to hold the whole log and, for a while, the copies in its parts
        // too.
        if (split > 0) {
            TMemoryStream whole;
            GenerateLog(whole, options);
            const std::vector<std::vector<unsigned char>> files = SplitLog(whole.Bytes(), splitBy, split);
            // File names count from 1: with --output web.log and --split 3 the parts are
            // web.log.1, web.log.2 and web.log.3. A part without records is still written, with
            // just the header.
            for (std::size_t i = 0; i < files.size(); ++i)
                WriteFile(std::string(output) + "." + std::to_string(i + 1), files[i]);
            return 0;
        }
        // Without --split or --scenario, the records go straight to the file stream, with no copy
        // of the whole log held here.
        TFileStream file(PathArg(output), TFileMode::fmCreate);
        GenerateLog(file, options);
        file.Flush();
    } catch (const Exception& e) {
        std::fprintf(stderr, "kxloggen: %s\n", e.what());
        return 1;
    }
    return 0;
}
