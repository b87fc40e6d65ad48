// SQL functions of the query connections, and the plain functions behind
// them for native code that must answer as the SQL does:
//
//   network(addr)    the /24 network of an IPv4 address ('10.1.2.0/24') or
//                    the /64 network of an IPv6 address ('2001:db8:0:1::/64';
//                    an IPv4-mapped IPv6 address counts as IPv4); NULL for
//                    anything else
//   ip_family(addr)  4 or 6, NULL for anything that is no address
//   has_field(fields, name, ...)
//                    1 when an entry of the field list (the `content` or
//                    `cookies` column: entries followed by "; ", or by CR LF
//                    as the registry keeps them; each 'name=value' or a bare
//                    name) has one of the names, ignoring the case of ASCII
//                    letters; else 0
//
// and LIKE itself, as SQLite answers it but reading texts in place (see
// query/LikeFunction.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

struct sqlite3;

// The network text of an address as network() gives it; empty where it
// gives NULL.
std::string NetworkOf(std::string_view address);
// 4, 6, or 0 where ip_family() gives NULL.
int IpFamilyOf(std::string_view address);
// Whether a and b are equal when ASCII letters are compared without case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
// has_field() over UTF-8 field lists.
bool HasFieldNamed(std::string_view fields, std::span<const std::string> names);
// The ASCII lower case of text (other bytes kept), as SQLite's lower().
std::string AsciiLower(std::string_view text);

// Registers the functions above, and LIKE, on db; an SQLite result code.
int RegisterLogFunctions(sqlite3* db);
