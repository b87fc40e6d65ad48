// The whole load path from bytes: the log reader and the registry, the
// application summary, every session's summary and every cell of its events
// grid, and kxlog's JSON dump of the same bytes.
//
// The outcome is held against the plain reading in RefLog.h: the same error
// (not valid, newer format, bad text) or the same complete records, every
// session with its events and every counter bit for bit; the summary lines
// against their table; the dump must be well-formed JSON that reads back as
// the same model.
#include "fuzz/FuzzSupport.h"
#include "fuzz/MiniJson.h"
#include "fuzz/RefLog.h"
#include "platform/Exceptions.h"
#include "platform/LocaleText.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/LogReader.h"
#include "session_log/SessionView.h"
#include "tools/kxlog/KxLog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the input twice, by ref::Reader into a plain model and by ReadLogStream into TSessions,
// and compares how both ended before comparing what they hold. The entry point then stores the
// expired count, which the application summary prints, and goes on to the summary lines, the
// per-session views and the dump. The dump is compared with the reference model rather than with
// TSessions, except for the expired count, which the model does not keep. The comparing helpers
// return nothing: a mismatch is reported through FUZZ_CHECK at the place where it is seen.
std::u16string Ascii(const std::string& s) {
    return AsciiToUtf16(s);
}

// A text shorter than the prefix is handled too: substr cuts at the end of s, so the shorter piece
// simply compares unequal.
bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Expected grid text for a multi-line field: only the pair CR LF becomes "; ", while a lone CR or
// LF stays. "a\r\r\nb" gives "a\r; b", because the first CR is not followed by an LF.
std::u16string RefReplaceCrLf(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound on i + 1 comes before the look ahead, so a CR at the very end is copied and
        // nothing past the text is read.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += u"; ";
            // Steps over the LF of the pair; the loop's own increment steps over the CR.
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Kinds above 3 are legal input and keep their number in the text, so kind 7 gives "Unknown (7)".
std::u16string KindText(std::uint8_t kind) {
    switch (kind) {
    case 0:
        return u"Created";
    case 1:
        return u"Destroyed";
    case 2:
        return u"Request";
    case 3:
        return u"Reset Id";
    default:
        return u"Unknown (" + Ascii(std::to_string(kind)) + u")";
    }
}

// Compares by index, so the order of sessions and of their events has to match as well as their
// content. It is also run after a failed load, when both sides hold the records that came before
// the failure.
void CompareModel(const TSessions& sessions, const ref::Registry& model, const ref::Log& log) {
    // Has to come first: the loop below runs to sessions.Count() and uses the same index in
    // model.Sessions.
    FUZZ_CHECK(sessions.Count() == static_cast<std::int32_t>(model.Sessions.size()));
    FUZZ_CHECK(sessions.ConcurrentSessions() == model.Concurrent);
    FUZZ_CHECK(sessions.MaxSessions() == model.Max);
    FUZZ_CHECK(sessions.ActiveSessions() == model.Active);
    FUZZ_CHECK(sessions.RequestCount() == model.Requests);
    // Time stamps come straight from the input and may be NaN, which == would call unequal even to
    // itself, so the bits are compared.
    FUZZ_CHECK(ref::SameBits(sessions.FirstWritten(), model.FirstWritten));
    FUZZ_CHECK(ref::SameBits(sessions.LastWritten(), model.LastWritten));
    // Without a header the registry must report false and a timeout of 0, whatever the log's own
    // fields hold.
    FUZZ_CHECK(sessions.AllowMulti() == (log.HeaderRead && log.AllowMulti));
    FUZZ_CHECK(sessions.SessionTimeout() == (log.HeaderRead ? log.SessionTimeout : 0));
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const ref::Session& m = model.Sessions[static_cast<std::size_t>(i)];
        const TSession* s = sessions.Session(i);
        FUZZ_CHECK(s != nullptr);
        FUZZ_CHECK(sessions.Strings(i) == m.Id);
        // Lookup by id must lead to the very object at index i. As this holds for each index, no
        // two sessions can share an id.
        FUZZ_CHECK(sessions.FindSession(m.Id) == s);
        // The folded form of the id must find the same object, which ties the registry's case rule
        // to the one in ref::Registry::Fold.
        FUZZ_CHECK(sessions.FindSession(ref::Registry::Fold(m.Id)) == s);
        FUZZ_CHECK(sessions.GetEventList(m.Id) == &s->Events());
        FUZZ_CHECK(sessions.IndexOf(m.Id) == i);
        FUZZ_CHECK(ref::SameBits(s->CreatedAt(), m.CreatedAt));
        FUZZ_CHECK(ref::SameBits(s->DestroyedAt(), m.DestroyedAt));
        FUZZ_CHECK(s->NewId() == m.NewId);
        FUZZ_CHECK(s->RemoteAddr() == m.RemoteAddr);
        FUZZ_CHECK(s->BrowserName() == m.BrowserName);
        FUZZ_CHECK(s->BrowserUA() == m.BrowserUA);
        // The loop below indexes s->Events() by the model's count, so the sizes must agree before
        // it starts.
        FUZZ_CHECK(s->Events().size() == m.Events.size());
        for (std::size_t j = 0; j < m.Events.size(); ++j) {
            const TSessionEvent& e = s->Events()[j];
            const ref::Event& me = m.Events[j];
            FUZZ_CHECK(e.EventId() == me.Kind);
            FUZZ_CHECK(ref::SameBits(e.TimeStamp(), me.TimeStamp));
            FUZZ_CHECK(e.PathInfo() == me.PathInfo);
            FUZZ_CHECK(e.ContentFields() == me.ContentFields);
            FUZZ_CHECK(e.CookieFields() == me.CookieFields);
        }
    }
    // An id that differs only outside a to z is another session.
    for (const ref::Session& m : model.Sessions) {
        // The longer id may itself occur in the input, so the check asks for agreement with
        // model.Find and not for a failed lookup.
        std::u16string other = m.Id + u"\u00E9";
        FUZZ_CHECK((sessions.FindSession(other) == nullptr) == (model.Find(other) == nullptr));
    }
}

