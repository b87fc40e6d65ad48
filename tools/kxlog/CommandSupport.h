// What kxlog's commands share: their messages on the error stream, the exit
// of a failed command, and the registry they load the log file into.
#pragma once

#include "session_log/Loader.h"
#include "session_log/Sessions.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxlog {

// Writes text and a line break to err and flushes it.
void PutMessage(std::FILE* err, std::string_view text);

// Writes "kxlog: " what and the hint to the help text; returns kExitUsage.
int UsageError(std::FILE* err, const std::string& what);

// Called while an exception is handled: writes its message and returns
// kExitFailure. A query or output error comes after "kxlog: ", any other
// error of ours as the viewer's error box shows it, a failed allocation as
// "Out of memory.". Any other exception is thrown on.
int CommandFailed(std::FILE* err);

// A registry that is left allocated at the end when Release is false, for a
// process that ends right after (see RunKxLog).
struct TModel {
    std::unique_ptr<TSessions> Sessions = std::make_unique<TSessions>();
    bool Release = true;

    TModel() = default;
    TModel(const TModel&) = delete;
    TModel& operator=(const TModel&) = delete;
    ~TModel() {
        if (!Release)
            static_cast<void>(Sessions.release()); // left to the process's end
    }
};

// Loads the log file at path, or the files of a set read as one log, into
// sessions. A failed load writes "kxlog: FILE: message" (of a set, the
// message names the file it means) and gives nothing: a missing or empty file
// is told before the load; a file that ends inside a record loads with a
// warning, and so does a compressed one whose stream ends early. A compressed
// stream found damaged before its end fails the load, unless keepGoing
// (--keep-going) asks for the records before the damage (with a warning).
std::optional<TLoadResult> LoadWithMessages(const std::vector<std::u16string>& paths, TSessions& sessions,
                                            std::FILE* err, const TLoadOptions& options = {},
                                            bool keepGoing = false);

// Takes --keep-going out of args (wherever it is after the command); true
// when it was there.
bool TakeKeepGoing(std::vector<const char*>& args);

// False, after "kxlog: FILE: is the same file as OTHER", when two of paths
// name one file (ERepeatedFile): a usage error, whose exit the caller returns.
bool DistinctFiles(const std::vector<std::u16string>& paths, std::FILE* err);

// The file operands as paths; false (after a usage error's message, whose
// exit the caller returns) when one is not valid UTF-8 or a file is given
// twice (DistinctFiles).
bool FilePaths(const std::vector<const char*>& args, std::vector<std::u16string>& paths, std::FILE* err);

} // namespace kxlog
