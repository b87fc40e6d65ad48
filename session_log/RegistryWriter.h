// What the log reader may do to a registry beyond its public interface:
// attach the bytes its records lie in and file measured records. Private to
// session_log.
#pragma once

#include "platform/MappedFile.h"
#include "session_log/Sessions.h"

#include <memory>
#include <vector>

struct TRegistryWriter {
    // A record's offset as the walk hands it over: the file of the set in
    // the top bits, as in the registry's places.
    static constexpr unsigned kFileShift = TSessions::kFileShift;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kFileShift) - 1;

    static void Attach(TSessions& s, std::unique_ptr<TMappedFile> file, std::int32_t version,
                       std::int64_t firstRecord) {
        s.mFiles.clear();
        s.mFiles.push_back(TSessions::TFileSlot{std::move(file), firstRecord, {}, {}});
        s.mVersion = version;
        s.mFileLayout = TRecordLayout::OfVersion(version);
    }
    // Adds a file to the set, after those attached before.
    static void AttachMore(TSessions& s, std::unique_ptr<TMappedFile> file, std::int64_t firstRecord) {
        s.mFiles.push_back(TSessions::TFileSlot{std::move(file), firstRecord, {}, {}});
    }
    static void Detach(TSessions& s) { s.mFiles.clear(); }
    // The name the file is known by, when it is read from a copy.
    static void SetName(TSessions& s, std::size_t file, std::u16string name) { s.mFiles[file].Name = std::move(name); }
    // The compressed file a decompressed copy was made from, as it was then.
    static void SetSource(TSessions& s, std::size_t file, const TFileStamp& source) { s.mFiles[file].Source = source; }
    static const std::optional<TFileStamp>& Source(const TSessions& s, std::size_t file) {
        return s.mFiles[file].Source;
    }
    // The first file (the one of a single log), or null.
    static TMappedFile* File(const TSessions& s) { return s.mFiles.empty() ? nullptr : s.mFiles[0].File.get(); }
    static TMappedFile* File(const TSessions& s, std::size_t file) {
        return file < s.mFiles.size() ? s.mFiles[file].File.get() : nullptr;
    }
    static std::size_t FileCount(const TSessions& s) { return s.mFiles.size(); }
    static const TRecordLayout& Layout(const TSessions& s) { return s.mFileLayout; }
    static void SetIndexedEnd(TSessions& s, std::size_t file, std::int64_t end) { s.mFiles[file].IndexedEnd = end; }
    static std::uint64_t HashOf(const TRecordShape& shape, const unsigned char* idBytes,
                                const TRecordLayout& layout) {
        return TSessions::HashOf(shape, idBytes, layout);
    }
    static void File(TSessions& s, std::uint64_t offset, const TRecordShape& shape,
                     const unsigned char* idBytes, std::uint64_t hash) {
        s.FileRecord(((offset & kOffsetMask) << 9) | (offset & ~kOffsetMask) | shape.Kind, shape, idBytes,
                     s.mFileLayout, hash);
    }
    static void PrefetchSlot(const TSessions& s, std::uint64_t hash) { s.PrefetchSlot(hash); }
    static void PrefetchSession(const TSessions& s, std::uint64_t hash) { s.PrefetchSession(hash); }
    static void PrefetchSessionData(const TSessions& s, std::uint64_t hash) { s.PrefetchSessionData(hash); }
};