// "0.000" with the classic locale: digits, a point, three digits.
bool IsRateText(std::u16string_view t) {
    // A minus sign is dropped before the point is looked for, so "-0.250" passes while "-.250"
    // fails for having no digit before the point.
    if (!t.empty() && t[0] == u'-')
        t.remove_prefix(1);
    const std::size_t dot = t.find(u'.');
    // The point and three digits make four characters: "12.345" has length 6 and its point at 2,
    // which leaves 4, while "1.25" leaves 3 and is refused.
    if (dot == std::u16string_view::npos || dot == 0 || t.size() - dot != 4)
        return false;
    // Only the first point is exempt from the digit test, so "1.2.3" fails at its second point
    // although its length fits.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != dot && (t[i] < u'0' || t[i] > u'9'))
            return false;
    return true;
}

// Takes the lines one by one in their expected order. A missing, extra or misplaced line therefore
// shows up either at the line that differs or at the final count.
void CheckApplicationSummary(const TSessions& sessions, std::int32_t version) {
    const std::locale& loc = std::locale::classic();
    const std::vector<std::u16string> lines = ApplicationSummaryLines(sessions, version, loc);
    std::size_t k = 0;
    // Hands out the next line and moves on, so each call uses one up; the check stops a summary
    // that is too short before it is indexed.
    auto next = [&]() -> const std::u16string& {
        FUZZ_CHECK(k < lines.size());
        return lines[k++];
    };
    // The settings and the rule below them are expected only from version 2 on; a version 1
    // summary starts directly with the totals.
    if (version >= 2) {
        FUZZ_CHECK(next() == u"Allow Multiple Sessions Per User: " +
                                 std::u16string(sessions.AllowMulti() ? u"True" : u"False"));
        FUZZ_CHECK(next() ==
                   u"Session Timout: " + Ascii(std::to_string(sessions.SessionTimeout())));
        FUZZ_CHECK(next() == u"----------------------");
    }
    FUZZ_CHECK(next() == u"Total sessions in file: " + Ascii(std::to_string(sessions.Count())));
    FUZZ_CHECK(next() ==
               u"Max concurrent sessions: " + Ascii(std::to_string(sessions.MaxSessions())));
    FUZZ_CHECK(next() == u"Active sessions: " + Ascii(std::to_string(sessions.ActiveSessions())));
    FUZZ_CHECK(next() == u"Expired sessions: " + Ascii(std::to_string(sessions.ExpiredSessions())));
    FUZZ_CHECK(next() ==
               u"Number of requests processed: " + Ascii(std::to_string(sessions.RequestCount())));
    const double first = sessions.FirstWritten();
    const double last = sessions.LastWritten();
    // A stamp of 0.1 or less means there is no line for it. NaN takes the same path, since its
    // comparison is false.
    if (first > 0.1) {
        const std::u16string& line = next();
        FUZZ_CHECK(line == u"First Request at: " + DateTimeToText(first, loc));
        // The label "First Request at: " is 18 characters long, so this asks for some date text
        // after it.
        FUZZ_CHECK(line.size() > 18);
    }
    if (last > 0.1)
        FUZZ_CHECK(next() == u"Last Request at: " + DateTimeToText(last, loc));
    if (first > 0.1 && last > 0.1) {
        FUZZ_CHECK(StartsWith(next(), u"Duration: "));
        // Stamps count days, so the difference is turned into seconds: half a day gives 43200.
        const double span = (last - first) * 86400.0;
        // Marks the cases where the rate line must be there: a positive span between two valid
        // dates.
        const bool wanted = span > 0.0 && IsValidDateTime(first) && IsValidDateTime(last);
        // The rate is the last possible line, so a line left over here must be it. If present, it
        // needs a positive span; if absent, wanted must be false. A positive span with an invalid
        // date may go either way.
        if (k < lines.size()) {
            FUZZ_CHECK(span > 0.0);
            const std::u16string& rate = next();
            FUZZ_CHECK(StartsWith(rate, u"Request/second: "));
            // The label "Request/second: " is 16 characters long, and what follows it must be the
            // number alone.
            FUZZ_CHECK(IsRateText(std::u16string_view(rate).substr(16)));
        } else {
            FUZZ_CHECK(!wanted);
        }
    }
    FUZZ_CHECK(k == lines.size());
}

