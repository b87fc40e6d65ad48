// Text from outside put into an HTML page: every character that could end a
// text or an attribute value written as a character reference, and what an
// HTML parser takes as an error in its input replaced, so that a log's text
// can never become markup.
#pragma once

#include <string>
#include <string_view>

// Appends text (UTF-8, or bytes that should be) to out as the content of an
// element or of an attribute value in double quotes: '&', '<', '>', '"' and
// '\'' as character references; bytes that are not well-formed UTF-8,
// surrogates, control characters other than tab, line feed and carriage
// return, and noncharacters as U+FFFD.
void AppendHtmlText(std::string& out, std::string_view text);
std::string HtmlText(std::string_view text);
