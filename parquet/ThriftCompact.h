// A writer of Thrift's compact protocol, the encoding of a Parquet file's
// footer and page headers.
//
// TThriftWriter appends to a byte string; the caller writes each struct's
// fields in increasing field-id order and ends it with EndStruct. A field
// header takes the id's delta from the previous field of the same struct
// (one byte for a delta of 1 to 15, otherwise a type byte and the id as a
// zigzag varint); i16, i32 and i64 are zigzag varints; a binary is its
// length as a varint, then its bytes; a bool field carries its value in the
// type nibble; a list header holds its size in the high nibble below 15,
// otherwise 0xF and a varint. Only what a Parquet writer needs is here:
// nothing reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The compact protocol's type codes.
enum class TThriftType : std::uint8_t {
    Stop = 0,
    BoolTrue = 1,
    BoolFalse = 2,
    Byte = 3,
    I16 = 4,
    I32 = 5,
    I64 = 6,
    Double = 7,
    Binary = 8,
    List = 9,
    Set = 10,
    Map = 11,
    Struct = 12,
};

class TThriftWriter {
public:
    // Field writers of the current struct; id must exceed the previous
    // field's id.
    void I16(int id, std::int16_t value);
    void I32(int id, std::int32_t value);
    void I64(int id, std::int64_t value);
    void Bool(int id, bool value);
    void Binary(int id, std::string_view bytes);
    // A field that holds a struct: its fields follow, then EndStruct.
    void BeginStruct(int id);
    // A field that holds a list of count elements of elementType: the
    // elements follow (ListI32, ListBinary, or BeginListStruct ... EndStruct
    // for each struct element).
    void BeginList(int id, TThriftType elementType, std::size_t count);
    void ListI32(std::int32_t value);
    void ListI64(std::int64_t value);
    void ListBinary(std::string_view bytes);
    // A struct element of a list: its fields follow, then EndStruct.
    void BeginListStruct();
    // Ends the struct begun last (or the top-level struct) with a stop byte.
    void EndStruct();

    const std::string& Bytes() const { return mBytes; }
    std::string Take() { return std::move(mBytes); }

private:
    void FieldHeader(int id, TThriftType type);
    void Varint(std::uint64_t value);
    static std::uint64_t ZigZag(std::int64_t value);

    std::string mBytes;
    // The last field id of each open struct, the innermost last; the
    // top-level struct's is the first.
    std::vector<int> mLastIds{0};
};
