/*
 * Turns an export command line into a folder of Parquet files: the arguments are checked, then the
 * folder, and then the log is loaded and its sessions go through a staging folder that is
 * published at the end. Mistakes in the arguments or a folder that cannot be used end the run
 * before the log is loaded.
 */
#include "tools/kxlog/ParquetCommand.h"

#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "query/ParquetExport.h"
#include "tools/kxlog/CommandSupport.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/PartFile.h"

#include <new>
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

// Why the folder cannot take the export, before the log is read; empty when
// it can (it is a folder, or it is missing and its parent is one).
std::string FolderProblem(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::string() : "\"" + dir + "\" is not a folder";
    std::string parent = dir;
    // Trailing slashes go first, or rfind would take the folder itself for its parent: "out/pq/"
    // becomes "out/pq", whose parent is "out". A lone "/" is kept.
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    // "pq" gives ".", "/pq" gives "/", and "out/pq" gives "out".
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
                          bool releaseModel, bool keepGoing) {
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
    // folder is null unless --parquet was met, so this function may be called only for a command
    // line that IsExportParquetCommand accepts.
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
    if (!kxlog::LoadWithMessages(paths, *model.Sessions, err, {}, keepGoing))
        return kExitFailure;
    try {
        TParquetExport exported(dir, ParquetPartName(), "kxlog version " KX_VERSION);
        // The guard needs the name of the staging folder, so it is made after the export object
        // and is gone before that object is destroyed.
        kxlog::TPartOnSignal guard(exported.StagingFolder(), kxlog::TPartKind::Folder);
        exported.Write(*model.Sessions);
        // Keeps a signal from cutting in on this thread between the moves of Publish. held is
        // destroyed before guard, so a signal that came meanwhile acts while the guard's handler
        // is still installed.
        kxlog::TPartSignalsHeld held;
        exported.Publish();
    } catch (const Exception&) { // a query error among them
        return CommandFailed(err);
    } catch (const std::bad_alloc&) {
        return CommandFailed(err);
    }
    return kExitOk;
}
