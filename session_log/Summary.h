// The application summary and the texts around a load.
#pragma once

#include "session_log/Sessions.h"

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

// "True" or "False".
std::u16string BooleanToText(bool value);

// The application summary lines of a loaded registry.
std::vector<std::u16string> ApplicationSummaryLines(const TSessions& sessions, std::int32_t version,
                                                    const std::locale& loc = std::locale());

// The text of an error box: the message, with a full stop added when its
// last character's code is above that of ".".
std::u16string ErrorBoxText(const std::u16string& message);
