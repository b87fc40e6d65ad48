// Hostile session log files: truncations, damaged counts, odd time stamps,
// ids that differ only in case, a session of a million events, text that is
// not UTF-8, and paths that name no file. Every load must end either in a
// clear error or with exactly the complete records (as the plain reading in
// fuzz/RefLog.h finds them), the views must produce sensible text for what
// was loaded, and no load may claim much more memory than the file holds.
#include "fuzz/RefLog.h"
#include "platform/BuildChecks.h"
#include "platform/Exceptions.h"
#include "platform/LocaleText.h"
#include "platform/MappedFile.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "session_log/LogReader.h"
#include "session_log/SessionView.h"
#include "tools/loggen/Samples.h"

#include "tests/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

using kxtest::kInf;
using kxtest::kNaN;
using kxtest::TempFolder;
// The whole number counts days and .5 is noon, so adding 0.01 moves a stamp by 14.4 minutes and
// adding 400.0 moves it by 400 days.
constexpr TDateTime kNoon = 45000.5; // 15 March 2023, 12:00
// The largest count a record can announce. As a text length it promises 2,147,483,647 bytes, far
// more than these small files hold.
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

// Expected texts are written as UTF-8 literals and widened here, because the registry and the
// views give UTF-16.
std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// ------------------------------------------------------------ raw writing

// Builds log bytes field by field, so that any count can be written as it
// stands, without the bytes it promises.
class RawLog {
public:
    // Writes the header at once, so records can follow directly. Below version 2 it is 8 bytes
    // (magic and version); from version 2 on the multi flag and the timeout follow, which makes
    // 13. For version 1 the last two arguments are ignored.
    explicit RawLog(std::int32_t version, bool allowMulti = true, std::int32_t timeout = 20)
        : mVersion(version) {
        Int(kLogMagic);
        Int(version);
        if (version >= 2) {
            Byte(allowMulti ? 1 : 0);
            Int(timeout);
        }
    }
    void Byte(std::uint8_t b) { mBytes.push_back(b); }
    // Low byte first, whatever the byte order of the machine: 20 becomes 14 00 00 00. The cast to
    // unsigned gives a negative value its two's complement bytes, so -1 is written as FF FF FF FF.
    void Int(std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    }
    // Copies the bit pattern instead of converting the value, so NaN and the infinities reach the
    // file unchanged.
    void Double(double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof d);
        for (int i = 0; i < 8; ++i)
            Byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    // The count is in bytes, not characters: an e acute counts as 2. Nothing checks that the bytes
    // are UTF-8, which lets the bad text cases pass through here with a correct length.
    void RawText(const std::string& utf8) {
        Int(static_cast<std::int32_t>(utf8.size()));
        mBytes.insert(mBytes.end(), utf8.begin(), utf8.end());
    }
    // WriteRecord asks for this, since the layout of a record depends on the version in the
    // header.
    std::int32_t Version() const { return mVersion; }
    std::size_t Size() const { return mBytes.size(); }
    const Bytes& Data() const { return mBytes; }

private:
    std::int32_t mVersion;
    Bytes mBytes;
};

// The places in a record that hold a count.
enum class Slot {
    // The order must match the table in SlotName, which is indexed by the value.
    AppID,
    BrowserName,
    BrowserUA,
    NewAppID,
    RemoteAddr,
    PathInfo,
    ContentCount,
    ContentEntry,
    CookieCount,
    CookieEntry,
    // Must stay last: AllCountCases runs over the values below it. As an argument of WriteRecord
    // it means that nothing is damaged.
    None,
};

const char* SlotName(Slot s) {
    // One name for each Slot in the order of the enum. A new slot without a name here would shift
    // the names after it or read past the end of the table.
    static const char* const names[] = {
        "AppID",        "BrowserName",  "BrowserUA",   "NewAppID",    "RemoteAddr", "PathInfo",
        "ContentCount", "ContentEntry", "CookieCount", "CookieEntry", "None"};
    return names[static_cast<int>(s)];
}

// A well-formed record by default, so that a test sets only what it is about. Which of the fields
// are written depends on Kind and on the log's version.
struct RecordFields {
    std::uint8_t Kind = 2;
    double TimeStamp = kNoon;
    std::string AppID = "S1";
    std::string BrowserName = "Firefox";
    std::string BrowserUA = "Mozilla/5.0";
    std::string NewAppID = "S9";
    std::string RemoteAddr = "10.0.0.1";
    std::string PathInfo = "/index";
    // One entry in each list, so that a damaged ContentEntry or CookieEntry has an entry to fall
    // on.
    std::vector<std::string> Content = {"a=1"};
    std::vector<std::string> Cookies = {"c=2"};
};

