// Shared by the fuzz targets: the libFuzzer entry point, a check that stops
// the run with a message, and a reader that hands out the input bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Set by the replay program to the file being run, so that a failed check
// names it.
inline const char* gFuzzCurrentInput = nullptr;

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    if (gFuzzCurrentInput != nullptr)
        std::fprintf(stderr, "input: %s\n", gFuzzCurrentInput);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            FuzzFail(__FILE__, __LINE__, #cond);                                                   \
    } while (0)

// Consumes the input from the front; every read past the end yields zeros.
class TFuzzInput {
public:
    TFuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    std::size_t Remaining() const { return mSize - mPos; }
    bool Empty() const { return mPos >= mSize; }

    std::uint8_t Byte() { return mPos < mSize ? mData[mPos++] : 0; }
    std::uint16_t Word() {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }
    // Up to n bytes.
    std::string_view Bytes(std::size_t n) {
        if (n > Remaining())
            n = Remaining();
        std::string_view v(reinterpret_cast<const char*>(mData + mPos), n);
        mPos += n;
        return v;
    }
    std::string_view Rest() { return Bytes(Remaining()); }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};
