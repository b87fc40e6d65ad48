// The Parquet writer's own pieces: the Thrift compact protocol byte for
// byte, and what the encoder refuses. Whole files are read back by DuckDB
// and hyparquet in tests/tools/test_kxlog_parquet.cpp.
#include "parquet/ParquetFile.h"
#include "parquet/ThriftCompact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error; each is cut to
// one byte.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

struct ThriftCase {
    std::string name;
    std::function<void(TThriftWriter&)> write;
    std::string expected;
};

TEST(ThriftCompact, EncodesAsTheProtocolSays) {
    // A short field header holds the step from the previous field id in its high nibble and the
    // type in its low one: 0x15 is step 1, type 5 (i32). Integers are zigzag coded, then written
    // seven bits at a time, low bits first. 300 becomes 600 = 0x258, which gives 0xD8 (0x58 with
    // the continuation bit) and 0x04. INT64_MIN becomes 64 one bits, hence nine 0xFF bytes and a
    // final 0x01.
    const std::vector<ThriftCase> cases = {
        {"i32 zero", [](TThriftWriter& w) { w.I32(1, 0); }, Bytes({0x15, 0x00})},
        {"i32 negative, zigzag", [](TThriftWriter& w) { w.I32(1, -1); }, Bytes({0x15, 0x01})},
        {"i32 two-byte varint", [](TThriftWriter& w) { w.I32(1, 300); }, Bytes({0x15, 0xD8, 0x04})},
        {"i64 most negative", [](TThriftWriter& w) { w.I64(1, INT64_MIN); },
         Bytes({0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"i16", [](TThriftWriter& w) { w.I16(7, 3); }, Bytes({0x74, 0x06})},
        {"bools in the type nibble",
         [](TThriftWriter& w) {
             // A bool has no value byte: type 1 is true and type 2 is false.
             w.Bool(1, true);
             w.Bool(2, false);
         },
         Bytes({0x11, 0x12})},
        {"binary", [](TThriftWriter& w) { w.Binary(4, "ab"); }, Bytes({0x48, 0x02, 'a', 'b'})},
        {"a delta of 15 still short", [](TThriftWriter& w) { w.I32(15, 1); }, Bytes({0xF5, 0x02})},
        {"a delta past 15: type, then the id",
         [](TThriftWriter& w) {
             w.I32(1, 1);
             // The step is 19, too large for a nibble, so the header is the bare type 0x06 and the
             // id follows in zigzag form, 20 as 0x28.
             w.I64(20, 1);
         },
         Bytes({0x15, 0x02, 0x06, 0x28, 0x02})},
        {"nested struct: ids count anew inside, and on after it",
         [](TThriftWriter& w) {
             w.I32(1, 1);
             // Inside the struct the last id starts from 0 again. EndStruct writes the stop byte
             // 0x00 and brings back id 3, so field 4 is a step of 1.
             w.BeginStruct(3);
             w.I32(1, 1);
             w.EndStruct();
             w.I32(4, 2);
         },
         Bytes({0x15, 0x02, 0x2C, 0x15, 0x02, 0x00, 0x15, 0x04})},
        {"short list",
         [](TThriftWriter& w) {
             // 0x25 packs size 2 and element type 5. The items have no field headers, and -2
             // becomes 3 in zigzag form.
             w.BeginList(2, TThriftType::I32, 2);
             w.ListI32(1);
             w.ListI32(-2);
         },
         Bytes({0x29, 0x25, 0x02, 0x03})},
        {"list of 15: size after the header",
         [](TThriftWriter& w) {
             // A size nibble of 15 means that the real size follows as a varint, so 14 is the
             // largest size the short form can hold.
             w.BeginList(1, TThriftType::I32, 15);
             for (int k = 0; k < 15; ++k)
                 w.ListI32(0);
         },
         Bytes({0x19, 0xF5, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"list of structs",
         [](TThriftWriter& w) {
             w.BeginList(1, TThriftType::Struct, 2);
             w.BeginListStruct();
             w.I32(1, 1);
             w.EndStruct();
             // This struct has no fields, so its stop byte is all that is written for it.
             w.BeginListStruct();
             w.EndStruct();
             w.I32(2, 0);
         },
         Bytes({0x19, 0x2C, 0x15, 0x02, 0x00, 0x00, 0x15, 0x00})},
        {"stop of the top struct",
         [](TThriftWriter& w) {
             w.I32(1, 0);
             w.EndStruct();
         },
         Bytes({0x15, 0x00, 0x00})},
    };
    for (const ThriftCase& c : cases) {
        // The writer remembers the last field id, so each case needs a new one for its first step
        // to count from 0.
        TThriftWriter writer;
        c.write(writer);
        EXPECT_EQ(writer.Bytes(), c.expected) << c.name;
    }
}

std::vector<TParquetColumnSpec> Schema() {
    return {{"id", TParquetType::String}, {"n", TParquetType::Int64}};
}

// An empty file: the head, the footer (metadata, its length, the magic).
TEST(ParquetEncoder, EmptyFileIsHeadAndFooter) {
    TParquetEncoder encoder(Schema(), {});
    std::string file(TParquetEncoder::Head());
    // The group has the two columns of the schema but no values; encoding it must neither add
    // bytes nor count as a row group.
    TParquetRowGroup group(2);
    encoder.EncodeRowGroup(group, file);
    EXPECT_EQ(file, "PAR1");
    EXPECT_EQ(encoder.RowGroups(), 0u);
    const std::string footer = encoder.Footer();
    // Stops the test before the subtractions below could wrap around on a shorter footer.
    ASSERT_GE(footer.size(), 8u);
    EXPECT_EQ(footer.substr(footer.size() - 4), "PAR1");
    std::uint32_t length = 0;
    // Parquet stores the length in little-endian order just before the closing magic, so a plain
    // memcpy reads it on a little-endian host. It counts the metadata only, without its own four
    // bytes and the four of the magic.
    std::memcpy(&length, footer.data() + footer.size() - 8, 4);
    EXPECT_EQ(length, footer.size() - 8);
}

// Row groups that do not fit the schema are refused, nothing appended.
TEST(ParquetEncoder, RefusesRowGroupsThatDoNotFit) {
    struct Case {
        std::string name;
        std::function<void(TParquetRowGroup&)> fill;
        std::size_t columns;
    };
    const std::vector<Case> cases = {
        {"a column missing", [](TParquetRowGroup& g) { g.Columns[0].AppendString("a"); }, 1},
        {"columns of two lengths",
         [](TParquetRowGroup& g) {
             g.Columns[0].AppendString("a");
             g.Columns[0].AppendString("b");
             g.Columns[1].AppendInt64(1);
         },
         2},
        {"a value of another type",
         [](TParquetRowGroup& g) {
             // Both columns hold one value, so the lengths agree and only the type of the first
             // differs from the schema.
             g.Columns[0].AppendInt64(1);
             g.Columns[1].AppendInt64(1);
         },
         2},
    };
    for (const Case& c : cases) {
        TParquetEncoder encoder(Schema(), {});
        TParquetRowGroup group(c.columns);
        c.fill(group);
        std::string out;
        EXPECT_THROW(encoder.EncodeRowGroup(group, out), EParquetError) << c.name;
        // A refused group must leave the row count as it was, since the encoder lives on after the
        // throw.
        EXPECT_EQ(encoder.Rows(), 0) << c.name;
    }
}

} // namespace