// Writes one record. At `slot`, `count` is written in place of the real count
// and nothing of what it announces follows; `raw` replaces the UTF-8 of the
// text at `badSlot`.
void WriteRecord(RawLog& log, const RecordFields& r, Slot slot = Slot::None, std::int32_t count = 0,
                 Slot badSlot = Slot::None, const std::string& raw = {}) {
    // Only one of the two kinds of damage applies to a text: a false count takes the place of both
    // length and bytes, while replaced bytes keep their true length, so the record's framing stays
    // whole and only the decoding can fail.
    auto text = [&](Slot s, const std::string& value) {
        if (s == slot)
            log.Int(count);
        else
            log.RawText(s == badSlot ? raw : value);
    };
    // A damaged list count ends the list at once, so the next field follows directly. With a count
    // of 0 or -1 the record therefore still reads as a whole one.
    auto list = [&](Slot countSlot, Slot entrySlot, const std::vector<std::string>& entries) {
        if (countSlot == slot) {
            log.Int(count);
            return;
        }
        log.Int(static_cast<std::int32_t>(entries.size()));
        // The entry slot applies to every entry of the list, not just the first; the default lists
        // have one entry each.
        for (const std::string& e : entries)
            text(entrySlot, e);
    };
    log.Byte(r.Kind);
    log.Double(r.TimeStamp);
    text(Slot::AppID, r.AppID);
    // These texts exist only for their own kind. A slot asked for on another kind would never be
    // reached, and the record would come out undamaged; KindFor prevents that.
    if (r.Kind == sekCreated) {
        text(Slot::BrowserName, r.BrowserName);
        text(Slot::BrowserUA, r.BrowserUA);
    } else if (r.Kind == sekResetId) {
        text(Slot::NewAppID, r.NewAppID);
    }
    text(Slot::RemoteAddr, r.RemoteAddr);
    text(Slot::PathInfo, r.PathInfo);
    list(Slot::ContentCount, Slot::ContentEntry, r.Content);
    // Before version 4 a record ends after the content list, so the cookie slots have an effect
    // only in a version 4 log.
    if (log.Version() >= 4)
        list(Slot::CookieCount, Slot::CookieEntry, r.Cookies);
}

// The record kind that carries the slot.
std::uint8_t KindFor(Slot s) {
    // Needed because WriteRecord writes the browser texts, the new id and no others according to
    // the kind; the remaining slots are in every record.
    if (s == Slot::BrowserName || s == Slot::BrowserUA)
        return sekCreated;
    if (s == Slot::NewAppID)
        return sekResetId;
    return sekRequest;
}

// ------------------------------------------------------------ loading

enum class Outcome { Loaded, Empty, NotValid, Newer, BadText, OpenError, OtherError };

// How one load ended. Message is filled only when an exception was caught, and Result only when
// the load returned; otherwise they keep their defaults.
struct Loaded {
    Outcome What = Outcome::Loaded;
    std::u16string Message;
    TLoadResult Result;
};

// Runs load (which gives a TLoadResult) and sorts out how it ended.
template <typename LoadFn>
Loaded Catching(LoadFn load) {
    // What starts as Loaded and is changed only by a handler, so returning without an exception is
    // what counts as success.
    Loaded l;
    // Handlers are tried in order, so the two specific types have to stand before the general
    // Exception. An exception of any other type passes through and fails the test.
    try {
        l.Result = load();
    } catch (const EEncodingError& e) {
        l.What = Outcome::BadText;
        l.Message = e.Message();
    } catch (const EFOpenError& e) {
        l.What = Outcome::OpenError;
        l.Message = e.Message();
    } catch (const Exception& e) {
        l.Message = e.Message();
        // These three endings share one exception type and can be told apart only by their text. A
        // changed message would turn up here as OtherError.
        if (e.Message() == U(kNotValidLogMessage))
            l.What = Outcome::NotValid;
        else if (e.Message() == U(kEmptyLogMessage))
            l.What = Outcome::Empty;
        else if (e.Message() == U(kNewerFormatMessage))
            l.What = Outcome::Newer;
        else
            l.What = Outcome::OtherError;
    }
    return l;
}

// Goes through a real file and LoadLogFile, where LoadImage below starts from bytes in memory.
Loaded Load(const std::string& path, TSessions& sessions) {
    return Catching([&] { return LoadLogFile(U(path), sessions); });
}

// Loads the first length bytes as LoadLogFile loads a file (a registry made
// new, the walk on two threads, the expired sessions counted), from an image
// in memory of exactly that size instead of a file written for it.
Loaded LoadImage(const Bytes& bytes, std::size_t length, TSessions& sessions) {
    return Catching([&] {
        // A block of exactly this length, not a view into the larger sample: a read past the cut
        // then leaves the allocation, which AddressSanitizer can report, instead of finding the
        // rest of the sample there.
        auto image = std::make_unique<unsigned char[]>(length);
        std::copy_n(bytes.begin(), length, image.get());
        // Empties the registry before the walk, so that only records of this image can be counted
        // afterwards.
        sessions.Reset();
        const TLogWalkResult walk = ReadLogFile(
            std::make_unique<TMappedFile>(u"cut.log", std::move(image), static_cast<std::int64_t>(length)),
            sessions);
        // Comes after the walk, when the sessions and their last stamps are complete.
        sessions.SetExpiredSessions(CountExpiredSessions(sessions));
        TLoadResult result;
        result.Version = walk.Version;
        result.Records = walk.Records;
        result.DroppedBytes = walk.DroppedBytes;
        result.FileSize = static_cast<std::int64_t>(length);
        return result;
    });
}

// Translates how the reference reading ended into what the loader has to report. A truncated log
// counts as loaded: the incomplete tail is dropped and is no error.
Outcome Expected(ref::LogEnd end) {
    switch (end) {
    case ref::LogEnd::Complete:
    case ref::LogEnd::Truncated:
        return Outcome::Loaded;
    case ref::LogEnd::BadText:
        return Outcome::BadText;
    case ref::LogEnd::NotValid:
        return Outcome::NotValid;
    case ref::LogEnd::Newer:
        return Outcome::Newer;
    }
    return Outcome::OtherError;
}

// Stamps are compared this way rather than with ==, because NaN never equals itself and a
// correctly loaded NaN would look like a mismatch.
bool SameBits(double a, double b) {
    return ref::SameBits(a, b);
}

