// A report (ReportData.h) as one HTML page that needs nothing else: its
// style is in the page, its charts are inline SVG, and it loads no script,
// style sheet, font or picture from anywhere (its content security policy
// forbids every load, so it opens the same from a mail attachment with no
// network). It follows the reader's light or dark preference and prints on
// white. Every text from the log is escaped (HtmlText.h) and cut to a
// readable length; the lists are as long as TReportLimits made them.
#pragma once

#include "report/ReportData.h"

#include <string>

// What the page says about its own making.
struct TReportPage {
    std::string Program;   // "kxlog 1.0.0"
    std::string WrittenAt; // the local time it was written, as shown
};

std::string ReportHtml(const TReportData& data, const TReportPage& page);

// The longest text from the log a page shows whole, in bytes; a longer one
// is cut at a character's start and ends with an ellipsis.
inline constexpr std::size_t kReportTextBytes = 300;
