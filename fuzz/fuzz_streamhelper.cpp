// The stream helper over a memory stream.
//
// Input: a byte P, then P bytes of program, then the stream's content. The
// program is a list of operations (typed reads, ReadLine, AsString,
// FindString, moves of the position, a smaller MaxReadLineLength, and write
// then read round trips), each held against a plain reading of the same
// bytes: the value read, the error raised and where the position ends.
#include "Common/StrLists.h"
#include "Common/StreamHelper.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RefUtf8.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/TextConv.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Works out from a plain view of the bytes what a stream operation should return, raise and
// consume, then runs the same operation on TStreamHelper and compares. Oracle supplies
// bounds-checked reads; Checker builds the expected values on them and picks its operations from
// the program bytes. The operations share one stream position, so where one ends decides what the
// next one reads. They also share the global MaxReadLineLength, which the program can change and
// the entry point puts back.
enum class Outcome { Value, ReadError, EncodingError, LineTooLong };

// Keeps only a reference, so the bytes must outlive it. It has no position of its own: callers
// pass the offset they want to look at.
struct Oracle {
    const Bytes& data;

    std::size_t Size() const { return data.size(); }
    // Bytes [pos, pos + n), or nothing when the data ends before.
    std::optional<std::string_view> At(std::int64_t pos, std::int64_t n) const {
        // pos is checked against the size first, which keeps size - pos from going below zero, and
        // n is compared with that rest so that no sum can overflow. With 10 bytes, pos 8 and n 3,
        // the rest is 2 and the result is nothing. A length of 0 at the very end is still valid
        // and gives an empty view.
        if (pos < 0 || n < 0 || pos > static_cast<std::int64_t>(data.size()) ||
            n > static_cast<std::int64_t>(data.size()) - pos)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(data.data()) + pos,
                                static_cast<std::size_t>(n));
    }
    template <class T> std::optional<T> Scalar(std::int64_t pos) const {
        const auto b = At(pos, sizeof(T));
        if (!b)
            return std::nullopt;
        T v;
        // The offset can be any number, so the value is copied out rather than read through a
        // pointer that might be misaligned.
        std::memcpy(&v, b->data(), sizeof(T));
        return v;
    }
};

class Checker {
public:
    // The helper is given the address of mStream, so a Checker must stay where it was built.
    Checker(const Bytes& data, TFuzzInput& program)
        : mOracle{data}, mStream(data), mHelper(&mStream, false), mProgram(program) {}

    // A byte selects an operation, and some operations take more bytes as arguments, so the number
    // of steps is usually smaller than the program's length.
    void Run() {
        while (!mProgram.Empty())
            Step(mProgram.Byte());
        FUZZ_CHECK(mStream.Bytes() == mOracle.data); // reads never change the stream
    }

private:
    std::int64_t Pos() { return mStream.Position(); }

    // Shared check for fixed-size reads: the expected value is taken at the current position
    // before read moves it. A read must succeed exactly when sizeof(T) bytes are left, and must
    // then advance by that much.
    template <class T, class Read> void Scalar(Read read) {
        const std::int64_t p = Pos();
        const auto expected = mOracle.Scalar<T>(p);
        try {
            const T got = read();
            FUZZ_CHECK(expected.has_value());
            // Comparing bytes lets a double that is NaN match itself, which == would refuse.
            FUZZ_CHECK(std::memcmp(&got, &*expected, sizeof(T)) == 0);
            FUZZ_CHECK(Pos() == p + static_cast<std::int64_t>(sizeof(T)));
        } catch (const EReadError&) {
            FUZZ_CHECK(!expected.has_value());
        }
    }

