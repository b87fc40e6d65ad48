#include "query/ColumnValues.h"

#include "platform/Intrinsics.h"
#include "platform/TextConv.h"
#include "query/SessionColumns.h"
#include "session_log/Sessions.h"

#include <array>

namespace {

// Every CR LF pair, scanned from the left, replaced by "; " (the grid's
// form of the field lists); CR and LF are ASCII, so bytes do for UTF-8.
void ReplaceCrLfUtf8(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            break;
        }
        out.append(text.data() + i, cr - i);
        if (cr + 1 < text.size() && text[cr + 1] == '\n') {
            out.append("; ", 2);
            i = cr + 2;
        } else {
            out.push_back('\r');
            i = cr + 1;
        }
    }
}

// A text of a private layout's record that is not plain UTF-8 (it may hold
// encoded surrogates), as UTF-8 in out: an unpaired surrogate becomes U+FFFD.
void PrivateTextAsUtf8(std::string_view bytes, std::string& out) {
    std::u16string wide;
    AppendRecordText(wide, bytes, TRecordLayout::Private());
    out.clear();
    AppendUtf16AsUtf8(out, wide);
}

bool IsAscii(std::string_view text) {
    return kx::AllAscii(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Appends an entry of a field list with every CR LF in it made "; ", then
// the "; " that ends it: the grid's form of the lists.
void AppendEntry(std::string& out, std::string_view entry) {
    if (entry.find('\r') == std::string_view::npos) {
        out.append(entry);
    } else {
        std::string part;
        ReplaceCrLfUtf8(entry, part);
        out += part;
    }
    out.append("; ", 2);
}

} // namespace

bool IdUtf8(const TSession& session, std::string& buffer, std::string_view& out) {
    const TPooledText& id = session.IdText();
    if (id.IsNarrow() && kx::AllAscii(id.Bytes(), id.Length())) {
        out = std::string_view(reinterpret_cast<const char*>(id.Bytes()), id.Length());
        return true;
    }
    buffer.clear();
    AppendUtf16AsUtf8(buffer, id.Str());
    out = buffer;
    return false;
}

std::string_view FieldTextUtf8(const TFieldView& view, const TRecordLayout& layout,
                               std::string& buffer) {
    const std::string_view text(reinterpret_cast<const char*>(view.Bytes), view.Length);
    if (!layout.PrivateForm || IsAscii(text))
        return text;
    PrivateTextAsUtf8(text, buffer);
    return buffer;
}

std::string_view FieldListUtf8(const TFieldView& view, std::string& buffer) {
    if (view.Entries == 0 || view.Length == 0)
        return "";
    buffer.clear();
    if (view.Entries > 0) {
        ForEachEntry(view, [&buffer](std::string_view entry) { AppendEntry(buffer, entry); });
    } else {
        // The private layout's list: one text, every entry followed by CR LF.
        std::string_view text(reinterpret_cast<const char*>(view.Bytes), view.Length);
        std::string converted;
        if (!IsAscii(text)) {
            PrivateTextAsUtf8(text, converted);
            text = converted;
        }
        ReplaceCrLfUtf8(text, buffer);
    }
    return buffer;
}

const std::string& KindTextUtf8(TSessionEventKind kind) {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> t;
        for (int k = 0; k < 256; ++k)
            t[static_cast<std::size_t>(k)] = Utf16ToUtf8(EventKindText(static_cast<TSessionEventKind>(k)));
        return t;
    }();
    return texts[kind];
}

std::string_view FileUtf8(const TSessions& sessions, std::int32_t file, std::string& buffer) {
    if (file < 0 || file >= sessions.FileCount())
        return {};
    buffer.clear();
    AppendUtf16AsUtf8(buffer, sessions.FileName(file));
    return buffer;
}

TRecordField EventField(int column) {
    switch (column) {
    case ecRemoteAddr:
        return rfRemoteAddr;
    case ecPath:
        return rfPathInfo;
    case ecCookies:
        return rfCookieFields;
    case ecContent:
        return rfContentFields;
    default:
        return kRecordFieldCount;
    }
}
