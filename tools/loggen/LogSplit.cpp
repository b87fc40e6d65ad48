/*
 * Finds where each record of a log starts and ends, then copies the records, byte for byte and in
 * log order, into several outputs that each begin with a copy of the log's header.
 */
#include "tools/loggen/LogSplit.h"

#include "session_log/LogFormat.h"
#include "session_log/RecordCodec.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

std::vector<std::vector<unsigned char>> SplitLog(const std::vector<unsigned char>& log, TLogSplit split, int files) {
    std::int32_t version = 0;
    if (log.size() >= 8)
        std::memcpy(&version, log.data() + 4, 4);
    const auto headerSize = static_cast<std::size_t>(LogHeaderSize(version));
    const TRecordLayout layout = TRecordLayout::OfVersion(version);

    // The records' places and ids.
    struct TPlace {
        std::size_t At;
        std::size_t Size;
        std::string Id;
    };
    std::vector<TPlace> records;
    for (std::size_t at = headerSize; at < log.size();) {
        TRecordShape shape;
        if (MeasureRecord(log.data() + at, log.size() - at, layout, shape) != TRecordStatus::Ok)
            break;
        records.push_back({at, shape.Size,
                           std::string(reinterpret_cast<const char*>(log.data() + at + shape.IdAt), shape.IdLength)});
        at += shape.Size;
    }

    std::vector<std::vector<unsigned char>> out(static_cast<std::size_t>(files),
                                                std::vector<unsigned char>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(headerSize)));
    std::unordered_map<std::string, std::size_t> dealt;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t file;
        if (split == TLogSplit::Runs) {
            // Integer division gives runs whose lengths differ by at most one: 10 records in 3
            // files go 4, 3 and 3. With more files than records, some files get none.
            file = i * static_cast<std::size_t>(files) / records.size();
        } else {
            // An id seen before keeps its file. The map's size is read before the insertion, so
            // with 2 files the ids A, B, C, A go to files 0, 1, 0, 0.
            const auto found = dealt.try_emplace(records[i].Id, dealt.size() % static_cast<std::size_t>(files));
            file = found.first->second;
        }
        const auto from = log.begin() + static_cast<std::ptrdiff_t>(records[i].At);
        out[file].insert(out[file].end(), from, from + static_cast<std::ptrdiff_t>(records[i].Size));
    }
    return out;
}
