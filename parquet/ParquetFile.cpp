/*
 * Turns typed columns into the bytes of a Parquet file, one row group at a time. EncodeRowGroup
 * checks a group's shape and has EncodeChunk cut each column into pages, which AppendPage
 * compresses and appends to the caller's string behind a Thrift header. Sizes, offsets, null
 * counts and ranges gather in mGroups, and Footer writes them out as the closing metadata. Offsets
 * come from mOffset, a running file position that starts after the 4-byte head, so the groups must
 * be written in the order they were encoded and Footer called after the last.
 */
#include "parquet/ParquetFile.h"

#include "parquet/ThriftCompact.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <functional>
#include <zstd.h>

static_assert(std::endian::native == std::endian::little,
              "the PLAIN values are written as they lie in memory");

namespace {

// The format's enumerations, as far as they are used.
enum : int {
    kTypeInt64 = 2,
    kTypeDouble = 5,
    kTypeByteArray = 6,
    kRepetitionOptional = 1,
    kConvertedUtf8 = 0,
    kEncodingPlain = 0,
    kEncodingRle = 3,
    kEncodingRleDictionary = 8,
    kCodecZstd = 6,
    kPageData = 0,
    kPageDictionary = 2,
};

// Date-times are stored just like plain integers; only the annotation written by Footer tells the
// two apart.
int PhysicalType(TParquetType type) {
    switch (type) {
    case TParquetType::Double:
        return kTypeDouble;
    case TParquetType::String:
        return kTypeByteArray;
    case TParquetType::Int64:
    case TParquetType::TimestampMillis:
        break;
    }
    return kTypeInt64;
}

bool IsInteger(TParquetType type) {
    return type == TParquetType::Int64 || type == TParquetType::TimestampMillis;
}

void PutU32(std::string& out, std::uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

// Seven bits a byte, lowest first, with the top bit set on each byte but the last: 300 becomes
// 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The RLE/bit-packed hybrid encoding of values [0, count) of at most
// bitWidth bits (1 to 32), as value(i) gives them: a repeat of 8 or more
// becomes an RLE run, everything between them bit-packed groups of 8 (the
// last group padded with zeros).
template <typename Value>
void PutRleHybrid(std::string& out, std::size_t count, int bitWidth, Value value) {
    // An RLE run stores its value in whole bytes, so a width of 1 takes one byte and a width of 9
    // takes two.
    const std::size_t valueBytes = static_cast<std::size_t>((bitWidth + 7) / 8);
    std::size_t literalStart = 0;
    std::size_t literals = 0;
    const auto flushLiterals = [&] {
        if (literals == 0)
            return;
        // The header of a bit-packed run counts groups, not values, and its low bit 1 tells it
        // from an RLE run, whose low bit is 0. Thirteen literals make 2 groups and the header 5.
        const std::size_t groups = (literals + 7) / 8;
        PutVarint(out, (groups << 1) | 1);
        std::uint64_t bits = 0;
        int held = 0;
        for (std::size_t k = 0; k < groups * 8; ++k) {
            const std::uint64_t v =
                k < literals ? static_cast<std::uint64_t>(value(literalStart + k)) : 0;
            // Each value must fit in bitWidth bits, or it would spill into its neighbour. Fewer
            // than 8 bits are held over from before, so even 32 more fit in the 64. A group of 8
            // values fills whole bytes, so nothing is left in bits after the loop.
            bits |= v << held;
            held += bitWidth;
            while (held >= 8) {
                out.push_back(static_cast<char>(bits & 0xFF));
                bits >>= 8;
                held -= 8;
            }
        }
        literals = 0;
    };
    std::size_t i = 0;
    while (i < count) {
        const auto current = value(i);
        std::size_t run = 1;
        while (i + run < count && value(i + run) == current)
            ++run;
        // A short run only joins the pending literals. They are always one unbroken stretch ending
        // at i, which is why a start and a count describe them.
        if (run < 8) {
            if (literals == 0)
                literalStart = i;
            literals += run;
            i += run;
            continue;
        }
        // The literals so far are completed to whole groups from the run.
        if (literals % 8 != 0) {
            // Padding is only allowed in the last group, since a reader would take padded zeros in
            // the middle for values. With 5 literals pending and a run of 12, 3 values of the run
            // fill the group and 9 remain for an RLE run; from a run of 8 only 5 remain, and they
            // start the next literals.
            const std::size_t take = 8 - literals % 8;
            literals += take;
            i += take;
            run -= take;
        }
        flushLiterals();
        if (run >= 8) {
            PutVarint(out, run << 1);
            const auto v = static_cast<std::uint64_t>(current);
            for (std::size_t b = 0; b < valueBytes; ++b)
                out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        } else if (run > 0) {
            literalStart = i;
            literals = run;
        }
        i += run;
    }
    flushLiterals();
}

// The bits needed to hold maxValue, at least 1 even for 0 and at most 32. For 4 it tries 2 and 4,
// stops at 8 and gives 3.
int BitWidth(std::size_t maxValue) {
    int width = 1;
    while (width < 32 && (std::size_t{1} << width) <= maxValue)
        ++width;
    return width;
}

// The view points at the caller's own integer, so it must be used while that integer lives.
std::string_view Int64Bytes(const std::int64_t& value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

} // namespace

// ------------------------------------------------------------ values

void TParquetColumnValues::Clear() {
    // Clearing keeps the capacity of the vectors, so a column that is refilled for the next row
    // group need not grow them again.
    mDefined.clear();
    mInts.clear();
    mDoubles.clear();
    mBytes.clear();
    mEnds.clear();
}

std::size_t TParquetRowGroup::MemoryBytes() const {
    std::size_t bytes = 0;
    for (const TParquetColumnValues& column : Columns)
        bytes += column.MemoryBytes();
    return bytes;
}

// The columns themselves stay, so the group still matches its schema and can be filled again.
void TParquetRowGroup::Clear() {
    for (TParquetColumnValues& column : Columns)
        column.Clear();
}

// ------------------------------------------------------------ encoder

struct TParquetEncoder::TChunkMeta {
    std::vector<int> Encodings;
    std::int64_t Values = 0;
    std::int64_t UncompressedBytes = 0; // pages with their headers
    std::int64_t CompressedBytes = 0;
    // Both offsets count from the start of the file; -1 means that no such page has been written
    // yet.
    std::int64_t DataPageOffset = -1;
    std::int64_t DictionaryPageOffset = -1;
    std::int64_t Nulls = 0;
    // Set together or not at all: a chunk without integer values has neither.
    std::optional<std::int64_t> Min;
    std::optional<std::int64_t> Max;
};

struct TParquetEncoder::TGroupMeta {
    std::vector<TChunkMeta> Chunks;
    std::int64_t Rows = 0;
    std::int64_t Offset = 0;
};

// One context and one buffer serve every page of an encoder. The view that Compress returns lies
// in Buffer and holds only until the next call.
struct TParquetEncoder::TCompressor {
    ZSTD_CCtx* Context = ZSTD_createCCtx();
    std::string Buffer;
    ~TCompressor() { ZSTD_freeCCtx(Context); }

    std::string_view Compress(std::string_view bytes, int level) {
        if (Context == nullptr)
            throw EParquetError("the ZSTD compressor could not be made");
        // With room for the worst case, the compression cannot fail for want of space.
        Buffer.resize(ZSTD_compressBound(bytes.size()));
        const std::size_t size = ZSTD_compressCCtx(Context, Buffer.data(), Buffer.size(),
                                                   bytes.data(), bytes.size(), level);
        if (ZSTD_isError(size))
            throw EParquetError(std::string("ZSTD: ") + ZSTD_getErrorName(size));
        return {Buffer.data(), size};
    }
};

TParquetEncoder::TParquetEncoder(std::vector<TParquetColumnSpec> columns, TParquetOptions options)
    : mColumns(std::move(columns)), mOptions(std::move(options)),
      mCompressor(std::make_unique<TCompressor>()) {}

// Defined here because the header only declares TCompressor, and unique_ptr needs the whole type
// to delete it.
TParquetEncoder::~TParquetEncoder() = default;

std::size_t TParquetEncoder::RowGroups() const {
    return mGroups.size();
}

std::string_view TParquetEncoder::Head() {
    return "PAR1";
}

void TParquetEncoder::AppendPage(std::string& out, bool dictionary, std::size_t count,
                                 std::string_view body, int encoding, TChunkMeta& meta) {
    const std::string_view compressed = mCompressor->Compress(body, mOptions.ZstdLevel);
    // The page header stores these three as signed 32-bit numbers, so larger ones must be stopped
    // before the casts below.
    if (body.size() > INT32_MAX || compressed.size() > INT32_MAX || count > INT32_MAX)
        throw EParquetError("a page of a Parquet column would pass 2 GiB");
    TThriftWriter header;
    header.I32(1, dictionary ? kPageDictionary : kPageData);
    header.I32(2, static_cast<std::int32_t>(body.size()));
    header.I32(3, static_cast<std::int32_t>(compressed.size()));
    // Field 7 holds the header of a dictionary page, field 5 that of a data page. Both begin with
    // the value count and the encoding; only data pages have levels to describe.
    header.BeginStruct(dictionary ? 7 : 5);
    header.I32(1, static_cast<std::int32_t>(count));
    header.I32(2, encoding);
    if (!dictionary) {
        header.I32(3, kEncodingRle); // definition levels
        header.I32(4, kEncodingRle); // repetition levels (none)
    }
    header.EndStruct();
    // This second call ends the page header itself, which was never opened with a BeginStruct.
    header.EndStruct();
    // The string may hold earlier bytes, so only what this group has added counts. With mOffset
    // 500, a group starting at 100 in out and 130 bytes there now, the page lies at 530.
    const std::int64_t offset = mOffset + static_cast<std::int64_t>(out.size()) - mGroupStart;
    // A chunk has one dictionary page but may have many data pages, of which the metadata names
    // the first.
    if (dictionary)
        meta.DictionaryPageOffset = offset;
    else if (meta.DataPageOffset < 0)
        meta.DataPageOffset = offset;
    out.append(header.Bytes());
    out.append(compressed);
    // The chunk totals in the footer include the page headers, which are not compressed and so
    // count the same in both.
    meta.UncompressedBytes += static_cast<std::int64_t>(header.Bytes().size() + body.size());
    meta.CompressedBytes += static_cast<std::int64_t>(header.Bytes().size() + compressed.size());
}

TParquetEncoder::TChunkMeta TParquetEncoder::EncodeChunk(std::size_t column,
                                                         const TParquetColumnValues& values,
                                                         std::string& out) {
    const TParquetType type = mColumns[column].Type;
    TChunkMeta meta;
    const std::size_t rows = values.Rows();
    meta.Values = static_cast<std::int64_t>(rows);
    std::size_t present = 0;
    // The flags are 0 or 1, so their sum is the number of values that are not null.
    for (const std::uint8_t defined : values.mDefined)
        present += defined;
    meta.Nulls = static_cast<std::int64_t>(rows - present);
    // Just the store that fits the column's type may hold values, one for each row that is set.
    // This catches a value appended with the wrong method, which would otherwise shift or lose
    // data. A column of nothing but nulls passes for any type.
    const std::size_t expected = type == TParquetType::String   ? values.mEnds.size()
                                 : type == TParquetType::Double ? values.mDoubles.size()
                                                                : values.mInts.size();
    const std::size_t others =
        values.mInts.size() + values.mDoubles.size() + values.mEnds.size() - expected;
    if (expected != present || others != 0)
        throw EParquetError("the values of the Parquet column \"" + mColumns[column].Name +
                            "\" are not of its type");

    // Without a value there is no element to point at, so the range stays unset.
    if (IsInteger(type) && present > 0) {
        const auto [low, high] = std::minmax_element(values.mInts.begin(), values.mInts.end());
        meta.Min = *low;
        meta.Max = *high;
    }

    // A text column's dictionary, when it pays.
    std::vector<std::uint32_t> indexes;
    std::string dictionary;
    std::size_t distinct = 0;
    // Gives where text k begins with its length prefix, while text skips those 4 bytes. For "ab"
    // and "c" the ends are 6 and 11, so the second starts at 6 and its character lies at 10.
    const auto start = [&values](std::size_t k) { return k == 0 ? 0 : values.mEnds[k - 1]; };
    const auto text = [&values, &start](std::size_t k) {
        const std::size_t begin = start(k) + 4;
        return std::string_view(values.mBytes).substr(begin, values.mEnds[k] - begin);
    };
    if (type == TParquetType::String && present > 0) {
        // The distinct values so far, found through an open-addressing table
        // of their numbers + 1 (0: a free slot), at most a quarter full.
        std::size_t slots = 16;
        while (slots < 2 * present)
            slots *= 2;
        // The slot count is a power of two, so the mask replaces a division. For 100 values there
        // are 256 slots, and the search gives up at the 51st distinct value, so probing always
        // meets a free slot.
        const std::size_t mask = slots - 1;
        mSlots.assign(slots, 0);
        // The entries are views into values.mBytes and mean something only during this call, so
        // those of the chunk before must go first.
        mDistinct.clear();
        indexes.reserve(present);
        bool pays = true;
        std::string_view previous;
        const std::hash<std::string_view> hash;
        for (std::size_t k = 0; k < present && pays; ++k) {
            const std::string_view value = text(k);
            // A run of one value (a session's id, address, file) is looked up once.
            if (k > 0 && value == previous) {
                // The test of k matters: previous starts out empty and would equal an empty first
                // text, when indexes has no last element yet.
                indexes.push_back(indexes.back());
                continue;
            }
            previous = value;
            // Collisions move on to the next slot, wrapping at the end, until the value or a free
            // slot is found.
            std::size_t slot = hash(value) & mask;
            while (mSlots[slot] != 0 && mDistinct[mSlots[slot] - 1] != value)
                slot = (slot + 1) & mask;
            if (mSlots[slot] == 0) {
                mDistinct.push_back(value);
                mSlots[slot] = static_cast<std::uint32_t>(mDistinct.size());
                ++distinct;
                // The dictionary grows in PLAIN form, in order of first appearance, so a value's
                // index is its position in the page. The prefixes count towards DictionaryBytes
                // too.
                PutU32(dictionary, static_cast<std::uint32_t>(value.size()));
                dictionary.append(value);
                // More distinct values than half of them: it never will.
                pays = dictionary.size() <= mOptions.DictionaryBytes && distinct * 2 <= present;
            }
            indexes.push_back(mSlots[slot] - 1);
        }
        // Giving up leaves indexes partly filled. Emptying it is what sends the code below to
        // PLAIN. A single text always ends here, since 1 distinct value is more than half of 1.
        if (!pays || distinct * 2 > present) {
            indexes.clear();
            dictionary.clear();
        }
    }
    const bool useDictionary = !indexes.empty();
    meta.Encodings = {kEncodingRle, useDictionary ? kEncodingRleDictionary : kEncodingPlain};
    if (useDictionary) {
        // This entry stands for the dictionary page, whose texts are PLAIN while the data pages
        // hold indexes.
        meta.Encodings.push_back(kEncodingPlain);
        // The dictionary has to precede the data pages that refer to it.
        AppendPage(out, true, distinct, dictionary, kEncodingPlain, meta);
    }

    // Data pages of whole rows, each about PageBytes of values.
    const int indexWidth = useDictionary ? BitWidth(distinct - 1) : 0;
    std::string& body = mBody;
    std::size_t row = 0;
    // Rows and values advance separately, because a null takes a row but has no value stored.
    std::size_t value = 0; // the first value of the page
    do {
        std::size_t end = row;
        std::size_t valueEnd = value;
        std::size_t bytes = 0;
        // The first row is taken whatever its size, so a text longer than PageBytes still gets a
        // page and the outer loop always advances. The last value may carry a page past the limit.
        // At 1 MiB a page takes 131072 doubles; nulls add nothing.
        while (end < rows && (end == row || bytes < mOptions.PageBytes)) {
            if (values.mDefined[end] != 0) {
                // A PLAIN text counts with its length prefix. An index counts as a flat 2 bytes,
                // an estimate, since its packed size is not known yet.
                if (type == TParquetType::String && !useDictionary)
                    bytes += values.mEnds[valueEnd] - start(valueEnd);
                else
                    bytes += useDictionary ? 2 : 8;
                ++valueEnd;
            }
            ++end;
        }
        body.clear();
        // The levels' size is known only once they are encoded, so four bytes are held open and
        // overwritten. For 100 rows without a null the levels are one run, 0xC8 0x01 0x01, and the
        // length becomes 3.
        PutU32(body, 0); // the levels' length, set below
        PutRleHybrid(body, end - row, 1, [&](std::size_t k) { return values.mDefined[row + k]; });
        const std::uint32_t levelBytes = static_cast<std::uint32_t>(body.size() - 4);
        std::memcpy(body.data(), &levelBytes, 4);
        if (useDictionary) {
            // A reader needs the bit width before it can unpack the indexes. Unlike the levels,
            // they carry no length, as they run to the end of the page.
            body.push_back(static_cast<char>(indexWidth));
            PutRleHybrid(body, valueEnd - value, indexWidth,
                         [&](std::size_t k) { return indexes[value + k]; });
        } else if (type == TParquetType::String) {
            // A page of nulls has no texts, and valueEnd - 1 could then wrap below zero. Otherwise
            // the texts lie end to end in PLAIN form already and are copied in one piece.
            if (valueEnd > value)
                body.append(values.mBytes, start(value), values.mEnds[valueEnd - 1] - start(value));
        } else if (type == TParquetType::Double) {
            body.append(reinterpret_cast<const char*>(values.mDoubles.data() + value),
                        8 * (valueEnd - value));
        } else {
            body.append(reinterpret_cast<const char*>(values.mInts.data() + value),
                        8 * (valueEnd - value));
        }
        // The count given is of rows, nulls included, not of the values stored.
        AppendPage(out, false, end - row, body,
                   useDictionary ? kEncodingRleDictionary : kEncodingPlain, meta);
        row = end;
        value = valueEnd;
    } while (row < rows);
    return meta;
}

void TParquetEncoder::EncodeRowGroup(const TParquetRowGroup& group, std::string& out) {
    if (group.Columns.size() != mColumns.size())
        throw EParquetError("a Parquet row group has " + std::to_string(group.Columns.size()) +
                            " columns, its file " + std::to_string(mColumns.size()));
    const std::size_t rows = group.Rows();
    for (const TParquetColumnValues& column : group.Columns)
        if (column.Rows() != rows)
            throw EParquetError("the columns of a Parquet row group differ in length");
    // An empty group leaves no trace: no bytes, no entry in the footer and no change to the
    // offsets.
    if (rows == 0)
        return;
    // AppendPage measures its offsets from here, so this must be set before the first chunk is
    // encoded.
    mGroupStart = static_cast<std::int64_t>(out.size());
    TGroupMeta meta;
    meta.Rows = static_cast<std::int64_t>(rows);
    meta.Offset = mOffset;
    for (std::size_t c = 0; c < mColumns.size(); ++c)
        meta.Chunks.push_back(EncodeChunk(c, group.Columns[c], out));
    // The totals move only after every chunk has succeeded. If one throws, the encoder still
    // describes the groups before it, though out may already hold pages of the failed one.
    mOffset += static_cast<std::int64_t>(out.size()) - mGroupStart;
    mRows += meta.Rows;
    mGroups.push_back(std::move(meta));
}

std::string TParquetEncoder::Footer() const {
    TThriftWriter meta;
    meta.I32(1, 1); // version
    // The schema is a tree written flat: a root that only gives the number of its children, then
    // one leaf per column. Hence the one extra element.
    meta.BeginList(2, TThriftType::Struct, mColumns.size() + 1);
    meta.BeginListStruct();
    meta.Binary(4, "schema");
    meta.I32(5, static_cast<std::int32_t>(mColumns.size()));
    meta.EndStruct();
    for (const TParquetColumnSpec& column : mColumns) {
        meta.BeginListStruct();
        meta.I32(1, PhysicalType(column.Type));
        // Being optional is what gives each column definition levels of one bit.
        meta.I32(3, kRepetitionOptional);
        meta.Binary(4, column.Name);
        if (column.Type == TParquetType::String) {
            meta.I32(6, kConvertedUtf8);
            meta.BeginStruct(10);
            meta.BeginStruct(1); // STRING
            meta.EndStruct();
            meta.EndStruct();
        } else if (column.Type == TParquetType::TimestampMillis) {
            // No converted type: TIMESTAMP_MILLIS would say the values are UTC.
            meta.BeginStruct(10);
            meta.BeginStruct(8); // TIMESTAMP
            meta.Bool(1, false); // isAdjustedToUTC
            meta.BeginStruct(2); // unit
            meta.BeginStruct(1); // MILLIS
            meta.EndStruct();
            meta.EndStruct();
            meta.EndStruct();
            meta.EndStruct();
        }
        meta.EndStruct();
    }
    meta.I64(3, mRows);
    meta.BeginList(4, TThriftType::Struct, mGroups.size());
    for (std::size_t g = 0; g < mGroups.size(); ++g) {
        const TGroupMeta& group = mGroups[g];
        std::int64_t uncompressed = 0;
        std::int64_t compressed = 0;
        meta.BeginListStruct();
        meta.BeginList(1, TThriftType::Struct, group.Chunks.size());
        for (std::size_t c = 0; c < group.Chunks.size(); ++c) {
            const TChunkMeta& chunk = group.Chunks[c];
            uncompressed += chunk.UncompressedBytes;
            compressed += chunk.CompressedBytes;
            meta.BeginListStruct();
            meta.I64(2, 0); // file_offset: no column metadata outside the footer
            meta.BeginStruct(3);
            meta.I32(1, PhysicalType(mColumns[c].Type));
            meta.BeginList(2, TThriftType::I32, chunk.Encodings.size());
            for (const int encoding : chunk.Encodings)
                meta.ListI32(encoding);
            meta.BeginList(3, TThriftType::Binary, 1);
            meta.ListBinary(mColumns[c].Name);
            meta.I32(4, kCodecZstd);
            meta.I64(5, chunk.Values);
            meta.I64(6, chunk.UncompressedBytes);
            meta.I64(7, chunk.CompressedBytes);
            meta.I64(9, chunk.DataPageOffset);
            // Field 11 is left out when there is no dictionary, so that -1 never reaches the file.
            if (chunk.DictionaryPageOffset >= 0)
                meta.I64(11, chunk.DictionaryPageOffset);
            meta.BeginStruct(12); // statistics
            // The range is written twice: fields 1 and 2 are the older max and min, fields 5 and 6
            // the newer ones whose order the column orders declare. Testing Min is enough, as Max
            // is set with it.
            if (chunk.Min) {
                meta.Binary(1, Int64Bytes(*chunk.Max));
                meta.Binary(2, Int64Bytes(*chunk.Min));
            }
            meta.I64(3, chunk.Nulls);
            if (chunk.Min) {
                meta.Binary(5, Int64Bytes(*chunk.Max));
                meta.Binary(6, Int64Bytes(*chunk.Min));
            }
            meta.EndStruct();
            meta.EndStruct();
            meta.EndStruct();
        }
        meta.I64(2, uncompressed);
        meta.I64(3, group.Rows);
        meta.I64(5, group.Offset);
        meta.I64(6, compressed);
        // The ordinal is a 16-bit field, so groups past 32767 all carry that number instead of
        // wrapping to negative ones.
        meta.I16(7, static_cast<std::int16_t>(std::min<std::size_t>(g, INT16_MAX)));
        meta.EndStruct();
    }
    if (!mOptions.CreatedBy.empty())
        meta.Binary(6, mOptions.CreatedBy);
    // One entry for each column and none for the root, unlike the schema list.
    meta.BeginList(7, TThriftType::Struct, mColumns.size());
    for (std::size_t c = 0; c < mColumns.size(); ++c) {
        meta.BeginListStruct();
        meta.BeginStruct(1); // TYPE_ORDER
        meta.EndStruct();
        meta.EndStruct();
    }
    meta.EndStruct();

    std::string footer = meta.Take();
    // The length covers the metadata alone: it is taken before these four bytes and the closing
    // mark are added. Readers start from the file's end and use it to find where the metadata
    // begins.
    PutU32(footer, static_cast<std::uint32_t>(footer.size()));
    footer.append(Head());
    return footer;
}
