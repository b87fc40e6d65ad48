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

std::optional<TLoadResult> LoadWithMessages(const std::u16string& path, TSessions& sessions,
                                            std::FILE* err) {
    TLoadResult loaded;
    try {
        loaded = LoadLogFile(path, sessions);
    } catch (const Exception&) {
        CommandFailed(err);
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        CommandFailed(err);
        return std::nullopt;
    }
    if (loaded.DroppedBytes > 0)
        PutMessage(err, "kxlog: warning: the file ends inside a record; its last " +
                            std::to_string(loaded.DroppedBytes) + " bytes were not read");
    return loaded;
}

} // namespace kxlog