// Tallies expired sessions from the single summaries, to be compared at the end with what
// CountExpiredSessions finds by itself.
void CheckSessionViews(const TSessions& sessions) {
    const std::locale& loc = std::locale::classic();
    std::int32_t expired = 0;
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const TSession& s = *sessions.Session(i);
        const TSessionSummary summary = SessionSummary(sessions, s, loc);
        FUZZ_CHECK(summary.Lines.size() >= 7 && summary.Lines.size() <= 9);
        FUZZ_CHECK(StartsWith(summary.Lines[0], u"Created at: "));
        FUZZ_CHECK(summary.Lines[6] ==
                   u"Request count: " + Ascii(std::to_string(s.Events().size())));
        FUZZ_CHECK(summary.Expiry == SessionExpiry(sessions, s));
        if (summary.Expiry == TExpiry::Expired)
            ++expired;
        // Row numbers shown in the grid start at 1, so the counter is raised before the first
        // event is checked.
        std::int64_t row = 0;
        for (const TSessionEvent& e : s.Events()) {
            ++row;
            FUZZ_CHECK(GridCellText(e, row, gcRowNumber, loc) == Ascii(std::to_string(row)));
            FUZZ_CHECK(!GridCellText(e, row, gcDateTime, loc).empty());
            FUZZ_CHECK(GridCellText(e, row, gcEvent, loc) == KindText(e.EventId()));
            FUZZ_CHECK(GridCellText(e, row, gcPathInfo, loc) == e.PathInfo());
            // Cookie and content fields are expected with their line breaks replaced, unlike the
            // path, which must appear unchanged.
            FUZZ_CHECK(GridCellText(e, row, gcCookieFields, loc) ==
                       RefReplaceCrLf(e.CookieFields()));
            FUZZ_CHECK(GridCellText(e, row, gcContentFields, loc) ==
                       RefReplaceCrLf(e.ContentFields()));
        }
    }
    FUZZ_CHECK(CountExpiredSessions(sessions) == expired);
}

