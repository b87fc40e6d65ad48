/*
 * Carries a command from its arguments to a loaded log and words what goes wrong on the way.
 * FilePaths turns the operands into paths and refuses repeated files, then LoadWithMessages checks
 * those paths, loads them and tells warnings and failures. Messages go through PutMessage to the
 * stream the caller passes. The functions report failure by their result and leave the exit to the
 * caller, though an exception they do not name passes through.
 */
#include "tools/kxlog/CommandSupport.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "session_log/CompressedLog.h"
#include "session_log/Summary.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/Output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include <sys/stat.h>

namespace kxlog {

void PutMessage(std::FILE* err, std::string_view text) {
    // Written by length, since a string_view need not end in a null character.
    std::fwrite(text.data(), 1, text.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
}

int UsageError(std::FILE* err, const std::string& what) {
    PutMessage(err, "kxlog: " + what + "\nTry 'kxlog --help' for more information.");
    return kExitUsage;
}

// Call it only inside a handler: the bare throw below raises the current exception again, and with
// none in flight it ends the program through std::terminate.
int CommandFailed(std::FILE* err) {
    try {
        // Rethrowing lets one list of handlers sort the errors for its callers. The first handler
        // that fits wins, so a type derived from another one listed must stand before it.
        throw;
    } catch (const EQueryError& e) {
        PutMessage(err, std::string("kxlog: ") + e.what());
    } catch (const Exception& e) {
        PutMessage(err, Utf16ToUtf8(ErrorBoxText(e.Message())));
    } catch (const EOutputError& e) {
        PutMessage(err, std::string("kxlog: ") + e.what());
    } catch (const std::bad_alloc&) {
        PutMessage(err, "Out of memory.");
    }
    return kExitFailure;
}

bool DistinctFiles(const std::vector<std::u16string>& paths, std::FILE* err) {
    try {
        CheckDistinctFiles(paths);
    } catch (const ERepeatedFile& e) {
        PutMessage(err, "kxlog: " + Utf16ToUtf8(e.Again()) + ": is the same file as " + Utf16ToUtf8(e.First()) +
                            "; a set reads each file once");
        return false;
    }
    return true;
}

namespace {

// What keeps path from being read, told before the load ("is empty", the
// system's reason); empty when the load may try. Standard input ("-") is the
// load's to read.
std::string FileProblem(const std::u16string& path) {
    if (path == u"-")
        return {};
    struct stat info {};
    // stat follows symbolic links, so a link is judged by the file it leads to.
    if (::stat(Utf16ToUtf8(path).c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    // Only a regular file is judged by its size: a FIFO can report 0 and still have data to give.
    if (S_ISREG(info.st_mode) && info.st_size == 0)
        return "is empty";
    return {};
}

} // namespace

std::optional<TLoadResult> LoadWithMessages(const std::vector<std::u16string>& paths, TSessions& sessions,
                                            std::FILE* err, const TLoadOptions& options, bool keepGoing) {
    // Every path is checked before any is loaded, so a mistyped last name is told at once and not
    // after a long load of the others.
    for (const std::u16string& path : paths)
        if (const std::string problem = FileProblem(path); !problem.empty()) {
            PutMessage(err, "kxlog: " + Utf16ToUtf8(path) + ": " + problem);
            return std::nullopt;
        }
    TLoadResult loaded;
    try {
        loaded = LoadLogFiles(paths, sessions, options);
    } catch (const ESetFileError& e) {
        PutMessage(err, "kxlog: " + Utf16ToUtf8(e.File()) + ": " + Utf16ToUtf8(ErrorBoxText(e.Reason())));
        return std::nullopt;
    } catch (const Exception& e) {
        // The file is named: of a set, the message names the one it means.
        const std::string which = paths.size() == 1 ? Utf16ToUtf8(paths.front()) + ": " : std::string();
        PutMessage(err, "kxlog: " + which + Utf16ToUtf8(ErrorBoxText(e.Message())));
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Called for its "Out of memory." text; the exit status it returns is dropped, as the
        // empty result already tells the failure.
        CommandFailed(err);
        return std::nullopt;
    }
    // Of a set, the file is named. A compressed stream that is cut or
    // damaged is told as such (with the file named), whatever it left of a
    // record; one damaged before its end fails the load unless keepGoing.
    bool failed = false;
    // Goes on after a damaged file, so one run tells the state of every file of the set.
    for (const TLoadResult::TFile& file : loaded.Files) {
        const std::string name = "\"" + Utf16ToUtf8(file.Path) + "\"";
        const std::string which = loaded.Files.size() > 1 ? name : std::string("the file");
        if (!file.CacheWarning.empty())
            PutMessage(err, "kxlog: warning: " + name + ": " + file.CacheWarning +
                                "; the log is copied into a temporary file instead");
        if (file.StreamDamaged) {
            const std::string damage = name + ": " + StreamEndText(file.StreamCut, file.StreamOffset) + "; " +
                                       RecordsBeforeText(file.Records);
            // A stream that was merely cut short is a warning in either case; damage before the
            // end is one only with keepGoing.
            if (file.StreamCut || keepGoing) {
                PutMessage(err, "kxlog: warning: " + damage + " shown");
            } else {
                PutMessage(err, "kxlog: " + damage + " not shown (--keep-going shows them)");
                failed = true;
            }
        } else if (file.DroppedBytes > 0) {
            PutMessage(err, "kxlog: warning: " + which + " ends inside a record; its last " +
                                std::to_string(file.DroppedBytes) + " bytes were not read");
        }
    }
    // The load has already worked on sessions here, so a caller must go by the empty result and
    // not by what sessions holds.
    if (failed)
        return std::nullopt;
    return loaded;
}

// Takes the whole argument list, program and command included, and removes each occurrence:
// {kxlog, summary, --keep-going, a.log} becomes {kxlog, summary, a.log}.
bool TakeKeepGoing(std::vector<const char*>& args) {
    // With two arguments or fewer the range is empty; begin() + 2 could otherwise lie past the
    // end.
    const auto from = args.size() > 2 ? args.begin() + 2 : args.end();
    const auto kept = std::remove_if(from, args.end(), [](const char* a) { return std::string_view(a) == "--keep-going"; });
    // Has to be read before the erase, which invalidates kept.
    const bool found = kept != args.end();
    args.erase(kept, args.end());
    return found;
}

// Keeps the order of the arguments. After false, paths may hold only the part converted so far.
bool FilePaths(const std::vector<const char*>& args, std::vector<std::u16string>& paths, std::FILE* err) {
    paths.clear();
    for (const char* arg : args) {
        std::u16string path;
        if (!TryAppendUtf8AsUtf16(path, arg)) {
            UsageError(err, "the file name is not valid UTF-8");
            return false;
        }
        paths.push_back(std::move(path));
    }
    return DistinctFiles(paths, err);
}

} // namespace kxlog