// The registry holds exactly the sessions and events of these records.
void ExpectModel(const TSessions& sessions, const std::vector<ref::Record>& records) {
    // The expected state is built by feeding the same records to the reference registry, so the
    // tests need no hand-written totals.
    ref::Registry model;
    for (const ref::Record& r : records)
        model.Add(r);
    // Has to stop here on a mismatch, because the loop below uses the index of one registry in the
    // other. A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(sessions.Count(), static_cast<std::int32_t>(model.Sessions.size()));
    EXPECT_EQ(sessions.RequestCount(), model.Requests);
    EXPECT_EQ(sessions.MaxSessions(), model.Max);
    EXPECT_EQ(sessions.ActiveSessions(), model.Active);
    EXPECT_TRUE(SameBits(sessions.FirstWritten(), model.FirstWritten));
    EXPECT_TRUE(SameBits(sessions.LastWritten(), model.LastWritten));
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const ref::Session& m = model.Sessions[static_cast<std::size_t>(i)];
        const TSession& s = *sessions.Session(i);
        // Sessions are compared by position, so the order in which they were filed is checked as
        // well as their contents.
        EXPECT_EQ(sessions.Strings(i), m.Id);
        EXPECT_EQ(s.RemoteAddr(), m.RemoteAddr);
        EXPECT_EQ(s.BrowserName(), m.BrowserName);
        EXPECT_EQ(s.BrowserUA(), m.BrowserUA);
        EXPECT_EQ(s.NewId(), m.NewId);
        // Guards the inner loop in the same way: without equal sizes, j could run past the end of
        // the loaded events.
        ASSERT_EQ(s.Events().size(), m.Events.size());
        for (std::size_t j = 0; j < m.Events.size(); ++j) {
            EXPECT_EQ(s.Events()[j].EventId(), m.Events[j].Kind);
            EXPECT_TRUE(SameBits(s.Events()[j].TimeStamp(), m.Events[j].TimeStamp));
            EXPECT_EQ(s.Events()[j].PathInfo(), m.Events[j].PathInfo);
            EXPECT_EQ(s.Events()[j].ContentFields(), m.Events[j].ContentFields);
            EXPECT_EQ(s.Events()[j].CookieFields(), m.Events[j].CookieFields);
        }
    }
}

// ASCII letters only, which is enough to find the edges of the short words that LooksSensible
// searches for.
bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// No control characters, and none of the texts that only an overflow, an
// unread value or a raw C float conversion would produce.
bool LooksSensible(std::u16string_view line) {
    // The limit also rejects tabs and line ends, so each string must be a single line. U+FFFD is
    // the character that decoders put in place of bytes they cannot read.
    for (const char16_t c : line)
        if (c < 0x20 || c == 0xFFFD)
            return false;
    // 2147483648 is one above the 32-bit maximum and also the digits of the minimum; the longer
    // number is the start of both 64-bit limits. The exponents match by their beginning, so
    // "1e+300" is caught by "e+30". The maximum itself, 2147483647, passes.
    for (const char* junk : {"2147483648", "9223372036854775", "e+30", "e-30"})
        if (line.find(U(junk)) != std::u16string_view::npos)
            return false;
    // The search is case-sensitive and takes whole words only. "NaN" and "Infinity", the spellings
    // that DateTimeToText gives, do not match any of the four.
    for (const char* word : {"nan", "inf", "NAN", "INF"}) {
        const std::u16string w = U(word);
        // Goes on after a harmless hit, since a later one may stand alone: in "info inf" the first
        // is followed by a letter and passes, the second has no letter on either side and fails
        // the line.
        for (std::size_t at = line.find(w); at != std::u16string_view::npos;
             at = line.find(w, at + 1)) {
            const bool before = at > 0 && IsLetter(line[at - 1]);
            const bool after = at + w.size() < line.size() && IsLetter(line[at + w.size()]);
            if (!before && !after)
                return false;
        }
    }
    return true;
}

// Every view of every session, with sensible text throughout; returns all
// the lines for further checks.
std::vector<std::u16string> AllViewText(const TSessions& sessions, std::int32_t version) {
    // The classic locale keeps the texts independent of the settings of the machine.
    const std::locale& loc = std::locale::classic();
    // The application's lines come first, then each session's summary and its grid cells. The
    // timeout test relies on this when it picks a line by its index.
    std::vector<std::u16string> all = ApplicationSummaryLines(sessions, version, loc);
    for (std::int32_t i = 0; i < sessions.Count(); ++i) {
        const TSession& s = *sessions.Session(i);
        const TSessionSummary summary = SessionSummary(sessions, s, loc);
        all.insert(all.end(), summary.Lines.begin(), summary.Lines.end());
        std::int64_t row = 0;
        for (const TSessionEvent& e : s.Events()) {
            // Raised before use, so the row numbers start at 1.
            ++row;
            // Steps through the columns as integers, from the first to the last, so a column
            // placed between these two in the enum is covered without a change here.
            for (int c = gcRowNumber; c <= gcEvent; ++c)
                all.push_back(GridCellText(e, row, static_cast<TGridColumn>(c), loc));
        }
    }
    return all;
}

// ------------------------------------------------------------ memory

long long StatusKb(const char* field) {
    // Reads one line such as "VmRSS:   1234 kB". atoll skips the blanks and stops at the unit, so
    // the result is in kB. It is -1 when the file cannot be read or has no such field.
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just the beginning of a longer one.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
}

