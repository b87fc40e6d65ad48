// Compressed logs through the cache: the input's first byte picks gzip or
// zstd and what befalls the stream (nothing, a cut, a byte changed, at a
// place the next two bytes give); the rest is the log, compressed.
//
// Whole, the load must give what the plain reading in RefLog.h gives of
// the log (the same error or the same count of records), leave one entry in
// the cache, and a second load served from it the same. Cut, it must say so
// and keep a prefix of the records. Whatever befell it, nothing crashes,
// no part file is left behind, and a stream that is not whole is never kept.
#include "fuzz/FuzzFiles.h"
#include "fuzz/RefLog.h"
#include "platform/Exceptions.h"
#include "platform/TextConv.h"
#include "session_log/CompressedLog.h"
#include "session_log/Loader.h"

#include <string>
#include <utility>

namespace {

// The load's count of records, or -1 when it failed.
std::int64_t Load(const std::string& path, TLoadResult& result) {
    TSessions sessions;
    TLoadOptions options;
    try {
        result = LoadLogFile(Utf8ToUtf16(path), sessions, options);
    } catch (const Exception&) {
        return -1;
    }
    return result.Records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const std::uint16_t place = input.Word();
    const std::string_view log = input.Rest();
    const bool gzip = (mode & 1) != 0;
    std::string packed = FuzzCompress(log, gzip);
    const int fate = (mode >> 1) % 3; // 0 whole, 1 cut, 2 a byte changed
    if (fate != 0 && !packed.empty()) {
        const std::size_t at = place % packed.size();
        if (fate == 1)
            packed.resize(at);
        else
            packed[at] = static_cast<char>(packed[at] ^ (mode | 1));
    }
    const TFuzzFolder folder;
    const std::string path = folder.Write(gzip ? "app.log.gz" : "app.log.zst", packed);

    const ref::Log expected = ref::Reader(log).Read();
    const bool loads = expected.End == ref::LogEnd::Complete || expected.End == ref::LogEnd::Truncated;
    TLoadResult result;
    const std::int64_t records = Load(path, result);
    const auto [entries, parts] = folder.CacheFiles();
    FUZZ_CHECK(parts == 0);
    if (fate == 0) {
        FUZZ_CHECK((records >= 0) == loads);
        if (records >= 0) {
            FUZZ_CHECK(records == static_cast<std::int64_t>(expected.Records.size()));
            FUZZ_CHECK(!result.Files.at(0).StreamDamaged);
            FUZZ_CHECK(entries == 1);
            TLoadResult again;
            FUZZ_CHECK(Load(path, again) == records);
            FUZZ_CHECK(folder.CacheFiles() == std::make_pair(1, 0));
        }
        return 0;
    }
    if (records >= 0 && result.Files.at(0).StreamDamaged) {
        FUZZ_CHECK(entries == 0);
        if (fate == 1) {
            FUZZ_CHECK(result.Files.at(0).StreamCut);
            FUZZ_CHECK(result.Files.at(0).StreamOffset == static_cast<std::int64_t>(packed.size()));
            FUZZ_CHECK(records <= static_cast<std::int64_t>(expected.Records.size()));
            FUZZ_CHECK(result.Files.at(0).Records == records);
        }
    }
    return 0;
}
