#include "tools/kxlog/CommandSupport.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "session_log/CompressedLog.h"
#include "session_log/Summary.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/Output.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace kxlog {

void PutMessage(std::FILE* err, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
}

int UsageError(std::FILE* err, const std::string& what) {
    PutMessage(err, "kxlog: " + what + "\nTry 'kxlog --help' for more information.");
    return kExitUsage;
}

int CommandFailed(std::FILE* err) {
    try {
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

std::optional<TLoadResult> LoadWithMessages(const std::vector<std::u16string>& paths, TSessions& sessions,
                                            std::FILE* err, const TLoadOptions& options, bool keepGoing) {
    TLoadResult loaded;
    try {
        loaded = LoadLogFiles(paths, sessions, options);
    } catch (const Exception&) {
        CommandFailed(err);
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        CommandFailed(err);
        return std::nullopt;
    }
    // Of a set, the file is named. A compressed stream that is cut or
    // damaged is told as such (with the file named), whatever it left of a
    // record; one damaged before its end fails the load unless keepGoing.
    bool failed = false;
    for (const TLoadResult::TFile& file : loaded.Files) {
        const std::string name = "\"" + Utf16ToUtf8(file.Path) + "\"";
        const std::string which = loaded.Files.size() > 1 ? name : std::string("the file");
        if (!file.CacheWarning.empty())
            PutMessage(err, "kxlog: warning: " + name + ": " + file.CacheWarning +
                                "; the log is copied into a temporary file instead");
        if (file.StreamDamaged) {
            const std::string damage = name + ": " + StreamEndText(file.StreamCut, file.StreamOffset) + "; " +
                                       RecordsBeforeText(file.Records);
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
    if (failed)
        return std::nullopt;
    return loaded;
}

bool TakeKeepGoing(std::vector<const char*>& args) {
    const auto from = args.size() > 2 ? args.begin() + 2 : args.end();
    const auto kept = std::remove_if(from, args.end(), [](const char* a) { return std::string_view(a) == "--keep-going"; });
    const bool found = kept != args.end();
    args.erase(kept, args.end());
    return found;
}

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
    return true;
}

} // namespace kxlog
