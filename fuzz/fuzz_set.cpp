// Sets of logs read as one: the input holds up to three files, each behind
// a byte of flags (bit 0: compressed with zstd, bit 1: with gzip) and a
// two-byte length.
//
// When every file alone reads as a log (RefLog.h) and their headers agree,
// the set loads and files every record of each file once: its count is the
// sum of theirs; otherwise nothing crashes and no part file is left.
#include "fuzz/FuzzFiles.h"
#include "fuzz/RefLog.h"
#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"

#include <string>
#include <utility>
#include <vector>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const TFuzzFolder folder;
    std::vector<std::u16string> paths;
    std::vector<ref::Log> logs;
    for (int k = 0; k < 3 && !input.Empty(); ++k) {
        const std::uint8_t flags = input.Byte();
        const std::string_view bytes = input.Bytes(input.Word());
        logs.push_back(ref::Reader(bytes).Read());
        std::string file(bytes);
        if ((flags & 3) != 0)
            file = FuzzCompress(bytes, (flags & 2) != 0);
        paths.push_back(Utf8ToUtf16(folder.Write("part" + std::to_string(k) + ".log", file)));
    }
    if (paths.empty())
        return 0;
    bool agree = true;
    std::int64_t total = 0;
    for (const ref::Log& log : logs) {
        agree = agree && (log.End == ref::LogEnd::Complete || log.End == ref::LogEnd::Truncated) &&
                log.Version == logs[0].Version && log.AllowMulti == logs[0].AllowMulti &&
                log.SessionTimeout == logs[0].SessionTimeout;
        total += static_cast<std::int64_t>(log.Records.size());
    }
    TSessions sessions;
    TLoadOptions options;
    bool loaded = true;
    TLoadResult result;
    try {
        result = LoadLogFiles(paths, sessions, options);
    } catch (const Exception&) {
        loaded = false;
    }
    FUZZ_CHECK(folder.CacheFiles().second == 0);
    if (agree) {
        FUZZ_CHECK(loaded);
        FUZZ_CHECK(result.Records == total);
        FUZZ_CHECK(sessions.RecordsFiled() == total);
    }
    return 0;
}
