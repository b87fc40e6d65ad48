/*
 * Gives a SQLite connection the functions network(), ip_family() and has_field(), and the
 * replacement for LIKE. Each callback here unpacks its SQL values through ArgText and leaves the
 * work to a plain C++ function that knows nothing of SQLite. A text that is no address comes back
 * from those as an empty string or family 0, which the callbacks turn into NULL.
 */
#include "query/LogFunctions.h"

#include "platform/IpAddress.h"
#include "query/LikeFunction.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The address parsed as SQL reads it: an IPv4-mapped address as IPv4.
TIpAddress ParseAddress(std::string_view text) {
    return ParseIpAddress(text, TMappedIPv4::AsIPv4);
}

// The text is asked for before its byte count, since sqlite3_value_text may convert the value and
// the count must be that of the converted form. The view points into SQLite's memory, so it is
// used only within the callback.
std::string_view ArgText(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void NetworkFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string net = NetworkOf(ArgText(argv[0]));
    if (net.empty())
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, net.data(), static_cast<int>(net.size()), SQLITE_TRANSIENT);
}

void FamilyFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int family = sqlite3_value_type(argv[0]) == SQLITE_NULL ? 0 : IpFamilyOf(ArgText(argv[0]));
    if (family == 0)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_int(ctx, family);
}

void HasFieldFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Registered with -1, SQLite accepts any number of arguments, so the minimum is enforced here.
    if (argc < 2) {
        sqlite3_result_error(ctx, "has_field() takes a field list and at least one name", -1);
        return;
    }
    // A NULL list has no fields, so the answer is 0 rather than NULL, and NOT has_field(...)
    // selects such rows.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(argc - 1));
    for (int i = 1; i < argc; ++i)
        names.emplace_back(ArgText(argv[i]));
    sqlite3_result_int(ctx, HasFieldNamed(ArgText(argv[0]), names) ? 1 : 0);
}

} // namespace

// Folds only A to Z. Bytes of 80 and above must be equal, so non-ASCII letters in UTF-8 match only
// in the same case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string NetworkOf(std::string_view address) {
    const TIpAddress a = ParseAddress(address);
    char text[64];
    if (a.Family == 4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.0/24", a.Bytes[0], a.Bytes[1], a.Bytes[2]);
        return text;
    }
    if (a.Family == 6) {
        // Address bytes come high byte first: 20 01 makes group 0x2001. Zero groups are written
        // out, so 2001:db8::1 gives 2001:db8:0:0::/64.
        unsigned groups[4];
        for (std::size_t g = 0; g < 4; ++g)
            groups[g] = static_cast<unsigned>(a.Bytes[2 * g] << 8 | a.Bytes[2 * g + 1]);
        std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", groups[0], groups[1], groups[2], groups[3]);
        return text;
    }
    return {};
}

int IpFamilyOf(std::string_view address) {
    return ParseAddress(address).Family;
}

bool HasFieldNamed(std::string_view fields, std::span<const std::string> names) {
    while (!fields.empty()) {
        // The entries end with CR LF in the registry and with "; " in the
        // tables' columns.
        const std::size_t end = std::min(fields.find("\r\n"), fields.find("; "));
        // With no separator left, end is npos and the entry is the whole rest. From "a=1; b=2" the
        // first round takes "a=1" and leaves "b=2".
        std::string_view entry = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
        // Only the name before the first '=' is compared; an entry without '=' counts as a name in
        // full.
        entry = entry.substr(0, entry.find('='));
        for (const std::string& name : names)
            if (EqualIgnoringAsciiCase(entry, name))
                return true;
    }
    return false;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return lower;
}

// Each registration runs only if the one before succeeded, so the first error code is returned and
// functions registered before it stay on the connection. The deterministic flag requires that
// equal arguments give equal results, which lets SQLite evaluate constant calls once.
int RegisterLogFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function_v2(db, "network", 1, flags, nullptr, NetworkFunction, nullptr, nullptr,
                                        nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "ip_family", 1, flags, nullptr, FamilyFunction, nullptr, nullptr,
                                        nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "has_field", -1, flags, nullptr, HasFieldFunction, nullptr, nullptr,
                                        nullptr);
    if (rc == SQLITE_OK)
        rc = RegisterLikeFunction(db);
    return rc;
}