    // Kept apart from Scalar because the stored byte and the returned bool differ: a byte of 2 is
    // a successful read that yields false.
    void ReadBoolean() {
        const std::int64_t p = Pos();
        const auto expected = mOracle.Scalar<std::uint8_t>(p);
        try {
            const bool got = mHelper.ReadBoolean();
            FUZZ_CHECK(expected.has_value());
            FUZZ_CHECK(got == (*expected == 1)); // only the byte 1 is true
            FUZZ_CHECK(Pos() == p + 1);
        } catch (const EReadError&) {
            FUZZ_CHECK(!expected.has_value());
        }
    }

    // A Text at p: its outcome, text and end.
    Outcome RefText(std::int64_t p, std::u16string& text, std::int64_t& end) const {
        text.clear();
        // A Text is a signed 32-bit length followed by that many bytes of UTF-8.
        const auto n = mOracle.Scalar<std::int32_t>(p);
        if (!n)
            return Outcome::ReadError;
        end = p + 4;
        // Zero and negative lengths both stand for an empty text that takes up just the four
        // length bytes.
        if (*n <= 0)
            return Outcome::Value;
        const auto bytes = mOracle.At(p + 4, *n);
        if (!bytes)
            return Outcome::ReadError;
        // Moved on before decoding, so that bad UTF-8 also reports its bytes as used up. A length
        // of 3 at offset 10 gives 10 + 4 + 3 = 17.
        end += *n;
        return ref::DecodeUtf8(*bytes, text) ? Outcome::Value : Outcome::EncodingError;
    }

    // Both variants read the same stored form; the ANSI one must give what converting the decoded
    // text gives.
    void ReadText(bool ansi) {
        const std::int64_t p = Pos();
        std::u16string expected;
        std::int64_t end = p;
        const Outcome want = RefText(p, expected, end);
        try {
            if (ansi) {
                FUZZ_CHECK(mHelper.ReadAnsiText() == Utf16ToAnsi(expected));
            } else {
                FUZZ_CHECK(mHelper.ReadText() == expected);
            }
            FUZZ_CHECK(want == Outcome::Value);
            FUZZ_CHECK(Pos() == end);
        } catch (const EReadError&) {
            FUZZ_CHECK(want == Outcome::ReadError);
            // The position after a short read is left unchecked, so it is set back to the start
            // and the program goes on from a known place.
            mStream.SetPosition(p);
        } catch (const EEncodingError&) {
            FUZZ_CHECK(want == Outcome::EncodingError);
            FUZZ_CHECK(Pos() == end); // the bytes are consumed
        }
    }

    // The entries a Strings value at p yields before it ends, and how.
    Outcome RefStrings(std::int64_t p, std::int32_t& count, std::vector<std::u16string>& entries,
                       std::int64_t& end) const {
        entries.clear();
        const auto n = mOracle.Scalar<std::int32_t>(p);
        if (!n)
            return Outcome::ReadError;
        count = *n;
        end = p + 4;
        if (count <= 0)
            return Outcome::Value;
        // An entry needs at least its four length bytes, so the rest divided by 4 is the highest
        // possible count. With 10 bytes left that is 2, and a count of 3 is refused before any
        // entry is added.
        if (count > (static_cast<std::int64_t>(mOracle.Size()) - end) / 4)
            return Outcome::ReadError; // the count cannot be there: nothing is read
        for (std::int32_t i = 0; i < count; ++i) {
            std::u16string text;
            // end is both the start and the result: the start is passed by value, so RefText can
            // overwrite end without losing it.
            const Outcome o = RefText(end, text, end);
            // Entries decoded before the failure stay in the list, because the caller expects to
            // find them in the helper's list too.
            if (o != Outcome::Value)
                return o;
            entries.push_back(text);
        }
        return Outcome::Value;
    }

