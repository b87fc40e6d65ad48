/*
 * Builds the report page in memory from a loaded log and puts it in place through a part file.
 * RunKxLogReport parses the options, checks the configuration, the condition and the output path,
 * creates the part file, and only then loads the log. ComputeReport and ReportHtml make the page,
 * which TPartFile::Commit writes and renames. Until that rename has succeeded, leaving the
 * function removes the part through the destructor of TPartFile.
 */
#include "tools/kxlog/ReportCommand.h"

#include "findings/FindingRules.h"
#include "platform/Exceptions.h"
#include "query/LogQuery.h"
#include "report/ReportData.h"
#include "report/ReportHtml.h"
#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/PartFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifndef KX_VERSION
#define KX_VERSION "0.0.0"
#endif

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

int Failed(std::FILE* err, const std::string& message) {
    PutMessage(err, "kxlog: " + message);
    return kExitFailure;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The local time now, as the tables write times (to the second).
std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = {};
    // strftime returns 0 when the text does not fit; that or a failed conversion gives an empty
    // string. The format makes 19 characters, well within the 32.
    if (::localtime_r(&now, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return {};
    return text;
}

// The part file the page is written into: created new, removed unless
// Commit moved it into place, also when a signal ends the process.
class TPartFile {
public:
    // For the target out.html and process 4711 the part is out.html.part-4711. It lies in the
    // target's own folder, so that the rename in Commit stays within one file system.
    explicit TPartFile(std::string target)
        : FTarget(std::move(target)), FPath(FTarget + ".part-" + std::to_string(::getpid())), FGuard(FPath) {}
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;
    ~TPartFile() {
        if (FFile != nullptr)
            std::fclose(FFile);
        // FCreated is false when Create could not make the file, so this destructor leaves a file
        // that already had the name alone. It is false again once Commit has moved the part away.
        if (FCreated)
            ::unlink(FPath.c_str());
    }

    // Creates the part file; an error's text when it cannot.
    std::string Create() {
        // O_EXCL makes the open fail when the name is taken, even by a symbolic link, so nothing
        // that exists is overwritten.
        const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return "cannot write " + Quoted(FTarget) + ": " + std::strerror(errno);
        // Set before fdopen, so that the destructor removes the file when that call fails.
        FCreated = true;
        FFile = ::fdopen(fd, "wb");
        if (FFile == nullptr) {
            ::close(fd);
            return "cannot write " + Quoted(FTarget) + ": " + std::strerror(errno);
        }
        return {};
    }

    // Writes text, closes the file and moves it to the target; an error's
    // text when one of them failed.
    std::string Commit(std::string_view text) {
        // Needs a successful Create, which sets FFile. The order matters: fflush hands the
        // stream's buffer to the system and fsync has it stored, so the rename below does not
        // replace an old report before the new page is written out.
        const bool written = std::fwrite(text.data(), 1, text.size(), FFile) == text.size() &&
                             std::fflush(FFile) == 0 && ::fsync(::fileno(FFile)) == 0;
        // fclose may change errno, so the reason of a failed write is kept here. When only the
        // close failed, errno itself holds the reason.
        const int writeError = errno;
        const bool closed = std::fclose(FFile) == 0;
        // Cleared even when the close failed: a stream may not be used after fclose, and the
        // destructor would close it a second time.
        FFile = nullptr;
        if (!written || !closed)
            return "cannot write " + Quoted(FTarget) + ": " + std::strerror(written ? errno : writeError);
        if (::rename(FPath.c_str(), FTarget.c_str()) != 0)
            return "cannot move the report into place at " + Quoted(FTarget) + ": " + std::strerror(errno);
        FCreated = false;
        return {};
    }

private:
    std::string FTarget;
    std::string FPath;
    // Built from FPath, so it must stay declared after it.
    kxlog::TPartOnSignal FGuard;
    std::FILE* FFile = nullptr;
    bool FCreated = false;
};

// Why the output path cannot take the report (empty: it can): something
// other than a regular file is there, or one of the log's files.
std::string RefusedOutput(const std::string& output, const std::vector<const char*>& files) {
    struct stat target {};
    // lstat looks at a symbolic link itself, so a link is refused even when it points to a regular
    // file. When the path cannot be examined, mostly because nothing is there, the answer is left
    // to Create.
    if (::lstat(output.c_str(), &target) != 0)
        return {};
    if (!S_ISREG(target.st_mode))
        return Quoted(output) + " is not a regular file; the report replaces only a regular file";
    for (const char* file : files) {
        struct stat input {};
        // Device and inode identify the file, so another spelling of the path, a hard link or a
        // symbolic link among the inputs is found too. An input that stat cannot reach is passed
        // over here.
        if (::stat(file, &input) == 0 && input.st_dev == target.st_dev && input.st_ino == target.st_ino)
            return Quoted(output) + " is one of the log's files; the report would replace it";
    }
    return {};
}

std::string TimeHint(std::string_view option, std::string_view value) {
    return std::string(option) + " takes a time as the tables write it, such as '2024-03-05 14:05' or "
                                 "'2024-03-05 14:05:00.000', not '" +
           std::string(value) + "'";
}

} // namespace

int RunKxLogReport(int argc, const char* const* argv, std::FILE*, std::FILE* err, bool releaseModel,
                   bool keepGoing) {
    const char* where = nullptr;
    const char* output = nullptr;
    const char* configFile = nullptr;
    TReportScope scope;
    std::vector<const char*> files;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.size() < 2 || a[0] != '-') {
            files.push_back(argv[i]);
            continue;
        }
        if (a != "--where" && a != "--from" && a != "--to" && a != "-o" && a != "--output" && a != "--config")
            return UsageError(err, "'report' has no option '" + std::string(a) + "'");
        if (i + 1 >= argc)
            return UsageError(err, std::string(a) + " needs a value");
        const char* value = argv[++i];
        // once points to the variable of an option that may be given a single time. It is null for
        // --from and --to, where a later value replaces the earlier one.
        const char** once = a == "--where"                  ? &where
                            : a == "--config"               ? &configFile
                            : a == "-o" || a == "--output" ? &output
                                                            : nullptr;
        if (once != nullptr) {
            if (*once != nullptr)
                return UsageError(err, "'report' takes " + std::string(a) + " once");
            *once = value;
            continue;
        }
        const std::optional<std::int64_t> ms = ParseTableTime(value);
        if (!ms)
            return UsageError(err, TimeHint(a, value));
        (a == "--from" ? scope.FromMs : scope.ToMs) = *ms;
    }
    if (output == nullptr)
        return UsageError(err, "'report' takes -o OUT.html, the file to write");
    if (*output == '\0')
        return UsageError(err, "the report's file name is empty");
    if (files.empty())
        return UsageError(err, "'report' takes a FILE (or the FILEs of a set)");
    // Compared only when both ends were given (kNoStamp: not given). Equal times are refused too.
    if (scope.FromMs != kNoStamp && scope.ToMs != kNoStamp && scope.FromMs >= scope.ToMs)
        return UsageError(err, "--from must come before --to");
    if (where != nullptr) {
        scope.Where = where;
        if (scope.Where.find_first_not_of(" \t\r\n") == std::string::npos)
            return UsageError(err, "--where takes a condition, such as \"state = 'expired'\"");
    }
    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(files, paths, err))
        return kExitUsage;

    // Whatever can be refused is refused before the log is read.
    TReportRequest request;
    if (configFile != nullptr) {
        try {
            request.Config = LoadFindingConfig(configFile);
        } catch (const EFindingConfigError& e) {
            return Failed(err, e.what());
        }
    }
    if (!scope.Where.empty()) {
        try {
            CheckSessionsCondition(scope.Where);
        } catch (const EQueryError& e) {
            return Failed(err, std::string("the --where condition: ") + e.what());
        } catch (const std::bad_alloc&) {
            return CommandFailed(err);
        }
    }
    const std::string refused = RefusedOutput(output, files);
    if (!refused.empty())
        return Failed(err, refused);
    // Created before the load, so that a place that cannot be written shows at once rather than
    // after the log was read.
    TPartFile part(output);
    const std::string created = part.Create();
    if (!created.empty())
        return Failed(err, created);

    kxlog::TModel model;
    model.Release = releaseModel;
    if (!kxlog::LoadWithMessages(paths, *model.Sessions, err, {}, keepGoing))
        return kExitFailure;
    try {
        std::vector<std::uint8_t> wherePass;
        if (!scope.Where.empty()) {
            wherePass = SessionsWhere(*model.Sessions, scope.Where);
            // The request holds only a pointer, so wherePass must live until ComputeReport has
            // returned.
            request.WherePass = &wherePass;
        }
        request.Files.assign(files.begin(), files.end());
        request.Scope = scope;
        const std::optional<TReportData> data = ComputeReport(*model.Sessions, request);
        const std::string html = ReportHtml(*data, {"kxlog " KX_VERSION, LocalTimeNow()});
        const std::string committed = part.Commit(html);
        if (!committed.empty())
            return Failed(err, committed);
    } catch (const EQueryError& e) {
        // Caught ahead of Exception, whose handler would otherwise take a query error as well.
        return Failed(err, std::string("the --where condition: ") + e.what());
    } catch (const Exception&) {
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
    return kExitOk;
}