// Runs a kxlog command on the bytes through an in-memory file; false when
// the system offers no such file.
bool RunTool(const char* command, const std::uint8_t* data, std::size_t size, int& rc,
             std::string& out, std::string& err) {
    const int fd = memfd_create("kxlog-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // write may take fewer bytes than it was offered, so the rest is offered again. An empty input
    // skips the loop and leaves an empty file.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    // This path names the in-memory file only while fd is open, so fd is closed after the tool has
    // run. Opening the path starts at offset 0, however far the writes above moved fd.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outLen = 0;
    std::size_t errLen = 0;
    std::FILE* outFile = open_memstream(&outBuf, &outLen);
    std::FILE* errFile = open_memstream(&errBuf, &errLen);
    FUZZ_CHECK(outFile != nullptr && errFile != nullptr);
    const char* argv[] = {"kxlog", command, path.c_str()};
    rc = RunKxLog(3, argv, outFile, errFile);
    // Closing comes before the buffers are used, because open_memstream brings the pointer and
    // length up to date only on a flush or close.
    std::fclose(outFile);
    std::fclose(errFile);
    // The length is passed along so that a zero byte in the output does not cut the text short.
    out.assign(outBuf, outLen);
    err.assign(errBuf, errLen);
    // Buffers made by open_memstream belong to the caller and are released with free.
    std::free(outBuf);
    std::free(errBuf);
    close(fd);
    return true;
}

// JSON has no number for NaN or infinity, so the dump is expected to spell them as strings. Any
// NaN is accepted as "NaN", whereas a finite value must come back with the same bits.
void CheckJsonNumber(const json::Value* v, double expected) {
    FUZZ_CHECK(v != nullptr);
    if (std::isnan(expected)) {
        FUZZ_CHECK(v->Type == json::Value::Kind::String && v->String == u"NaN");
    } else if (std::isinf(expected)) {
        FUZZ_CHECK(v->Type == json::Value::Kind::String &&
                   v->String == (expected > 0 ? u"Infinity" : u"-Infinity"));
    } else {
        FUZZ_CHECK(v->Type == json::Value::Kind::Number);
        FUZZ_CHECK(ref::SameBits(v->Number, expected));
    }
}

void CheckJsonString(const json::Value* v, const std::u16string& expected) {
    FUZZ_CHECK(v != nullptr && v->Type == json::Value::Kind::String);
    FUZZ_CHECK(v->String == expected);
}

// Compares as double, the type the parser stores, which is exact for whole numbers up to 2^53 in
// size.
void CheckJsonInt(const json::Value* v, std::int64_t expected) {
    FUZZ_CHECK(v != nullptr && v->Type == json::Value::Kind::Number);
    FUZZ_CHECK(v->Number == static_cast<double>(expected));
}

// The expected end of the log decides what the tool must do. The three failures stop after their
// message, as there is no JSON to read; a truncated log must still exit with success and give a
// full document. Where no in-memory file is available, the dump goes unchecked.
void CheckDump(const std::uint8_t* data, std::size_t size, const ref::Log& log,
               const ref::Registry& model, std::int32_t expired) {
    int rc = -1;
    std::string out;
    std::string err;
    if (!RunTool("dump", data, size, rc, out, err))
        return;
    // A failure is "kxlog: FILE: " and the message.
    const auto failedWith = [&](const std::string& message) {
        // The length test guards the subtraction after it, which is unsigned and would wrap for a
        // short err. The file name in the middle is not compared.
        return rc == kExitFailure && err.rfind("kxlog: ", 0) == 0 && err.size() >= message.size() + 2 &&
               err.compare(err.size() - message.size() - 2, std::string::npos, ": " + message) == 0;
    };
    switch (log.End) {
    case ref::LogEnd::NotValid:
        // An empty input counts as not valid in the reference, but the tool has a message of its
        // own for it.
        FUZZ_CHECK(failedWith(size == 0 ? "is empty\n" : std::string(kNotValidLogMessage) + ".\n"));
        return;
    case ref::LogEnd::Newer:
        FUZZ_CHECK(failedWith(std::string(kNewerFormatMessage) + ".\n"));
        return;
    case ref::LogEnd::BadText:
        FUZZ_CHECK(failedWith(std::string(kNoMappingError) + ".\n"));
        return;
    case ref::LogEnd::Truncated:
        FUZZ_CHECK(err.find("warning") != std::string::npos);
        break;
    case ref::LogEnd::Complete:
        FUZZ_CHECK(err.empty());
        break;
    }
    FUZZ_CHECK(rc == kExitOk);

    json::Value doc;
    FUZZ_CHECK(json::Parser(out).Parse(doc));
    FUZZ_CHECK(doc.Type == json::Value::Kind::Object);
    CheckJsonInt(doc.Get(u"version"), log.Version);
    const json::Value* multi = doc.Get(u"allowMultipleSessions");
    FUZZ_CHECK(multi != nullptr && multi->Type == json::Value::Kind::Bool);
    FUZZ_CHECK(multi->Bool == log.AllowMulti);
    CheckJsonInt(doc.Get(u"sessionTimeout"), log.SessionTimeout);
    const json::Value* totals = doc.Get(u"totals");
    FUZZ_CHECK(totals != nullptr);
    CheckJsonInt(totals->Get(u"sessions"), static_cast<std::int64_t>(model.Sessions.size()));
    CheckJsonInt(totals->Get(u"maxConcurrentSessions"), model.Max);
    CheckJsonInt(totals->Get(u"activeSessions"), model.Active);
    CheckJsonInt(totals->Get(u"expiredSessions"), expired);
    CheckJsonInt(totals->Get(u"requests"), model.Requests);
    CheckJsonNumber(totals->Get(u"firstWritten"), model.FirstWritten);
    CheckJsonNumber(totals->Get(u"lastWritten"), model.LastWritten);
    const json::Value* list = doc.Get(u"sessions");
    FUZZ_CHECK(list != nullptr && list->Type == json::Value::Kind::Array);
    // Equal sizes are needed before list->Array is indexed by the model's sessions below.
    FUZZ_CHECK(list->Array.size() == model.Sessions.size());
    for (std::size_t i = 0; i < model.Sessions.size(); ++i) {
        const json::Value& js = list->Array[i];
        const ref::Session& m = model.Sessions[i];
        CheckJsonString(js.Get(u"id"), m.Id);
        CheckJsonNumber(js.Get(u"createdAt"), m.CreatedAt);
        CheckJsonNumber(js.Get(u"destroyedAt"), m.DestroyedAt);
        CheckJsonString(js.Get(u"newId"), m.NewId);
        CheckJsonString(js.Get(u"remoteAddr"), m.RemoteAddr);
        CheckJsonString(js.Get(u"browserName"), m.BrowserName);
        CheckJsonString(js.Get(u"browserUA"), m.BrowserUA);
        const json::Value* events = js.Get(u"events");
        FUZZ_CHECK(events != nullptr && events->Type == json::Value::Kind::Array);
        FUZZ_CHECK(events->Array.size() == m.Events.size());
        for (std::size_t j = 0; j < m.Events.size(); ++j) {
            const json::Value& je = events->Array[j];
            CheckJsonInt(je.Get(u"kind"), m.Events[j].Kind);
            CheckJsonNumber(je.Get(u"timeStamp"), m.Events[j].TimeStamp);
            CheckJsonString(je.Get(u"pathInfo"), m.Events[j].PathInfo);
            CheckJsonString(je.Get(u"contentFields"), m.Events[j].ContentFields);
            CheckJsonString(je.Get(u"cookieFields"), m.Events[j].CookieFields);
        }
    }
}

} // namespace

