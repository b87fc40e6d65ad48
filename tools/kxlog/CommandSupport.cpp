#include "tools/kxlog/CommandSupport.h"

#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "query/LogQuery.h"
#include "session_log/Summary.h"
#include "tools/kxlog/KxLog.h"
#include "tools/kxlog/Output.h"

#include <new>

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
                                            std::FILE* err, const TLoadOptions& options) {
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
    // Of a set, the file is named. A compressed stream cut where a record
    // ends has no bytes of a record to tell.
    for (const TLoadResult::TFile& file : loaded.Files) {
        const std::string which =
            loaded.Files.size() > 1 ? "\"" + Utf16ToUtf8(file.Path) + "\"" : std::string("the file");
        if (file.DroppedBytes > 0)
            PutMessage(err, "kxlog: warning: " + which + " ends inside a record; its last " +
                                std::to_string(file.DroppedBytes) + " bytes were not read");
        else if (file.StreamDamaged)
            PutMessage(err, "kxlog: warning: " + which +
                                " ends inside a record; its compressed stream is cut or damaged");
    }
    return loaded;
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