// Runs fn in a child process and returns how far its peak resident memory
// rose above what it had on entry, in bytes; nothing when that cannot be
// measured here. The child starts its own peak count: the kernel sets it to
// the current size at fork, and writing 5 to clear_refs resets it again.
template <class Fn> std::optional<long long> PeakRiseInChild(Fn fn) {
    // The pipe carries the one number from the child to the parent; memory written after the fork
    // is not shared between them.
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // Where this file cannot be opened, the measurement goes on with the peak count the child
        // got at the fork.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        // Taken before fn runs, so everything inherited from the parent, such as the test's own
        // log bytes, is left out of the rise.
        const long long before = StatusKb("VmRSS");
        // Two negative codes travel over the pipe: -1 for a reading that failed and -2 for an
        // exception out of fn. A real rise is zero or more.
        long long rise = -1;
        try {
            fn();
            const long long peak = StatusKb("VmHWM");
            // The status file counts in kB, hence the factor 1024. For example, a peak 5,000 kB
            // above the start gives 5,120,000 bytes.
            if (before >= 0 && peak >= 0)
                rise = (peak - before) * 1024;
        } catch (...) {
            rise = -2;
        }
        // The child must end with _exit: returning would run the rest of the test a second time,
        // and a normal exit would run the exit handlers and flush output buffers copied from the
        // parent.
        const ssize_t w = ::write(fds[1], &rise, sizeof rise);
        ::_exit(w == static_cast<ssize_t>(sizeof rise) ? 0 : 1);
    }
    ::close(fds[1]);
    long long rise = -1;
    // Waits until the child has written or ended. The parent has closed its own writing end by
    // now; otherwise a child that died without writing would leave this read waiting forever.
    const ssize_t r = ::read(fds[0], &rise, sizeof rise);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A number counts only if it arrived whole and the child ended normally, so a crash of the
    // child is treated as no measurement.
    if (r != static_cast<ssize_t>(sizeof rise) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // An exception in the child fails the test, while a missing measurement only makes the caller
    // skip its memory check.
    EXPECT_NE(rise, -2) << "the load failed in the child process";
    if (rise < 0)
        return std::nullopt;
    return rise;
}

// A small multiple of the file plus a constant; the sanitizer's red zones
// and quarantine of freed blocks get more room.
long long MemoryBound(std::size_t fileSize) {
    // For a file of 100 bytes the plain bound is 400 + 33,554,432 = 33,554,832 bytes. A buffer
    // filled to a false count of kMaxInt, about 2 GiB, is far beyond that. The 64-bit type keeps
    // the products from overflowing.
    const auto size = static_cast<long long>(fileSize);
    return kAddressSanitizer ? 12 * size + (320LL << 20) : 4 * size + (32LL << 20);
}

// ------------------------------------------------------------ truncations

TEST(HostileTruncation, EveryPrefixOfEverySampleEndsInAnErrorOrTheCompleteRecords) {
    for (const TSampleFile& sample : BuildSampleFiles()) {
        // A view, not a copy; the sample outlives it within this pass of the loop.
        const std::string_view whole(reinterpret_cast<const char*>(sample.Bytes.data()),
                                     sample.Bytes.size());
        const ref::Log full = ref::Reader(whole).Read();
        // Both ends are included: length 0 is the empty file and the last length is the undamaged
        // sample, which has to load completely.
        for (std::size_t length = 0; length <= sample.Bytes.size(); ++length) {
            SCOPED_TRACE(sample.FileName + " cut to " + std::to_string(length) + " bytes");
            const ref::Log cut = ref::Reader(whole.substr(0, length)).Read();
            TSessions sessions;
            const Loaded l = LoadImage(sample.Bytes, length, sessions);
            // No bytes at all: told as empty rather than as not valid.
            ASSERT_EQ(l.What, length == 0 ? Outcome::Empty : Expected(cut.End)) << Utf16ToUtf8(l.Message);
            // The outcome was already matched above; here it only decides whether there are
            // records to compare.
            if (l.What != Outcome::Loaded) {
                // Too short for its header: refused, nothing filed.
                EXPECT_EQ(sessions.Count(), 0);
                continue;
            }
            // The records of the whole file that end within the prefix, and
            // nothing of the one that is cut.
            std::size_t complete = 0;
            // Record ends ascend, so counting can stop at the first one past the cut. With ends at
            // 60, 100 and 150 and a cut at 120, two records are complete. A cut exactly at an end
            // keeps that record.
            while (complete < full.RecordEnds.size() &&
                   full.RecordEnds[complete] <= static_cast<std::int64_t>(length))
                ++complete;
            // Checks the reference reader against itself first: the cut reading must find as many
            // records as the full reading places before the cut.
            ASSERT_EQ(cut.Records.size(), complete);
            EXPECT_EQ(l.Result.Records, static_cast<std::int64_t>(complete));
            EXPECT_EQ(l.Result.DroppedBytes, cut.DroppedBytes);
            ExpectModel(sessions, cut.Records);
            // Even a log cut in the middle of a session has to give readable views, for instance
            // with a session that has no closing event.
            for (const std::u16string& line : AllViewText(sessions, l.Result.Version))
                EXPECT_TRUE(LooksSensible(line)) << Utf16ToUtf8(line);
        }
    }
}

// ------------------------------------------------------------ counts

struct CountCase {
    std::string name; // the slot and the count written there
    Slot Where;
    std::int32_t Count;
};

class HostileCount : public ::testing::TestWithParam<CountCase> {};

std::vector<CountCase> AllCountCases() {
    std::vector<CountCase> cases;
    // Ten slots with three counts each give 30 cases, with names such as AppID_Minus1.
    for (int s = 0; s < static_cast<int>(Slot::None); ++s)
        for (const std::int32_t c : {-1, 0, kMaxInt})
            cases.push_back({std::string(SlotName(static_cast<Slot>(s))) + "_" +
                                 (c < 0 ? "Minus1" : c == 0 ? "Zero" : "Max"),
                             static_cast<Slot>(s), c});
    return cases;
}