// libFuzzer calls this once per input. The reference reading is done first, so the expected
// outcome is known before the loader runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ref::Log log = ref::Reader(bytes).Read();
    ref::Registry model;
    // Records are filed even when the reading ended in an error, because the loader's partly
    // filled registry is compared with this model later.
    for (const ref::Record& r : log.Records)
        model.Add(r);

    TMemoryStream stream(std::vector<unsigned char>(data, data + size));
    TSessions sessions;
    TLogWalkResult walk;
    ref::LogEnd got = ref::LogEnd::Complete;
    try {
        walk = ReadLogStream(stream, sessions);
        got = walk.DroppedBytes > 0 ? ref::LogEnd::Truncated : ref::LogEnd::Complete;
    } catch (const EEncodingError& e) {
        FUZZ_CHECK(e.Message() == AsciiToUtf16(kNoMappingError));
        got = ref::LogEnd::BadText;
    } catch (const Exception& e) {
        // The two remaining known failures are told apart by their message alone; an exception
        // with another text ends the run.
        if (e.Message() == AsciiToUtf16(kNotValidLogMessage))
            got = ref::LogEnd::NotValid;
        else if (e.Message() == AsciiToUtf16(kNewerFormatMessage))
            got = ref::LogEnd::Newer;
        else
            FuzzFail(__FILE__, __LINE__, e.what());
    }
    FUZZ_CHECK(got == log.End);
    // walk gets its values only when ReadLogStream returns, so after an exception there is nothing
    // in it to compare.
    if (got == ref::LogEnd::Complete || got == ref::LogEnd::Truncated) {
        FUZZ_CHECK(walk.Version == log.Version);
        FUZZ_CHECK(walk.AllowMulti == log.AllowMulti);
        FUZZ_CHECK(walk.SessionTimeout == log.SessionTimeout);
        FUZZ_CHECK(walk.Records == static_cast<std::int64_t>(log.Records.size()));
        FUZZ_CHECK(walk.DroppedBytes == log.DroppedBytes);
    }
    // A failed load keeps what it had filed; the views must cope with it too.
    CompareModel(sessions, model, log);
    // Needed before the summary check, which reads ExpiredSessions, and before the dump check,
    // which is handed the same number.
    sessions.SetExpiredSessions(CountExpiredSessions(sessions));
    // With no header read there are no settings to show, so version 1 is passed to get a summary
    // without those lines.
    CheckApplicationSummary(sessions, log.HeaderRead ? log.Version : 1);
    CheckSessionViews(sessions);
    CheckDump(data, size, log, model, sessions.ExpiredSessions());
    return 0;
}
