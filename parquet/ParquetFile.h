// The bytes of a Parquet file, made from row groups of typed columns.
//
// Contract:
// - A file's schema is a flat list of columns (TParquetColumnSpec), each
//   OPTIONAL (it may hold NULLs): a 64-bit integer, a double, a UTF-8 text
//   (BYTE_ARRAY annotated STRING) or a local date-time in milliseconds
//   (INT64 annotated TIMESTAMP(isAdjustedToUTC=false, MILLIS): the wall-clock
//   time of wherever the values were written, no time zone).
// - The caller fills a TParquetRowGroup (one TParquetColumnValues per column,
//   every column with the same number of rows) and hands it to
//   TParquetEncoder::EncodeRowGroup, which appends that row group's bytes; the
//   file is Head(), then every row group's bytes in the order they were
//   encoded, then Footer(). The encoder only makes bytes: writing them is the
//   caller's, so a row group may be written to a file opened for it alone.
// - Each column chunk is one or more version-1 data pages (levels and
//   values compressed together with ZSTD), of about TParquetOptions::PageBytes
//   of values each, whole rows per page. Definition levels are RLE/bit-packed
//   (bit width 1). A text column whose distinct values are at most half its
//   values (and whose distinct bytes fit TParquetOptions::DictionaryBytes)
//   gets a PLAIN dictionary page and RLE_DICTIONARY data pages; every other
//   column is PLAIN.
// - Statistics of each chunk: the NULL count, and for the integer and
//   date-time columns min and max (signed order, declared in the footer's
//   column orders), so that a reader can skip a row group outside a range.
// - Threads: an encoder is used by one thread at a time; encoders share
//   nothing. Errors: EParquetError (a row group whose columns disagree with
//   the schema or each other, a page past 2 GiB, a failing compressor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EParquetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TParquetType : std::uint8_t {
    Int64,           // INT64
    Double,          // DOUBLE
    String,          // BYTE_ARRAY, STRING (UTF-8)
    TimestampMillis, // INT64, TIMESTAMP(isAdjustedToUTC=false, MILLIS)
};

struct TParquetColumnSpec {
    std::string Name;
    TParquetType Type = TParquetType::Int64;
};

// One column's values in a row group, in row order. The Append that fits the
// column's type is used (Int64 for Int64 and TimestampMillis).
class TParquetColumnValues {
public:
    void AppendNull() { mDefined.push_back(0); }
    void AppendInt64(std::int64_t value) {
        mDefined.push_back(1);
        mInts.push_back(value);
    }
    void AppendDouble(double value) {
        mDefined.push_back(1);
        mDoubles.push_back(value);
    }
    // A text of less than 4 GiB.
    void AppendString(std::string_view utf8) {
        mDefined.push_back(1);
        const auto length = static_cast<std::uint32_t>(utf8.size());
        char prefix[4];
        std::memcpy(prefix, &length, 4);
        mBytes.append(prefix, 4);
        mBytes.append(utf8);
        mEnds.push_back(mBytes.size());
    }
    std::size_t Rows() const { return mDefined.size(); }
    // The bytes the values take in memory, roughly.
    std::size_t MemoryBytes() const {
        return mDefined.size() + 8 * (mInts.size() + mDoubles.size() + mEnds.size()) +
               mBytes.size();
    }
    void Clear();

private:
    friend class TParquetEncoder;
    std::vector<std::uint8_t> mDefined; // per row: 1 when it has a value
    std::vector<std::int64_t> mInts;
    std::vector<double> mDoubles;
    std::string mBytes;             // the texts as PLAIN encodes them: 4-byte length, bytes
    std::vector<std::size_t> mEnds; // where each text ends in mBytes
};

// A row group: one entry per column of the schema, in its order.
struct TParquetRowGroup {
    std::vector<TParquetColumnValues> Columns;

    explicit TParquetRowGroup(std::size_t columns = 0) : Columns(columns) {}
    std::size_t Rows() const { return Columns.empty() ? 0 : Columns.front().Rows(); }
    std::size_t MemoryBytes() const;
    void Clear();
};

struct TParquetOptions {
    // ZSTD's level: 1 (fastest) to 19.
    int ZstdLevel = 1;
    // The values of a data page, before compression: about this many bytes.
    std::size_t PageBytes = std::size_t{1} << 20;
    // A text column is dictionary encoded only while its distinct values
    // take at most this many bytes.
    std::size_t DictionaryBytes = std::size_t{1} << 20;
    // The footer's created_by: "NAME version X.Y.Z".
    std::string CreatedBy;
};

class TParquetEncoder {
public:
    TParquetEncoder(std::vector<TParquetColumnSpec> columns, TParquetOptions options);
    ~TParquetEncoder();
    TParquetEncoder(const TParquetEncoder&) = delete;
    TParquetEncoder& operator=(const TParquetEncoder&) = delete;

    // The bytes a file starts with ("PAR1").
    static std::string_view Head();
    // Appends to out the bytes of a row group that follows all given so far
    // (Head included). An empty row group gives none.
    void EncodeRowGroup(const TParquetRowGroup& group, std::string& out);
    // The file's metadata, its length and "PAR1": the file's last bytes.
    std::string Footer() const;

    const std::vector<TParquetColumnSpec>& Columns() const { return mColumns; }
    std::int64_t Rows() const { return mRows; }
    std::size_t RowGroups() const;

private:
    struct TChunkMeta;
    struct TGroupMeta;
    struct TCompressor;

    TChunkMeta EncodeChunk(std::size_t column, const TParquetColumnValues& values,
                           std::string& out);
    void AppendPage(std::string& out, bool dictionary, std::size_t count, std::string_view body,
                    int encoding, TChunkMeta& meta);

    std::vector<TParquetColumnSpec> mColumns;
    TParquetOptions mOptions;
    std::unique_ptr<TCompressor> mCompressor;
    std::string mBody;            // a page before compression
    // A text chunk's dictionary being made: its table and its values.
    std::vector<std::uint32_t> mSlots;
    std::vector<std::string_view> mDistinct;
    std::int64_t mGroupStart = 0; // where the row group being encoded starts in out
    std::vector<TGroupMeta> mGroups;
    std::int64_t mOffset = 4; // after the head
    std::int64_t mRows = 0;
};