    // Both kinds of list start with an entry "kept", which shows that reading appends and does not
    // clear what was there.
    void ReadStrings(bool nameValue) {
        const std::int64_t p = Pos();
        std::int32_t count = 0;
        std::vector<std::u16string> expected;
        std::int64_t end = p;
        const Outcome want = RefStrings(p, count, expected, end);

        TStringList plain;
        plain.Add(u"kept");
        TKXNameValueList pairs;
        pairs.Add(u"kept", u"1");
        TKXNameValueList pairsExpected;
        pairsExpected.Add(u"kept", u"1");
        // The expected pairs are built through the list's own Add, with the text as name and an
        // empty value, so anything Add does to them applies to both sides.
        for (const auto& e : expected)
            pairsExpected.Add(e, u"");

        Outcome got = Outcome::Value;
        try {
            const std::int32_t n =
                nameValue ? mHelper.ReadStrings(pairs) : mHelper.ReadStrings(plain);
            // The stored count is returned as it is, even when negative: a count of -5 must come
            // back as -5 with nothing added.
            FUZZ_CHECK(n == count);
        } catch (const EReadError&) {
            got = Outcome::ReadError;
        } catch (const EEncodingError&) {
            got = Outcome::EncodingError;
        }
        FUZZ_CHECK(got == want);
        // The end is compared only after success. A read error sets the position back below; after
        // an encoding error the next operation starts wherever the helper stopped.
        if (got == Outcome::Value)
            FUZZ_CHECK(Pos() == end);
        if (got == Outcome::ReadError)
            mStream.SetPosition(p);
        // The entries read before a failure stay in the list.
        if (nameValue) {
            FUZZ_CHECK(pairs.Count() == pairsExpected.Count());
            for (std::int32_t i = 0; i < pairs.Count(); ++i) {
                FUZZ_CHECK(pairs.Names(i) == pairsExpected.Names(i));
                FUZZ_CHECK(pairs.ValueFromIndex(i) == pairsExpected.ValueFromIndex(i));
            }
        } else {
            // An update begun while filling the list must be closed again even when the read was
            // cut off by an exception.
            FUZZ_CHECK(plain.UpdateCount() == 0);
            FUZZ_CHECK(static_cast<std::size_t>(plain.Count()) == expected.size() + 1);
            for (std::size_t i = 0; i < expected.size(); ++i)
                FUZZ_CHECK(plain.Strings(static_cast<std::int32_t>(i + 1)) == expected[i]);
        }
    }

    // Works out the expected line before calling the helper. The order of the cases matters: a
    // line ending within the limit wins, then a line that is too long, then the end of the data,
    // then an unended last line.
    void ReadLine() {
        const std::int64_t p = Pos();
        const std::int64_t size = static_cast<std::int64_t>(mOracle.Size());
        // Read anew on each call, since an earlier step may have changed the limit; the 64-bit
        // type keeps max + 2 from overflowing.
        const std::int64_t max = MaxReadLineLength;
        // The first CR LF from p on.
        std::int64_t j = -1;
        // Looks at two bytes at a time, so a CR in the last byte is not taken for a line end.
        for (std::int64_t k = p; k + 1 < size; ++k) {
            if (mOracle.data[static_cast<std::size_t>(k)] == 13 &&
                mOracle.data[static_cast<std::size_t>(k + 1)] == 10) {
                j = k;
                break;
            }
        }
        Outcome want = Outcome::Value;
        std::string_view lineBytes;
        std::int64_t end = p;
        // The limit counts the line without its ending. With a limit of 5, five bytes and CR LF
        // are accepted and the position moves by 7.
        if (j >= 0 && j - p <= max) {
            lineBytes = *mOracle.At(p, j - p);
            end = j + 2;
        } else if (size - p >= max + 2) {
            want = Outcome::LineTooLong;
            // The text is refused once max + 2 bytes hold no line end, and exactly those are
            // consumed: with a limit of 5, the position moves by 7 however much follows.
            end = p + max + 2;
        } else if (p >= size) {
            want = Outcome::ReadError;
        } else if (size - p > max) {
            // An unended last line one byte too long: refused like any
            // other line that long, its bytes consumed.
            want = Outcome::LineTooLong;
            end = size;
        } else {
            lineBytes = *mOracle.At(p, size - p); // the last line, unended
            end = size;
        }
        std::u16string expected;
        // Decoding comes after the end was settled, so a line with bad UTF-8 is still consumed
        // together with its CR LF.
        if (want == Outcome::Value && !ref::DecodeUtf8(lineBytes, expected))
            want = Outcome::EncodingError;

        try {
            FUZZ_CHECK(mHelper.ReadLine() == expected);
            FUZZ_CHECK(want == Outcome::Value);
        } catch (const EReadError&) {
            FUZZ_CHECK(want == Outcome::ReadError);
        } catch (const EEncodingError&) {
            FUZZ_CHECK(want == Outcome::EncodingError);
        } catch (const Exception& e) {
            // A line over the limit arrives as a general Exception, so it is recognised by its
            // message after the two specific types have been ruled out.
            FUZZ_CHECK(want == Outcome::LineTooLong);
            FUZZ_CHECK(e.Message() == AsciiToUtf16(kMaxReadLineLengthExceeded));
        }
        // Unlike the text and list reads, this one has a defined end position for failures too, so
        // it is compared whatever the outcome.
        FUZZ_CHECK(Pos() == end);
    }

