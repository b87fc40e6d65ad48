// A strict JSON reader (RFC 8259) for checking what the tools write: it
// accepts exactly the grammar and builds a tree; strings are returned as
// UTF-16 with \u escapes taken unit by unit, so unpaired surrogates survive.
#pragma once

#include "fuzz/RefUtf8.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

// Value and Member contain each other, so one has to be declared first; a vector may name a type
// that is still incomplete here.
struct Member;

// Type tells which of the other fields holds the value; the rest keep their defaults.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } Type = Kind::Null;
    bool Bool = false;
    double Number = 0.0;
    std::u16string String;
    std::vector<Value> Array;
    std::vector<Member> Object;

    // The member of that name, or null.
    const Value* Get(std::u16string_view name) const;
};

struct Member {
    std::u16string Name;
    Value Val;
};

// Defined after Member because the loop needs the complete type. With duplicate names the first
// one wins, and a Value that is not an object has no members and gives null. The pointer refers
// into this tree.
inline const Value* Value::Get(std::u16string_view name) const {
    for (const Member& m : Object)
        if (m.Name == name)
            return &m.Val;
    return nullptr;
}

// Recursive descent over one cursor, mPos, that never moves back. Each reader starts on the first
// character of its construct and, on success, leaves the cursor just past it; after a failure both
// cursor and output stay half done. The text is only viewed, so it must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : mText(text) {}

    // False when the text is not exactly one JSON value (with white space).
    bool Parse(Value& out) {
        SkipSpace();
        if (!ParseValue(out, 0))
            return false;
        SkipSpace();
        // Anything left over is an error: for "1 2" the cursor stops at 2 of 3.
        return mPos == mText.size();
    }

private:
    bool AtEnd() const { return mPos >= mText.size(); }
    // The zero returned at the end matches no token, so callers need no end test of their own.
    char Peek() const { return AtEnd() ? '\0' : mText[mPos]; }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++mPos;
    }
    bool Literal(std::string_view word) {
        // substr shortens at the end of the text, so a cut "nul" simply compares unequal.
        if (mText.substr(mPos, word.size()) != word)
            return false;
        mPos += word.size();
        return true;
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    bool ParseValue(Value& v, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays pass and a
        // 66th fails.
        if (depth > 64)
            return false;
        switch (Peek()) {
        case 'n':
            v.Type = Value::Kind::Null;
            return Literal("null");
        case 't':
            v.Type = Value::Kind::Bool;
            v.Bool = true;
            return Literal("true");
        case 'f':
            v.Type = Value::Kind::Bool;
            // Bool keeps its default, so v must be a fresh Value, as the array and object readers
            // pass.
            return Literal("false");
        case '"':
            v.Type = Value::Kind::String;
            return ParseString(v.String);
        case '[':
            return ParseArray(v, depth);
        case '{':
            return ParseObject(v, depth);
        default:
            return ParseNumber(v);
        }
    }

    bool ParseNumber(Value& v) {
        const std::size_t start = mPos;
        if (Peek() == '-')
            ++mPos;
        // A leading zero ends the integer part: "01" yields 0 here, and the caller then fails on
        // the 1.
        if (Peek() == '0') {
            ++mPos;
        } else if (Digit(Peek()) && Peek() != '0') {
            while (Digit(Peek()))
                ++mPos;
        } else {
            return false;
        }
        if (Peek() == '.') {
            ++mPos;
            if (!Digit(Peek()))
                return false;
            while (Digit(Peek()))
                ++mPos;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++mPos;
            if (Peek() == '+' || Peek() == '-')
                ++mPos;
            if (!Digit(Peek()))
                return false;
            while (Digit(Peek()))
                ++mPos;
        }
        const std::string number(mText.substr(start, mPos - start));
        v.Type = Value::Kind::Number;
        // strtod needs a terminated string, hence the copy. It also takes forms JSON forbids, such
        // as hex, so the grammar is checked first.
        v.Number = std::strtod(number.c_str(), nullptr);
        return true;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool ParseString(std::u16string& out) {
        ++mPos; // opening quote
        out.clear();
        std::string raw; // a run of unescaped bytes, decoded as UTF-8
        // DecodeUtf8 clears its output, so each run is decoded into part and then appended.
        auto flush = [&]() {
            std::u16string part;
            if (!ref::DecodeUtf8(raw, part))
                return false;
            out += part;
            raw.clear();
            return true;
        };
        while (true) {
            if (AtEnd())
                return false;
            const char c = mText[mPos++];
            if (c == '"')
                return flush();
            // Without the cast, bytes from 0x80 up could be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            // The run before the escape goes out first to keep the order; a UTF-8 sequence split
            // by an escape therefore fails.
            if (!flush() || AtEnd())
                return false;
            const char e = mText[mPos++];
            switch (e) {
            case '"':
                out.push_back(u'"');
                break;
            case '\\':
                out.push_back(u'\\');
                break;
            case '/':
                out.push_back(u'/');
                break;
            case 'b':
                out.push_back(u'\b');
                break;
            case 'f':
                out.push_back(u'\f');
                break;
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 't':
                out.push_back(u'\t');
                break;
            case 'u': {
                if (mText.size() - mPos < 4)
                    return false;
                unsigned unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = Hex(mText[mPos++]);
                    if (h < 0)
                        return false;
                    unit = unit * 16 + static_cast<unsigned>(h);
                }
                out.push_back(static_cast<char16_t>(unit));
                break;
            }
            default:
                return false;
            }
        }
    }

    bool ParseArray(Value& v, int depth) {
        v.Type = Value::Kind::Array;
        ++mPos;
        SkipSpace();
        // Emptiness is tested only here, so after a comma a value is required and "[1,]" fails.
        if (Peek() == ']') {
            ++mPos;
            return true;
        }
        while (true) {
            SkipSpace();
            v.Array.emplace_back();
            // The element is filled in place; nested calls grow only their own arrays, so the
            // reference stays valid.
            if (!ParseValue(v.Array.back(), depth + 1))
                return false;
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            if (Peek() == ']') {
                ++mPos;
                return true;
            }
            return false;
        }
    }

    bool ParseObject(Value& v, int depth) {
        v.Type = Value::Kind::Object;
        ++mPos;
        SkipSpace();
        if (Peek() == '}') {
            ++mPos;
            return true;
        }
        while (true) {
            SkipSpace();
            if (Peek() != '"')
                return false;
            std::u16string name;
            if (!ParseString(name))
                return false;
            SkipSpace();
            if (Peek() != ':')
                return false;
            ++mPos;
            SkipSpace();
            Value member;
            if (!ParseValue(member, depth + 1))
                return false;
            // Members keep the order of the text, duplicates included.
            v.Object.push_back(Member{std::move(name), std::move(member)});
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            if (Peek() == '}') {
                ++mPos;
                return true;
            }
            return false;
        }
    }

    std::string_view mText;
    std::size_t mPos = 0;
};

} // namespace json
