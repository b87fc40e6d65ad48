#include "session_log/SessionLookup.h"

#include <algorithm>
#include <string>

std::int32_t FindSessionByIdPart(const TSessions& sessions, std::u16string_view part) {
    return FindSessionByIdPart(sessions, part, 0);
}

std::int32_t FindSessionByIdPart(const TSessions& sessions, std::u16string_view part, std::int32_t from) {
    if (part.empty())
        return -1;
    // Ids are kept one byte per code unit where they can be: such an id is
    // searched as bytes, without making a text of it, for the part in the
    // same form (when the part has a unit above 255, only a wide id can
    // hold it).
    const bool partNarrow = std::all_of(part.begin(), part.end(), [](char16_t c) { return c <= 0xFF; });
    std::string narrowPart;
    if (partNarrow)
        for (const char16_t c : part)
            narrowPart.push_back(static_cast<char>(c));
    const std::int32_t count = sessions.Count();
    for (std::int32_t i = std::max<std::int32_t>(from, 0); i < count; ++i) {
        const TPooledText& id = sessions.Session(i)->IdText();
        if (id.Length() < part.size())
            continue;
        if (id.IsNarrow()) {
            if (partNarrow &&
                std::string_view(reinterpret_cast<const char*>(id.Bytes()), id.Length()).find(narrowPart) !=
                    std::string_view::npos)
                return i;
        } else if (id.Str().find(part) != std::u16string::npos) {
            return i;
        }
    }
    return -1;
}