    // Covers the whole stream from offset 0, wherever the position is, and a successful call must
    // leave that position as it was.
    void AsString() {
        const std::int64_t p = Pos();
        std::u16string expected;
        const bool valid =
            ref::DecodeUtf8(*mOracle.At(0, static_cast<std::int64_t>(mOracle.Size())), expected);
        try {
            FUZZ_CHECK(mHelper.AsString() == expected);
            FUZZ_CHECK(valid);
            FUZZ_CHECK(Pos() == p);
        } catch (const EEncodingError&) {
            FUZZ_CHECK(!valid);
            // After a failed conversion the position is not compared but set back, so the next
            // step starts from p.
            mStream.SetPosition(p);
        }
    }

    // The encodings a search can meet, chosen by the first bytes of the stream; Ansi applies when
    // no byte order mark is found.
    enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

    // Decides from the start of the stream, even when the search begins later. The sizes are
    // tested before the bytes, so short streams fall through to Ansi.
    Encoding StreamEncoding() const {
        const Bytes& d = mOracle.data;
        if (d.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
            return Encoding::Utf8;
        if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xFE)
            return Encoding::Utf16LE;
        if (d.size() >= 2 && d[0] == 0xFE && d[1] == 0xFF)
            return Encoding::Utf16BE;
        return Encoding::Ansi;
    }

