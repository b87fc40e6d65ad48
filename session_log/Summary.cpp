#include "session_log/Summary.h"

#include "platform/LocaleText.h"
#include "session_log/Duration.h"
#include "session_log/Expiry.h"

std::u16string BooleanToText(bool value) {
    return value ? u"True" : u"False";
}

std::vector<std::u16string> ApplicationSummaryLines(const TSessions& sessions, std::int32_t version,
                                                    const std::locale& loc) {
    std::vector<std::u16string> lines;
    if (version >= 2) {
        lines.push_back(u"Allow Multiple Sessions Per User: " + BooleanToText(sessions.AllowMulti()));
        // "Timout" is the product's own spelling, kept as users know it.
        lines.push_back(u"Session Timout: " + IntToText(sessions.SessionTimeout()));
        lines.push_back(u"----------------------");
    }
    lines.push_back(u"Total sessions in file: " + IntToText(sessions.Count()));
    lines.push_back(u"Max concurrent sessions: " + IntToText(sessions.MaxSessions()));
    lines.push_back(u"Active sessions: " + IntToText(sessions.ActiveSessions()));
    lines.push_back(u"Expired sessions: " + IntToText(sessions.ExpiredSessions()));
    lines.push_back(u"Number of requests processed: " + IntToText(sessions.RequestCount()));

    // "Set" is a strict comparison that not-a-number never passes; an
    // infinite or out-of-calendar value shows its number instead of a date
    // and has an empty duration.
    const TDateTime first = sessions.FirstWritten();
    const TDateTime last = sessions.LastWritten();
    const bool firstSet = IsDateTimeSet(first);
    const bool lastSet = IsDateTimeSet(last);
    if (firstSet)
        lines.push_back(u"First Request at: " + DateTimeToText(first, loc));
    if (lastSet)
        lines.push_back(u"Last Request at: " + DateTimeToText(last, loc));
    if (firstSet && lastSet) {
        lines.push_back(u"Duration: " + FormatDuration(last, first));
        // A rate needs a real time range: both ends valid date-times.
        if (IsValidDateTime(first) && IsValidDateTime(last)) {
            const double span = (last - first) * 86400.0;
            if (span > 0.0)
                lines.push_back(u"Request/second: " +
                                FloatToText000(static_cast<double>(sessions.RequestCount()) / span, loc));
        }
    }
    return lines;
}

std::u16string ErrorBoxText(const std::u16string& message) {
    std::u16string text = message;
    if (!text.empty() && text.back() > u'.')
        text.push_back(u'.');
    return text;
}
