// Finding a session by a part of its id, as the lookup box does.
#pragma once

#include "session_log/Sessions.h"

#include <cstdint>
#include <string_view>

// The first entry of the registry's list, in list order, whose id holds part
// as a run of consecutive code units, compared exactly (case-sensitive, no
// wildcards); -1 when there is none. An empty part occurs in no id, and
// nothing occurs in an empty id.
std::int32_t FindSessionByIdPart(const TSessions& sessions, std::u16string_view part);
// The same, from entry from on (entries before it are not looked at); -1
// when none from there on holds part.
std::int32_t FindSessionByIdPart(const TSessions& sessions, std::u16string_view part, std::int32_t from);
