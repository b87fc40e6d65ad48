/*
 * Turns a session and its events into the texts a user reads: grid cells, summary lines and the
 * line naming the source files. Nothing is cached apart from the header arrays; event and session
 * texts are fetched through the session at each call, so a log that changed on disk can make these
 * functions throw. Dates follow the locale passed in.
 */
#include "session_log/SessionView.h"

#include "platform/LocaleText.h"
#include "session_log/Duration.h"

const std::array<std::u16string, kGridColumnCount>& GridHeaders() {
    static const std::array<std::u16string, kGridColumnCount> headers = {
        u"", u"Date/Time", u"Event", u"Path Info", u"Cookie Fields", u"Content Fields",
    };
    return headers;
}

const std::array<std::u16string, kWideGridColumnCount>& WideGridHeaders() {
    static const std::array<std::u16string, kWideGridColumnCount> headers = {
        u"", u"Date/Time", u"Event", u"Path Info", u"Cookie Fields", u"Content Fields", u"Remote Address",
    };
    return headers;
}

std::u16string EventKindText(TSessionEventKind kind) {
    switch (kind) {
    case sekCreated:
        return u"Created";
    case sekDestroyed:
        return u"Destroyed";
    case sekRequest:
        return u"Request";
    case sekResetId:
        return u"Reset Id";
    default:
        // A kind of 7 becomes "Unknown (7)".
        return u"Unknown (" + IntToText(kind) + u")";
    }
}

// Both units of a pair are consumed at once, so "a", CR LF, CR LF, "b" gives "a; ; b". A CR or LF
// standing alone is copied unchanged.
std::u16string ReplaceCrLf(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += u"; ";
            i += 2;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::u16string GridCellText(const TSessionEvent& event, std::int64_t row, TGridColumn column,
                            const std::locale& loc) {
    switch (column) {
    case gcRowNumber:
        return IntToText(row);
    case gcDateTime:
        return DateTimeToText(event.TimeStamp(), loc);
    case gcEvent:
        return EventKindText(event.EventId());
    case gcPathInfo:
        return event.PathInfo();
    case gcCookieFields:
        return ReplaceCrLf(event.CookieFields());
    case gcContentFields:
        return ReplaceCrLf(event.ContentFields());
    case gcRemoteAddr:
        return event.RemoteAddr();
    }
    // Reached for a column number outside the enumerators, which gives an empty cell.
    return {};
}

TSessionSummary SessionSummary(const TSessions& sessions, const TSession& session,
                               const std::locale& loc) {
    TSessionSummary summary;
    std::vector<std::u16string>& lines = summary.Lines;
    const TDateTime createdAt = session.CreatedAt();
    const TDateTime destroyedAt = session.DestroyedAt();
    // Read once and kept, because each NewId call decodes the record again.
    const std::u16string newId = session.NewId();

    lines.push_back(u"Created at: " + DateTimeToText(createdAt, loc));
    // A destruction time takes precedence over a new id, so a session having both gets the
    // "Destroyed at" line alone.
    if (IsDateTimeSet(destroyedAt))
        lines.push_back(u"Destroyed at: " + DateTimeToText(destroyedAt, loc));
    else if (!newId.empty())
        lines.push_back(u"Session ID has changed to: " + newId);
    else
        lines.push_back(u"Destroyed at: The session was still active when this file was last written to.");
    lines.push_back(u"Remote IP address: " + session.RemoteAddr());
    lines.push_back(u"Browser name: " + session.BrowserName());
    lines.push_back(u"Browser user agent string: " + session.BrowserUA());
    // Without a destruction time the duration runs up to the log's last written time, not to the
    // present.
    if (IsDateTimeSet(destroyedAt))
        lines.push_back(u"Duration: " + FormatDuration(destroyedAt, createdAt));
    else
        lines.push_back(u"Duration: " + FormatDuration(sessions.LastWritten(), createdAt));
    lines.push_back(u"Request count: " + IntToText(static_cast<std::int64_t>(session.Events().size())));

    const TSessionScan scan = ScanSessionEvents(session);
    // With no access time the expiry is not worked out: summary.Expiry keeps NotApplicable and the
    // lines end at the request count.
    if (IsDateTimeSet(scan.LastAccess)) {
        lines.push_back(u"Last Access: " + DateTimeToText(scan.LastAccess, loc));
        std::int64_t minutes = 0;
        summary.Expiry = SessionExpiry(sessions, session, scan, &minutes);
        // With a timeout of 20 and minutes set to 5, the remaining time reads 15 minutes.
        if (summary.Expiry == TExpiry::Expired)
            lines.push_back(u"This session should be expired!");
        else if (summary.Expiry == TExpiry::Remaining)
            lines.push_back(u"Remaining Session Time: " +
                            IntToText(sessions.SessionTimeout() - minutes) + u" minutes");
    }
    return summary;
}

std::u16string SessionFilesLine(const TSessions& sessions, const TSession& session) {
    if (sessions.FileCount() < 2)
        return {};
    std::vector<bool> holds(static_cast<std::size_t>(sessions.FileCount()), false);
    std::size_t count = 0;
    const TEventList& events = session.Events();
    // The walk ends early once every file of the set has been found, which spares long sessions a
    // full pass.
    for (std::size_t i = 0; i < events.size() && count < holds.size(); ++i) {
        const std::int32_t file = sessions.RecordFile(events.RecordAt(i));
        // A negative number stands for no file and must not index holds; a file already marked is
        // not counted twice.
        if (file >= 0 && !holds[static_cast<std::size_t>(file)]) {
            holds[static_cast<std::size_t>(file)] = true;
            ++count;
        }
    }
    std::u16string line = count == 1 ? u"File: " : u"Files: ";
    bool first = true;
    // Going by file number gives the set's order, whatever order the events came in: records met
    // in file 2 and then file 0 list file 0 first.
    for (std::size_t f = 0; f < holds.size(); ++f) {
        if (!holds[f])
            continue;
        if (!first)
            line += u", ";
        first = false;
        // The name without its folder, as the caption shows it.
        const std::u16string path = sessions.FileName(static_cast<std::int32_t>(f));
        // A path without a slash is already a bare name and is used whole.
        const std::size_t slash = path.rfind(u'/');
        line += slash == std::u16string::npos ? path : path.substr(slash + 1);
    }
    return line;
}