TEST_P(HostileCount, EndsInEmptyFieldOrDroppedRecordWithBoundedMemory) {
    const CountCase& c = GetParam();
    // Version 4, because only there are the cookie slots written.
    RawLog log(4);
    RecordFields good;
    good.Kind = sekCreated;
    WriteRecord(log, good);
    // Remembers where the damaged record starts, which is where the dropped bytes must begin in
    // the Max cases.
    const std::size_t hostileStart = log.Size();
    RecordFields hostile;
    hostile.Kind = KindFor(c.Where);
    // Later than the good record and earlier than the next, so the three stamps ascend.
    hostile.TimeStamp = kNoon + 0.01;
    WriteRecord(log, hostile, c.Where, c.Count);
    RecordFields after;
    after.AppID = "S2";
    after.TimeStamp = kNoon + 0.02;
    // An intact record after the damage. With a count of 0 or -1 it shows that the reader is still
    // in step; with the large count it has to be dropped too.
    WriteRecord(log, after);

    TempFolder folder;
    const std::string path = folder.Write("count.log", log.Data());
    TSessions sessions;
    const Loaded l = Load(path, sessions);
    ASSERT_EQ(l.What, Outcome::Loaded) << Utf16ToUtf8(l.Message);
    // The reference reader gets the same bytes from memory, so both sides judge the same log.
    const std::string_view bytes(reinterpret_cast<const char*>(log.Data().data()), log.Size());
    const ref::Log expected = ref::Reader(bytes).Read();
    ExpectModel(sessions, expected.Records);

    if (c.Count <= 0) {
        // An empty text or list; the reading goes on right after the count.
        EXPECT_EQ(l.Result.Records, 3);
        EXPECT_EQ(l.Result.DroppedBytes, 0);
        // An empty AppID is an id of its own and makes a third session beside S1 and S2. Damage in
        // any other slot leaves the record with S1.
        ASSERT_EQ(sessions.Count(), c.Where == Slot::AppID ? 3 : 2);
        const TSession* s = sessions.FindSession(c.Where == Slot::AppID ? u"" : u"S1");
        ASSERT_NE(s, nullptr);
        // The damaged record is the last one of its session, because the record after it belongs
        // to S2.
        const TSessionEvent& e = s->Events().back();
        if (c.Where == Slot::PathInfo) {
            EXPECT_EQ(e.PathInfo(), u"");
        }
        if (c.Where == Slot::ContentCount) {
            EXPECT_EQ(e.ContentFields(), u"");
        }
        if (c.Where == Slot::ContentEntry) {
            EXPECT_EQ(e.ContentFields(), u"\r\n"); // one empty entry
        }
        if (c.Where == Slot::CookieEntry) {
            EXPECT_EQ(e.CookieFields(), u"\r\n");
        }
        if (c.Where == Slot::CookieCount) {
            EXPECT_EQ(e.CookieFields(), u"");
        }
        if (c.Where == Slot::NewAppID) {
            EXPECT_EQ(s->NewId(), u"");
        }
    } else {
        // A count far beyond the end: the record is incomplete and dropped.
        // ContentEntry and CookieEntry sit behind a list count of 1, which
        // the bytes can hold, so the record fails at the entry.
        EXPECT_EQ(l.Result.Records, 1);
        // Everything from the damaged record to the end of the file is dropped, the intact record
        // behind it included, since the start of the next record cannot be found without the
        // length of this one.
        EXPECT_EQ(l.Result.DroppedBytes, static_cast<std::int64_t>(log.Size() - hostileStart));
        EXPECT_EQ(sessions.Count(), 1);
        // Loads a second time in a child, where the peak can be measured for this load alone.
        const std::optional<long long> rise = PeakRiseInChild([&] {
            TSessions inChild;
            LoadLogFile(U(path), inChild);
        });
        if (rise) {
            EXPECT_LE(*rise, MemoryBound(log.Size())) << "peak rise " << *rise << " bytes";
        }
    }
    for (const std::u16string& line : AllViewText(sessions, 4))
        EXPECT_TRUE(LooksSensible(line)) << Utf16ToUtf8(line);
}

INSTANTIATE_TEST_SUITE_P(AllSlots, HostileCount, ::testing::ValuesIn(AllCountCases()),
                         kxtest::CaseName());