    // Text of the bytes [from, size) in the encoding: false when they do
    // not decode. skip receives the continuation bytes a UTF-8 search skips
    // at a start inside a character.
    bool DecodeFrom(Encoding enc, std::int64_t from, std::u16string& text,
                    std::size_t& skip) const {
        text.clear();
        skip = 0;
        // A start beyond the end yields nothing here, which is then treated as empty text and not
        // as a failure.
        const auto all = mOracle.At(from, static_cast<std::int64_t>(mOracle.Size()) - from);
        std::string_view b = all ? *all : std::string_view();
        switch (enc) {
        case Encoding::Ansi:
            text = AnsiToUtf16(b);
            return true;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE:
            if (b.size() == 1)
                return false; // a block that yields no character
            // Stops before an odd last byte, which is ignored as long as at least one full unit
            // came before it.
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
                // Little endian has the low byte first: the bytes 41 00 give U+0041, while the
                // same bytes in big endian give U+4100.
                const unsigned lo =
                    static_cast<unsigned char>(b[i + (enc == Encoding::Utf16LE ? 0 : 1)]);
                const unsigned hi =
                    static_cast<unsigned char>(b[i + (enc == Encoding::Utf16LE ? 1 : 0)]);
                text.push_back(static_cast<char16_t>(lo | (hi << 8)));
            }
            return true;
        case Encoding::Utf8:
            // A UTF-8 character has at most three continuation bytes, so no more are skipped.
            // Starting at the second byte of a three-byte character skips two.
            while (skip < 3 && skip < b.size() &&
                   (static_cast<unsigned char>(b[skip]) & 0xC0) == 0x80)
                ++skip;
            return ref::DecodeUtf8(b.substr(skip), text);
        }
        return false;
    }

    // Draws the search arguments from the program, works out the expected match from the decoded
    // text and holds the helper to it. How strict the comparison is depends on the encoding and on
    // how much data there is to search.
    void FindString() {
        const std::int64_t size = static_cast<std::int64_t>(mOracle.Size());
        const std::int64_t p = Pos();
        // Start positions run from -8 to at most size + 7, so that starts before the data and past
        // its end are tried as well.
        const std::int64_t startPos = static_cast<std::int64_t>(mProgram.Word() % (size + 16)) - 8;
        const std::uint8_t endChoice = mProgram.Byte();
        // Half of the choices give 0, which means no end limit. The others spread from -16 to size
        // + 48: for 100 bytes, choice 128 gives -16 and choice 255 gives 148.
        const std::int64_t endPos =
            endChoice < 128 ? 0 : (endChoice - 128) * (size + 64) / 127 - 16;
        // One number serves three purposes: the lowest bit picks the source text, the bits above
        // it the place in it, and the top bit adds a further character to the pattern.
        const std::uint16_t patFrom = mProgram.Word();
        const std::uint8_t patLen = mProgram.Byte() % 12;

        const Encoding enc = StreamEncoding();
        // A negative start is expected to act like 0.
        const std::int64_t from = startPos < 0 ? 0 : startPos;
        std::u16string text;
        std::size_t skip = 0;
        const bool decodes = DecodeFrom(enc, from, text, skip);

        // The pattern: a piece of the text that follows, or of what lies before.
        std::u16string all;
        std::size_t unusedSkip = 0;
        // Decoded as ANSI, which cannot fail here, so there is a source for patterns even when the
        // text itself does not decode.
        DecodeFrom(Encoding::Ansi, 0, all, unusedSkip);
        const std::u16string& source = (patFrom & 1) && decodes ? text : all;
        std::u16string pattern;
        // The remainder keeps the start inside the source, and substr shortens the piece at the
        // end. An empty source must be left out, as it would mean dividing by zero.
        if (!source.empty())
            pattern = source.substr((patFrom >> 1) % source.size(), patLen);
        if (patFrom & 0x8000)
            pattern += u"\uFFFF";

        std::optional<std::int64_t> got;
        bool threw = false;
        try {
            got = mHelper.FindString(pattern, startPos, endPos);
        } catch (const EEncodingError&) {
            threw = true;
        }
        FUZZ_CHECK(Pos() == p); // restored on every path
        // An empty pattern counts as not found and must not raise an error, even where the
        // stream's text is malformed.
        if (pattern.empty()) {
            FUZZ_CHECK(!threw && got == -1);
            return;
        }
        const std::size_t at = decodes ? text.find(pattern) : std::u16string::npos;
        if (enc == Encoding::Ansi) {
            // One byte per character: the first occurrence, its offset plus 1.
            FUZZ_CHECK(!threw);
            // Offsets count from 1 and from the beginning of the stream, not of the search: a
            // start of 4 and a match at index 3 give 8.
            const std::int64_t first =
                at == std::u16string::npos ? -1 : from + static_cast<std::int64_t>(at) + 1;
            if (endPos <= 0 || first < 0) {
                FUZZ_CHECK(*got == first);
            } else {
                // The search ends after the block that reaches EndPos.
                FUZZ_CHECK(*got == -1 || *got == first);
                // A match that lies wholly before the limit has to be found. With a result of 8
                // and a pattern of 2, its last byte ends at 9, so a limit of 9 or more requires
                // it.
                if (first - 1 + static_cast<std::int64_t>(pattern.size()) <= endPos)
                    FUZZ_CHECK(*got == first);
            }
            return;
        }
        // Other encodings: exact within one block.
        if (size - from <= 4096 && pattern.size() < 1000) {
            if (!decodes) {
                FUZZ_CHECK(threw);
            } else {
                FUZZ_CHECK(!threw);
                const std::int64_t expected = at == std::u16string::npos
                                                  ? -1
                                                  : from + static_cast<std::int64_t>(skip) +
                                                        static_cast<std::int64_t>(at) + 1;
                // The skipped continuation bytes belong to the offset: a start of 4, two bytes
                // skipped and a match at index 3 give 10. The index counts UTF-16 units of the
                // decoded text.
                FUZZ_CHECK(*got == expected);
            }
        } else if (!threw) {
            // With more data or a longer pattern only weaker rules are held: a result lies after
            // the start, and a pattern that the whole text lacks must not be reported.
            FUZZ_CHECK(*got == -1 || *got > from);
            if (decodes && at == std::u16string::npos)
                FUZZ_CHECK(*got == -1);
        }
    }

    // Goes up to four bytes past the end, so that later reads are also tried at and beyond the end
    // of the data.
    void Seek() {
        const std::int64_t size = static_cast<std::int64_t>(mOracle.Size());
        mStream.SetPosition(static_cast<std::int64_t>(mProgram.Word()) % (size + 5));
    }

    // Values written and read back on a stream of their own.
    void RoundTrip() {
        // A separate stream is needed because Run checks at the end that the main one is
        // unchanged.
        TMemoryStream scratch;
        TStreamHelper h(&scratch, false);
        const std::uint8_t b = mProgram.Byte();
        const std::uint16_t w = mProgram.Word();
        const std::int32_t i = static_cast<std::int32_t>(mProgram.U32());
        const std::int64_t l = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(mProgram.U32()) << 32 | mProgram.U32());
        double d;
        // Taking the double from raw bits lets NaN, infinities and negative zero turn up.
        std::memcpy(&d, &l, sizeof d);
        std::u16string text;
        // Up to seven arbitrary UTF-16 units, which may include surrogates without a partner.
        for (std::uint8_t n = mProgram.Byte() % 8; n > 0; --n)
            text.push_back(static_cast<char16_t>(mProgram.Word()));
        TStringList list;
        list.Add(text);
        list.Add(u"");
        TKXMinStringList mini;
        mini.Add(text);
        h.WriteBoolean(b != 0);
        h.WriteByte(b);
        h.WriteWord(w);
        h.WriteInteger(i);
        h.WriteInt64(l);
        h.WriteDouble(d);
        h.WriteText(text);
        h.WriteStrings(&list);
        h.WriteStrings(&mini);
        // A null list must be written as a count of 0, which is read back below as a plain
        // integer.
        h.WriteStrings(nullptr);
        // The same text is written with a line end and then without one, so that both kinds of
        // last line can be read back.
        h.WriteLine(text);
        h.Write(text);
        // From here on the reads must follow the order of the writes, since nothing in the stream
        // tells one value from the next.
        scratch.SetPosition(0);
        FUZZ_CHECK(h.ReadBoolean() == (b != 0));
        FUZZ_CHECK(h.ReadByte() == b);
        FUZZ_CHECK(h.ReadWord() == w);
        FUZZ_CHECK(h.ReadInteger() == i);
        FUZZ_CHECK(h.ReadInt64() == l);
        const double back = h.ReadDouble();
        FUZZ_CHECK(std::memcmp(&back, &d, sizeof d) == 0);
        // Unpaired surrogates have no UTF-8 form and are replaced on writing, so the reads are
        // compared with the cleaned text.
        const std::u16string clean = ref::ReplaceUnpaired(text);
        FUZZ_CHECK(h.ReadText() == clean);
        TStringList again;
        FUZZ_CHECK(h.ReadStrings(again) == 2);
        FUZZ_CHECK(again.Count() == 2 && again.Strings(0) == clean && again.Strings(1).empty());
        TStringList one;
        FUZZ_CHECK(h.ReadStrings(one) == 1 && one.Strings(0) == clean);
        FUZZ_CHECK(h.ReadInteger() == 0);
        const std::int32_t savedMax = MaxReadLineLength;
        // An earlier step may have set the limit as low as 0, while seven units can take 21 bytes
        // of UTF-8, so the limit is raised for these lines.
        MaxReadLineLength = 32768;
        // A CR LF inside the text would end the line early and shift what follows, so the line
        // reads are left out for such a text.
        const bool hasCrLf = clean.find(u"\r\n") != std::u16string::npos;
        if (!hasCrLf) {
            FUZZ_CHECK(h.ReadLine() == clean);
            // The second copy of an empty text adds no bytes, so the next ReadLine finds the end
            // of the stream and must raise a read error.
            if (clean.empty()) {
                bool threw = false;
                try {
                    h.ReadLine(); // nothing left
                } catch (const EReadError&) {
                    threw = true;
                }
                FUZZ_CHECK(threw);
            } else {
                FUZZ_CHECK(h.ReadLine() == clean); // the unended last line
            }
            FUZZ_CHECK(scratch.Position() == scratch.Size());
        }
        // Gives the limit chosen by the program back to the steps that follow.
        MaxReadLineLength = savedMax;
    }

    // The remainder maps each byte to one of 16 operations, so no program byte is invalid.
    void Step(std::uint8_t op) {
        switch (op % 16) {
        case 0:
            ReadBoolean();
            break;
        case 1:
            Scalar<std::uint8_t>([&] { return mHelper.ReadByte(); });
            break;
        case 2:
            Scalar<std::uint16_t>([&] { return mHelper.ReadWord(); });
            break;
        case 3:
            Scalar<std::int32_t>([&] { return mHelper.ReadInteger(); });
            break;
        case 4:
            Scalar<std::int64_t>([&] { return mHelper.ReadInt64(); });
            break;
        case 5:
            Scalar<double>([&] { return mHelper.ReadDouble(); });
            break;
        case 6:
            ReadText(false);
            break;
        case 7:
            ReadText(true);
            break;
        case 8:
            ReadStrings(false);
            break;
        case 9:
            ReadStrings(true);
            break;
        case 10:
            ReadLine();
            break;
        case 11:
            AsString();
            break;
        case 12:
            FindString();
            break;
        case 13:
            Seek();
            break;
        case 14:
            MaxReadLineLength = mProgram.Byte();
            // Sets limits from 0 to 255, short enough for the ReadLine cases around the limit to
            // be reached with small inputs.
            break;
        case 15:
            RoundTrip();
            break;
        }
    }

    Oracle mOracle;
    // Declared before mHelper because members are built in this order and the helper receives this
    // stream's address.
    TMemoryStream mStream;
    TStreamHelper mHelper;
    // A reference to the caller's input, so arguments taken inside an operation also move Run's
    // loop forward.
    TFuzzInput& mProgram;
};

} // namespace

// Splits the input, runs the checker once and restores the global line limit, so that one input
// cannot change the result of the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    // The remainder keeps the program below 64 bytes, so a first byte of 70 asks for 6 and the
    // rest of the input goes to the content.
    const std::size_t programSize = in.Byte() % 64;
    const std::string_view program = in.Bytes(programSize);
    const std::string_view content = in.Rest();
    TFuzzInput programInput(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    const std::int32_t savedMax = MaxReadLineLength;
    // Needs to be a named variable that lives through Run, because the oracle only refers to it.
    const Bytes bytes(content.begin(), content.end());
    Checker(bytes, programInput).Run();
    MaxReadLineLength = savedMax;
    return 0;
}
