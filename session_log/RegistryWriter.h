// What the log reader may do to a registry beyond its public interface:
// attach the bytes its records lie in and file measured records. Private to
// session_log.
#pragma once

#include "platform/MappedFile.h"
#include "session_log/Sessions.h"

#include <memory>

struct TRegistryWriter {
    static void Attach(TSessions& s, std::unique_ptr<TMappedFile> file, std::int32_t version,
                       std::int64_t firstRecord) {
        s.mFile = std::move(file);
        s.mVersion = version;
        s.mFileLayout = TRecordLayout::OfVersion(version);
        s.mIndexedEnd = firstRecord;
    }
    static void Detach(TSessions& s) {
        s.mFile.reset();
        s.mIndexedEnd = 0;
    }
    static TMappedFile* File(const TSessions& s) { return s.mFile.get(); }
    static const TRecordLayout& Layout(const TSessions& s) { return s.mFileLayout; }
    static void SetIndexedEnd(TSessions& s, std::int64_t end) { s.mIndexedEnd = end; }
    static std::uint64_t HashOf(const TRecordShape& shape, const unsigned char* idBytes,
                                const TRecordLayout& layout) {
        return TSessions::HashOf(shape, idBytes, layout);
    }
    static void File(TSessions& s, std::uint64_t offset, const TRecordShape& shape,
                     const unsigned char* idBytes, std::uint64_t hash) {
        s.FileRecord((offset << 9) | shape.Kind, shape, idBytes, s.mFileLayout, hash);
    }
    static void PrefetchSlot(const TSessions& s, std::uint64_t hash) { s.PrefetchSlot(hash); }
    static void PrefetchSession(const TSessions& s, std::uint64_t hash) { s.PrefetchSession(hash); }
    static void PrefetchSessionData(const TSessions& s, std::uint64_t hash) { s.PrefetchSessionData(hash); }
};
