#include "tools/kxlog/ParquetCommand.h"

#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "query/ParquetExport.h"
#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/KxLog.h"

#include <csignal>
#include <cstring>
#include <new>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#ifndef KX_VERSION
#define KX_VERSION "0.0.0"
#endif

using kxlog::CommandFailed;
using kxlog::PutMessage;
using kxlog::UsageError;

namespace {

// The staging folder, for the signal handler (a fixed buffer: the handler
// may only read memory and make async-signal-safe calls).
char gStagingFolder[4096];
volatile std::sig_atomic_t gStagingFolderSet = 0;

extern "C" void RemoveStagingAndStop(int signal) {
    if (gStagingFolderSet != 0)
        RemoveStagingFolder(gStagingFolder);
    // The signal's own ending (exit status, core) with the default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the staging folder
// before they end the process; their earlier handling comes back afterwards.
class TStagingOnSignal {
public:
    explicit TStagingOnSignal(const std::string& folder) {
        if (folder.size() >= sizeof gStagingFolder)
            return;
        std::memcpy(gStagingFolder, folder.c_str(), folder.size() + 1);
        gStagingFolderSet = 1;
        struct sigaction action {};
        action.sa_handler = RemoveStagingAndStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &mPrevious[i]);
        mInstalled = true;
    }
    TStagingOnSignal(const TStagingOnSignal&) = delete;
    TStagingOnSignal& operator=(const TStagingOnSignal&) = delete;
    ~TStagingOnSignal() {
        if (!mInstalled)
            return;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &mPrevious[i], nullptr);
        gStagingFolderSet = 0;
    }

private:
    struct sigaction mPrevious[std::size(kSignals)]{};
    bool mInstalled = false;
};

// While it lives, the signals wait: the files are moved into place all
// together, and a signal that came meanwhile acts once they are.
class TSignalsHeld {
public:
    TSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kSignals)
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &mPrevious);
    }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;
    ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr); }

private:
    sigset_t mPrevious{};
};

// Why the folder cannot take the export, before the log is read; empty when
// it can (it is a folder, or it is missing and its parent is one).
std::string FolderProblem(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::string() : "\"" + dir + "\" is not a folder";
    std::string parent = dir;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the folder \"" + parent + "\" for \"" + dir + "\" does not exist";
    return {};
}

} // namespace

bool IsExportParquetCommand(int argc, const char* const* argv) {
    for (int i = 2; i < argc; ++i)
        if (std::string_view(argv[i]) == "--parquet")
            return true;
    return false;
}

int RunKxLogExportParquet(int argc, const char* const* argv, std::FILE*, std::FILE* err,
                          bool releaseModel) {
    const char* folder = nullptr;
    std::vector<const char*> operands;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--parquet") {
            if (folder != nullptr)
                return UsageError(err, "'export' takes --parquet once");
            if (i + 1 >= argc)
                return UsageError(err, "--parquet needs the name of a folder");
            folder = argv[++i];
        } else if (a == "--sqlite" || a == "--force") {
            return UsageError(err, "'export --parquet' takes no " + std::string(a));
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(err, "'export' has no option '" + std::string(a) + "'");
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.empty())
        return UsageError(err, "'export --parquet DIR' takes a FILE");
    if (*folder == '\0')
        return UsageError(err, "the folder name is empty");
    std::vector<std::u16string> paths;
    if (!kxlog::FilePaths(operands, paths, err))
        return kExitUsage;

    // Refused before the log is read.
    const std::string dir = folder;
    if (const std::string problem = FolderProblem(dir); !problem.empty()) {
        PutMessage(err, "kxlog: " + problem);
        return kExitFailure;
    }

    kxlog::TModel model;
    model.Release = releaseModel;
    if (!kxlog::LoadWithMessages(paths, *model.Sessions, err))
        return kExitFailure;
    try {
        TParquetExport exported(dir, ParquetPartName(), "kxlog version " KX_VERSION);
        TStagingOnSignal guard(exported.StagingFolder());
        exported.Write(*model.Sessions);
        TSignalsHeld held;
        exported.Publish();
    } catch (const Exception&) { // a query error among them
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
    return kExitOk;
}