TEST(HostileCount, HeaderTimeoutExtremesShowAsNumbersAndNeverOverflow) {
    // Two values that mean no expiry at all and the two ends of the range, where adding or
    // subtracting minutes would overflow most easily.
    for (const std::int32_t timeout : {-1, 0, kMaxInt, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(timeout);
        // Version 2 has the timeout in its header and no cookie list in its records.
        RawLog log(2, false, timeout);
        RecordFields created;
        created.Kind = sekCreated;
        WriteRecord(log, created);
        RecordFields later;
        later.AppID = "S2";
        later.TimeStamp = kNoon + 400.0; // far beyond any small timeout
        WriteRecord(log, later);
        TempFolder folder;
        TSessions sessions;
        const Loaded l = Load(folder.Write("timeout.log", log.Data()), sessions);
        ASSERT_EQ(l.What, Outcome::Loaded);
        const std::vector<std::u16string> lines = AllViewText(sessions, 2);
        EXPECT_EQ(lines[1], u"Session Timout: " + U(std::to_string(timeout)));
        // Starts after the timeout line checked above. That line must show the value as it is, and
        // the minimum, -2147483648, contains digits that LooksSensible rejects.
        for (std::size_t i = 2; i < lines.size(); ++i)
            EXPECT_TRUE(LooksSensible(lines[i])) << Utf16ToUtf8(lines[i]);
        // Sessions are kept in the order they were first seen, so index 0 is S1, whose only event
        // lies 400 days before the end of the log.
        const TSessionSummary s1 =
            SessionSummary(sessions, *sessions.Session(0), std::locale::classic());
        if (timeout <= 0) {
            EXPECT_EQ(s1.Expiry, TExpiry::NotApplicable);
        } else if (timeout == kMaxInt) {
            // The huge timeout is not used up by 400 days: 2,147,483,647 - 576,000 leaves
            // 2,146,907,647 minutes.
            EXPECT_EQ(s1.Expiry, TExpiry::Remaining);
            // 400 days are 576,000 minutes.
            EXPECT_EQ(s1.Lines.back(), u"Remaining Session Time: " +
                                           U(std::to_string(kMaxInt - 576000LL)) + u" minutes");
        }
    }
}

// ------------------------------------------------------------ time stamps

struct StampCase {
    const char* name;
    double Value;
};

class HostileStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(HostileStamp, SummaryAndViewsStaySensible) {
    const double v = GetParam().Value;
    // The odd stamp everywhere, first, last, and on the one event that
    // decides a session's last access.
    const std::vector<std::vector<double>> layouts = {{v, v, v, v},
                                                      {v, kNoon, kNoon + 0.01, kNoon + 0.02},
                                                      {kNoon, kNoon + 0.01, kNoon + 0.02, v},
                                                      {kNoon, v, kNoon + 0.02, kNoon + 0.03}};
    TempFolder folder;
    for (const std::vector<double>& stamps : layouts) {
        RawLog log(4, true, 20);
        // Read together with ids: S1 is created and makes a request, then S2 is created and
        // destroyed. In the fourth layout the odd stamp is therefore the last event of S1, while
        // the log still ends on an ordinary one.
        const std::uint8_t kinds[] = {sekCreated, sekRequest, sekCreated, sekDestroyed};
        const char* ids[] = {"S1", "S1", "S2", "S2"};
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            RecordFields r;
            r.Kind = kinds[i];
            r.AppID = ids[i];
            r.TimeStamp = stamps[i];
            WriteRecord(log, r);
        }
        TSessions sessions;
        const Loaded l = Load(folder.Write("stamps.log", log.Data()), sessions);
        ASSERT_EQ(l.What, Outcome::Loaded);
        ASSERT_EQ(sessions.Count(), 2);

        const std::locale& loc = std::locale::classic();
        const std::vector<std::u16string> summary = ApplicationSummaryLines(sessions, 4, loc);
        // The expectations below use the registry's own first and last stamps, because which
        // stamps it takes as such depends on the layout and on the odd value.
        const double first = sessions.FirstWritten();
        const double last = sessions.LastWritten();
        // Whether a summary line begins with this label; the value after it does not matter.
        auto has = [&](std::u16string_view prefix) {
            for (const std::u16string& line : summary)
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        };
        // Each line must be there exactly when its stamp is above 0.1. NaN fails every comparison,
        // so it gives no line, like minus infinity, while plus infinity does give one.
        EXPECT_EQ(has(u"First Request at: "), first > 0.1);
        EXPECT_EQ(has(u"Last Request at: "), last > 0.1);
        EXPECT_EQ(has(u"Duration: "), first > 0.1 && last > 0.1);
        // A rate only over a real span of calendar time.
        if (has(u"Request/second: ")) {
            // An infinity is above 0.1 and may show in the lines before, but it must not enter a
            // division that gives a rate.
            EXPECT_TRUE(IsValidDateTime(first) && IsValidDateTime(last));
            EXPECT_GT(last, first);
        }
        for (const std::u16string& line : summary) {
            // An odd value shows as its number; nothing else may look odd.
            std::u16string rest = line;
            // Taken out before the check, since LooksSensible would reject "1e+300" for its
            // "e+30". With a negative value only the minus sign stays behind, which passes.
            for (const char* shown : {"Infinity", "1e+300"}) {
                const std::size_t at = rest.find(U(shown));
                if (at != std::u16string::npos)
                    rest.erase(at, std::strlen(shown));
            }
            EXPECT_TRUE(LooksSensible(rest)) << Utf16ToUtf8(line);
        }
        for (std::int32_t i = 0; i < sessions.Count(); ++i) {
            const TSession& s = *sessions.Session(i);
            const TSessionSummary view = SessionSummary(sessions, s, loc);
            // Stops the test before Lines[0] is read from a summary that is too short.
            ASSERT_GE(view.Lines.size(), 7u);
            EXPECT_EQ(view.Lines[0], u"Created at: " + DateTimeToText(s.CreatedAt(), loc));
            for (const std::u16string& line : view.Lines) {
                // A remaining time below zero would mean that the session had expired and should
                // not be shown as remaining.
                EXPECT_EQ(line.find(u"Remaining Session Time: -"), std::u16string::npos)
                    << Utf16ToUtf8(line);
                // The first digits of the 64-bit limits, which would show if an odd stamp were
                // turned into an integer without a range check.
                EXPECT_EQ(line.find(u"9223372036854775"), std::u16string::npos)
                    << Utf16ToUtf8(line);
            }
            std::int64_t row = 0;
            for (const TSessionEvent& e : s.Events()) {
                ++row;
                // The grid has to show a stamp through the same conversion as the summary, so both
                // give the same text for an odd value.
                EXPECT_EQ(GridCellText(e, row, gcDateTime, loc),
                          DateTimeToText(e.TimeStamp(), loc));
            }
            // A stamp that is no date-time never decides an expiry.
            if (!IsValidDateTime(last) || !IsValidDateTime(s.Events().back().TimeStamp())) {
                EXPECT_NE(view.Expiry, TExpiry::Expired);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OddValues, HostileStamp,
                         ::testing::Values(StampCase{"NaN", kNaN}, StampCase{"Infinity", kInf},
                                           StampCase{"MinusInfinity", -kInf},
                                           StampCase{"Huge", 1e300},
                                           StampCase{"MinusHuge", -1e300}),
                         kxtest::CaseName());

TEST(HostileStamp, DateTimeTextOfOddValuesIsTheNumber) {
    // Fixes the exact spellings. Lower-case "nan" or "inf", as C conversions print them, would not
    // pass here or in LooksSensible.
    const std::locale& loc = std::locale::classic();
    EXPECT_EQ(DateTimeToText(kNaN, loc), u"NaN");
    EXPECT_EQ(DateTimeToText(kInf, loc), u"Infinity");
    EXPECT_EQ(DateTimeToText(-kInf, loc), u"-Infinity");
    EXPECT_EQ(DateTimeToText(1e300, loc), u"1e+300");
    EXPECT_EQ(DateTimeToText(-1e300, loc), u"-1e+300");
}

// ------------------------------------------------------------ ids

TEST(HostileIds, OnlyAsciiLettersFoldTogether) {
    struct IdCase {
        const char* A;
        const char* B;
        bool Same;
    };
    // The sharp s text is split in two because a hex escape takes every hex digit that follows, so
    // the "e" would join \x9F. In the last two pairs the codes differ by 0x20, just as a small
    // letter differs from its capital ('[' is 0x5B, '{' is 0x7B), so a fold that merely flips that
    // bit would merge them.
    const IdCase cases[] = {
        {"session-abc", "SESSION-ABC", true},
        {"MiXeD_z", "mixed_Z", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", false}, // e acute, small and capital
        {"\xCE\xB1", "\xCE\x91", false},                   // Greek alpha
        {"\xD0\xB4", "\xD0\x94", false},                   // Cyrillic de
        {"\xEF\xBD\x81", "\xEF\xBC\xA1", false},           // fullwidth a and A
        {"k", "\xE2\x84\xAA", false},                      // Kelvin sign
        {"i", "\xC4\xB0", false},                          // dotted capital I
        {"\xC4\xB1", "I", false},                          // dotless small i
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},  // sharp s
        {"a[", "A{", false}, // the codes next to the letters
        {"@", "`", false},
    };
    TempFolder folder;
    for (const IdCase& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " / " + c.B);
        RawLog log(4);
        RecordFields first;
        first.Kind = sekCreated;
        first.AppID = c.A;
        WriteRecord(log, first);
        RecordFields second;
        second.AppID = c.B;
        second.TimeStamp = kNoon + 0.01;
        WriteRecord(log, second);
        TSessions sessions;
        const Loaded l = Load(folder.Write("ids.log", log.Data()), sessions);
        ASSERT_EQ(l.What, Outcome::Loaded);
        // Stops before Session(1) is asked for when the two ids were wrongly merged into one.
        ASSERT_EQ(sessions.Count(), c.Same ? 1 : 2);
        EXPECT_EQ(sessions.Strings(0), U(c.A)); // kept as first seen
        EXPECT_EQ(sessions.FindSession(U(c.A)), sessions.Session(0));
        // Looking up the second spelling must follow the same folding as the filing: it finds the
        // first session when the ids match and its own session when they do not.
        EXPECT_EQ(sessions.FindSession(U(c.B)), sessions.Session(c.Same ? 0 : 1));
        EXPECT_EQ(sessions.Session(0)->Events().size(), c.Same ? 2u : 1u);
    }
}

// ------------------------------------------------------------ a million events

TEST(HostileLarge, OneSessionWithAMillionEvents) {
    constexpr std::int32_t kEvents = 1'000'000;
    RawLog log(4, true, 20);
    RecordFields r;
    r.Kind = sekCreated;
    // Empty lists keep the records small: a request takes 41 bytes, so the whole file has
    // 41,000,039.
    r.Content.clear();
    r.Cookies.clear();
    r.PathInfo = "/p";
    for (std::int32_t i = 0; i < kEvents; ++i) {
        // Computed from the index each time instead of adding a step to the last stamp, so
        // rounding errors do not pile up over a million records.
        r.TimeStamp = kNoon + i / 86400.0; // one event a second
        WriteRecord(log, r);
        // Only the first record creates the session; from the second on all are requests.
        r.Kind = sekRequest;
    }
    TempFolder folder;
    const std::string path = folder.Write("million.log", log.Data());
    TSessions sessions;
    const Loaded l = Load(path, sessions);
    ASSERT_EQ(l.What, Outcome::Loaded);
    EXPECT_EQ(l.Result.Records, kEvents);
    ASSERT_EQ(sessions.Count(), 1);
    const TSession& s = *sessions.Session(0);
    ASSERT_EQ(s.Events().size(), static_cast<std::size_t>(kEvents));
    // The record that creates the session counts as a request too, so the total equals the number
    // of records.
    EXPECT_EQ(sessions.RequestCount(), kEvents);
    EXPECT_EQ(sessions.MaxSessions(), 1);

    const std::locale& loc = std::locale::classic();
    const TSessionSummary summary = SessionSummary(sessions, s, loc);
    EXPECT_EQ(summary.Lines[6], u"Request count: 1000000");
    EXPECT_EQ(GridCellText(s.Events().back(), kEvents, gcRowNumber, loc), u"1000000");
    EXPECT_EQ(GridCellText(s.Events().back(), kEvents, gcEvent, loc), u"Request");
    const std::vector<std::u16string> lines = ApplicationSummaryLines(sessions, 4, loc);
    // The million events span one second less than their number, so the rate is 1.000001 and shows
    // as 1.000.
    EXPECT_EQ(lines.back(), u"Request/second: 1.000"); // a million in 999,999 seconds

    const std::optional<long long> rise = PeakRiseInChild([&] {
        TSessions inChild;
        LoadLogFile(U(path), inChild);
    });
    if (rise) {
        // Without the sanitizer the bound is 4 times 41,000,039 plus 32 MiB, which is 197,554,588
        // bytes.
        EXPECT_LE(*rise, MemoryBound(log.Size()))
            << "file " << log.Size() << " bytes, peak rise " << *rise << " bytes";
        std::printf("[ info ] a million events: file %zu bytes, peak resident rise %lld bytes\n",
                    log.Size(), *rise);
    }
}

// ------------------------------------------------------------ bad text

struct BadTextCase {
    std::string name; // the slot and the kind of damage
    Slot Where;
    std::string Bytes;
};

class HostileText : public ::testing::TestWithParam<BadTextCase> {};

std::vector<BadTextCase> AllBadTextCases() {
    // Each sequence breaks UTF-8 in its own way. CutOff begins a character of three bytes and
    // gives two, so the decoder must stop at the end of the text and not take the next field's
    // bytes to finish it.
    const std::pair<const char*, std::string> sequences[] = {
        {"BadContinuation", "ok\xC3\x28"},
        {"Surrogate", "\xED\xA0\x80"},
        {"AboveMax", "\xF4\x90\x80\x80"},
        {"Overlong", "\xC0\xAF"},
        {"StrayContinuation", "\x80"},
        {"CutOff", "ab\xE2\x82"},
        {"ByteFF", "\xFF"},
    };
    // Only the slots that hold text. The two list counts have no bytes to decode and are left out,
    // which gives 8 slots with 7 sequences, 56 cases.
    const Slot slots[] = {Slot::AppID,        Slot::BrowserName, Slot::BrowserUA,
                          Slot::NewAppID,     Slot::RemoteAddr,  Slot::PathInfo,
                          Slot::ContentEntry, Slot::CookieEntry};
    std::vector<BadTextCase> cases;
    for (const Slot s : slots)
        for (const auto& [name, bytes] : sequences)
            cases.push_back({std::string(SlotName(s)) + "_" + name, s, bytes});
    return cases;
}

TEST_P(HostileText, FailsWithTheNoMappingMessageKeepingTheRecordsBefore) {
    const BadTextCase& c = GetParam();
    RawLog log(4);
    RecordFields good;
    good.Kind = sekCreated;
    WriteRecord(log, good);
    RecordFields bad;
    bad.Kind = KindFor(c.Where);
    bad.TimeStamp = kNoon + 0.01;
    // No count is falsified here: the length matches the bad bytes, so the record is complete and
    // only its text can make the load fail.
    WriteRecord(log, bad, Slot::None, 0, c.Where, c.Bytes);
    RecordFields after;
    // A new id, so that a loader which went on after the error would show it as another session.
    after.AppID = "S3";
    WriteRecord(log, after);

    TempFolder folder;
    TSessions sessions;
    const Loaded l = Load(folder.Write("bad.log", log.Data()), sessions);
    ASSERT_EQ(l.What, Outcome::BadText);
    EXPECT_EQ(l.Message, U(kNoMappingError));
    // The failed load leaves the registry as it was filled up to the error: the first record is
    // there, and nothing of the damaged one or of S3.
    ASSERT_EQ(sessions.Count(), 1);
    EXPECT_EQ(sessions.Session(0)->Events().size(), 1u);
    for (const std::u16string& line : AllViewText(sessions, 4))
        EXPECT_TRUE(LooksSensible(line)) << Utf16ToUtf8(line);
}

INSTANTIATE_TEST_SUITE_P(AllTextFields, HostileText, ::testing::ValuesIn(AllBadTextCases()),
                         kxtest::CaseName());

// ------------------------------------------------------------ paths

TEST(HostilePath, FolderMissingFileAndEmptyPathFailWithTheOpenError) {
    TempFolder folder;
    // A path inside the fresh folder where nothing is written, so it cannot exist by chance.
    const std::string missing = folder.File("no-such-file.log");
    struct PathCase {
        std::string Path;
        std::string Named; // the path the message must name, in double quotes
    };
    const PathCase cases[] = {
        {folder.Path(), folder.Path()},
        {missing, missing},
        {"", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE("path \"" + c.Path + "\"");
        // A registry that held something: the load starts by emptying it.
        TSessions sessions;
        // One event under an id that no load here brings back, so a registry that was not emptied
        // shows in the counts below.
        TSessionData data;
        data.AppID = u"old";
        sessions.AddEvent(data);
        const Loaded l = Load(c.Path, sessions);
        ASSERT_EQ(l.What, Outcome::OpenError) << Utf16ToUtf8(l.Message);
        // For the empty path the message must contain a pair of quotes with nothing between them.
        EXPECT_NE(l.Message.find(u"\"" + U(c.Named) + u"\""), std::u16string::npos)
            << Utf16ToUtf8(l.Message);
        EXPECT_EQ(sessions.Count(), 0);
        EXPECT_EQ(sessions.RequestCount(), 0);
    }
}

TEST(HostilePath, DeviceFilesEndWithoutHanging) {
    // Reading /dev/zero never reaches an end, so a loader that read until the end of the file
    // would not return.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        // Skips a device that is not there or not readable, as may happen in a restricted
        // environment.
        if (::access(device, R_OK) != 0)
            continue;
        TSessions sessions;
        const Loaded l = Load(device, sessions);
        // No size to walk: refused as empty, like any file too short for
        // its header, or at the open.
        EXPECT_TRUE(l.What == Outcome::Empty || l.What == Outcome::NotValid || l.What == Outcome::OpenError)
            << Utf16ToUtf8(l.Message);
        EXPECT_EQ(sessions.Count(), 0);
    }
}

} // namespace
