/*
 * Writes Thrift's compact protocol into a growing byte string. Fields are stored as steps from the
 * field before, so mLastIds keeps the last id of every open struct, innermost at the back; each
 * Begin of a struct needs its EndStruct, and ids are shortest when written in rising order.
 */
#include "parquet/ThriftCompact.h"

void TThriftWriter::Varint(std::uint64_t value) {
    while (value >= 0x80) {
        mBytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    mBytes.push_back(static_cast<char>(value));
}

std::uint64_t TThriftWriter::ZigZag(std::int64_t value) {
    // Folds the sign into the low bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3.
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

void TThriftWriter::FieldHeader(int id, TThriftType type) {
    int& last = mLastIds.back();
    const int delta = id - last;
    // A step of 1 to 15 shares one byte with the type; any other id follows in full.
    if (delta > 0 && delta <= 15) {
        mBytes.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
    } else {
        mBytes.push_back(static_cast<char>(type));
        Varint(ZigZag(id));
    }
    last = id;
}

void TThriftWriter::I16(int id, std::int16_t value) {
    FieldHeader(id, TThriftType::I16);
    Varint(ZigZag(value));
}

void TThriftWriter::I32(int id, std::int32_t value) {
    FieldHeader(id, TThriftType::I32);
    Varint(ZigZag(value));
}

void TThriftWriter::I64(int id, std::int64_t value) {
    FieldHeader(id, TThriftType::I64);
    Varint(ZigZag(value));
}

void TThriftWriter::Bool(int id, bool value) {
    // The type itself carries the value, so no byte follows.
    FieldHeader(id, value ? TThriftType::BoolTrue : TThriftType::BoolFalse);
}

void TThriftWriter::Binary(int id, std::string_view bytes) {
    FieldHeader(id, TThriftType::Binary);
    ListBinary(bytes);
}

void TThriftWriter::BeginStruct(int id) {
    FieldHeader(id, TThriftType::Struct);
    // Pushed after the field header, which must still count from the enclosing struct's last id.
    mLastIds.push_back(0);
}

void TThriftWriter::BeginList(int id, TThriftType elementType, std::size_t count) {
    FieldHeader(id, TThriftType::List);
    // The count 15 in the upper half marks the long form, so only 0 to 14 fit there.
    if (count < 15) {
        mBytes.push_back(static_cast<char>((count << 4) | static_cast<std::size_t>(elementType)));
    } else {
        mBytes.push_back(static_cast<char>(0xF0 | static_cast<int>(elementType)));
        Varint(count);
    }
}

void TThriftWriter::ListI32(std::int32_t value) {
    Varint(ZigZag(value));
}

void TThriftWriter::ListI64(std::int64_t value) {
    Varint(ZigZag(value));
}

void TThriftWriter::ListBinary(std::string_view bytes) {
    Varint(bytes.size());
    mBytes.append(bytes);
}

void TThriftWriter::BeginListStruct() {
    // List elements have no field header, so only the id count starts anew.
    mLastIds.push_back(0);
}

void TThriftWriter::EndStruct() {
    mBytes.push_back(static_cast<char>(TThriftType::Stop));
    // The outermost level is reset, not removed, since FieldHeader needs one.
    if (mLastIds.size() > 1)
        mLastIds.pop_back();
    else
        mLastIds.back() = 0;
}
