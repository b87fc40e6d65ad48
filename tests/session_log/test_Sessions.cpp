/*
 * Checks the session registry TSessions: records go in through AddEvent, or as a whole log through
 * ReadLogStream, and the tests read back entries, counters and events. Each test fills its own
 * registry, so no state passes between them. The order of the records matters, since entries are
 * numbered by first appearance. The larger tests compare the registry with an answer worked out
 * another way: a linear scan, an index computed from the code unit, or a second registry filled
 * from the written bytes of the same records.
 */
#include "platform/TextConv.h"
#include "session_log/LogReader.h"
#include "session_log/Sessions.h"
#include "session_log/LogWriter.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

namespace {

using kxtest::Record;

TEST(Sessions, IdsMatchIgnoringAsciiCaseOnlyAndKeepTheFirstForm) {
    TSessions s;
    s.AddEvent(Record(sekCreated, u"abc"));
    s.AddEvent(Record(sekRequest, u"ABC"));
    s.AddEvent(Record(sekCreated, u"s\u00E9"));
    s.AddEvent(Record(sekCreated, u"s\u00C9"));
    // Four records give three entries: ABC joins abc, while U+00E9 and U+00C9 stay apart because
    // only the letters a to z are folded.
    ASSERT_EQ(s.Count(), 3);
    EXPECT_EQ(s.Strings(0), u"abc");
    EXPECT_EQ(s.FindSession(u"aBc")->Events().size(), 2u);
    // The capital S folds onto the stored small s, but U+00E9 must match exactly, so this finds
    // entry 1 and not entry 2.
    EXPECT_EQ(s.IndexOf(u"S\u00E9"), 1);
    EXPECT_EQ(s.IndexOf(u"s\u00C9"), 2);
    EXPECT_EQ(s.FindSession(u"abcd"), nullptr);
    EXPECT_EQ(s.GetEventList(u"nope"), nullptr);
    // The addresses are compared: GetEventList hands out the session's own list and not a copy.
    EXPECT_EQ(s.GetEventList(u"ABC"), &s.FindSession(u"abc")->Events());
}

TEST(Sessions, CountersFollowCreatedAndDestroyed) {
    TSessions s;
    for (const auto& id : {u"a", u"b", u"c"})
        s.AddEvent(Record(sekCreated, id));
    s.AddEvent(Record(sekDestroyed, u"a"));
    s.AddEvent(Record(sekCreated, u"d"));
    // The concurrent count goes to 3, drops to 2 when a is destroyed and returns to 3 with d, so
    // the peak stays at 3. Each Created record counts as a request and the Destroyed one does not,
    // which gives 4.
    EXPECT_EQ(s.ConcurrentSessions(), 3);
    EXPECT_EQ(s.ActiveSessions(), 3);
    EXPECT_EQ(s.MaxSessions(), 3);
    EXPECT_EQ(s.RequestCount(), 4);

    TSessions t;
    t.AddEvent(Record(sekDestroyed, u"new", 45000.7)); // at 0 concurrent: no counter moves
    EXPECT_EQ(t.ConcurrentSessions(), 0);
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(t.FindSession(u"new")->DestroyedAt(), 45000.7);
    // Kind 7 is kept as an event with its number unchanged, but adds nothing to the request count.
    t.AddEvent(Record(7, u"new"));
    EXPECT_EQ(t.RequestCount(), 0);
    EXPECT_EQ(t.FindSession(u"new")->Events().size(), 2u);
    EXPECT_EQ(t.FindSession(u"new")->Events()[1].EventId(), 7);
}

TEST(Sessions, SecondCreatedCountsAgainButKeepsTheFirstRecordsFields) {
    TSessions s;
    s.AddEvent(Record(sekCreated, u"x", 45000.1));
    TSessionData again = Record(sekCreated, u"X", 45000.2);
    again.BrowserName = u"Other";
    again.RemoteAddr = u"1.1.1.1";
    s.AddEvent(again);
    // The counters follow records, not entries: one session created twice counts as two requests
    // and two concurrent sessions.
    EXPECT_EQ(s.RequestCount(), 2);
    EXPECT_EQ(s.ConcurrentSessions(), 2);
    EXPECT_EQ(s.MaxSessions(), 2);
    const TSession* x = s.FindSession(u"x");
    EXPECT_EQ(x->CreatedAt(), 45000.1);
    EXPECT_EQ(x->BrowserName(), u"Firefox");
    EXPECT_EQ(x->RemoteAddr(), u"10.0.0.1");
}

TEST(Sessions, SessionFirstSeenInARequest) {
    TSessions s;
    s.AddEvent(Record(sekRequest, u"r", 45001.25).Address(u"10.0.0.2"));
    const TSession* r = s.FindSession(u"r");
    // With no Created record, the first request supplies the creation time and the address. Only
    // the request count rises; the concurrent count and its peak stay at 0.
    EXPECT_EQ(r->CreatedAt(), 45001.25);
    EXPECT_EQ(r->RemoteAddr(), u"10.0.0.2");
    EXPECT_EQ(r->BrowserName(), u"");
    EXPECT_EQ(r->BrowserUA(), u"");
    EXPECT_EQ(s.ConcurrentSessions(), 0);
    EXPECT_EQ(s.MaxSessions(), 0);
    EXPECT_EQ(s.RequestCount(), 1);
}

TEST(Sessions, FirstAndLastWritten) {
    TSessions s;
    s.AddEvent(Record(sekRequest, u"a", 0));
    s.AddEvent(Record(sekRequest, u"a", 0));
    s.AddEvent(Record(sekRequest, u"a", 45000.5));
    s.AddEvent(Record(sekRequest, u"a", 45000.25));
    // The two stamps of 0 are passed over, so the first is 45000.5. The last follows the order of
    // arrival and not the size of the stamp, hence the smaller 45000.25.
    EXPECT_EQ(s.FirstWritten(), 45000.5);
    EXPECT_EQ(s.LastWritten(), 45000.25);
}

TEST(Sessions, ResetIdKeepsTheEntryAndANewIdMakesANewOne) {
    TSessions s;
    s.AddEvent(Record(sekCreated, u"old"));
    TSessionData reset = Record(sekResetId, u"old", 45000.6);
    reset.NewAppID = u"first";
    s.AddEvent(reset);
    reset.NewAppID = u"second";
    s.AddEvent(reset);
    s.AddEvent(Record(sekRequest, u"second", 45000.9));
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.FindSession(u"old")->NewId(), u"second");
    // The request for second opens an entry of its own with its own time, although old names it as
    // its new id. Resets and requests leave the concurrent count at 1.
    EXPECT_EQ(s.FindSession(u"second")->CreatedAt(), 45000.9);
    EXPECT_EQ(s.ConcurrentSessions(), 1);
}

TEST(Sessions, EventsKeepTheirFiveValuesExactly) {
    TSessions s;
    TSessionData d = Record(sekRequest, u"id");
    d.PathInfo = u"/p\u00E9/\U0001F600";
    d.ContentFields = u"x=1\r\ny=2\r\n";
    d.CookieFields = u"c=\u00FF\r\n";
    s.AddEvent(d);
    const TSessionEvent& e = s.FindSession(u"id")->Events()[0];
    EXPECT_EQ(e.PathInfo(), d.PathInfo);
    EXPECT_EQ(e.ContentFields(), d.ContentFields);
    EXPECT_EQ(e.CookieFields(), d.CookieFields);
    EXPECT_EQ(e.TimeStamp(), d.TimeStamp);
    EXPECT_EQ(e.EventId(), sekRequest);
}

// A record handed over as a value may hold a surrogate without its partner:
// UTF-16 reads give it back, UTF-8 reads give U+FFFD in its place, and the
// views give the bytes that AppendRecordText reads back.
TEST(Sessions, TextsOfARecordHandedOverAsAValue) {
    TSessions s;
    TSessionData d = Record(sekRequest, u"id");
    // A universal character name may not name a surrogate, so the lone unit is added as a number.
    d.PathInfo = std::u16string(u"/a") + char16_t(0xD800) + u"b";
    d.ContentFields = u"x=\u00E9\r\n";
    s.AddEvent(d);
    const TSessionEvent e = s.FindSession(u"id")->Events()[0];
    EXPECT_EQ(e.PathInfo(), d.PathInfo);
    TEventTexts texts;
    e.ReadTexts(texts);
    // U+FFFD is EF BF BD in UTF-8. The literal is split because the b would otherwise be read as a
    // further hex digit of the last escape.
    EXPECT_EQ(texts.PathInfo, "/a\xEF\xBF\xBD"
                              "b");
    EXPECT_EQ(texts.ContentFields, "x=\xC3\xA9\r\n");
    EXPECT_EQ(texts.RemoteAddr, "10.0.0.1");

    TFieldView views[kRecordFieldCount];
    TRecordLayout layout;
    e.ReadFieldViews(views, FieldBit(rfPathInfo) | FieldBit(rfContentFields), layout);
    ASSERT_TRUE(layout.PrivateForm);
    std::u16string path;
    AppendRecordText(path, std::string_view(reinterpret_cast<const char*>(views[rfPathInfo].Bytes),
                                            views[rfPathInfo].Length),
                     layout);
    EXPECT_EQ(path, d.PathInfo);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[rfContentFields].Bytes), views[rfContentFields].Length),
              "x=\xC3\xA9\r\n");
    EXPECT_EQ(views[rfRemoteAddr].Bytes, nullptr); // not asked for
}

TEST(Sessions, ClearAndResetFreeEverything) {
    TSessions s;
    // The letter comes from i % 26 and the digit from i / 26, so 0 gives idA0, 27 gives idB1 and
    // 99 gives idV3: a hundred different ids.
    for (int i = 0; i < 100; ++i)
        s.AddEvent(Record(sekCreated, u"id" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                          std::u16string(1, static_cast<char16_t>(u'0' + i / 26))));
    s.SetSessionTimeout(20);
    s.SetAllowMulti(true);
    s.SetExpiredSessions(3);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.FindSession(u"idA0"), nullptr);
    EXPECT_EQ(s.SessionTimeout(), 20); // Clear keeps the statistics; Reset does not
    s.Reset();
    EXPECT_EQ(s.SessionTimeout(), 0);
    EXPECT_FALSE(s.AllowMulti());
    EXPECT_EQ(s.ExpiredSessions(), 0);
    EXPECT_EQ(s.MaxSessions(), 0);
    EXPECT_EQ(s.FirstWritten(), 0.0);
    EXPECT_EQ(s.RequestCount(), 0);
    s.AddEvent(Record(sekCreated, u"after"));
    EXPECT_EQ(s.IndexOf(u"AFTER"), 0);
}

// The index must give the scan's answer.
TEST(Sessions, IndexAgreesWithAScan) {
    TSessions s;
    std::vector<std::u16string> ids;
    for (int i = 0; i < 2000; ++i) {
        std::u16string id = u"Session";
        // Writes i in base 7, lowest digit first, with the letters aBcDeFg: 0 gives Session, 7
        // gives SessionaB and 8 gives SessionBB. The seven letters stay distinct after folding, so
        // each i has its own entry.
        for (int v = i; v > 0; v /= 7)
            id.push_back(static_cast<char16_t>(u"aBcDeFg"[v % 7]));
        ids.push_back(id);
        s.AddEvent(Record(sekRequest, id));
    }
    // Equal when the code units are, after mapping 'a' to 'z' to capitals.
    auto folded = [](std::u16string_view a, std::u16string_view b) {
        auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; };
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (upper(a[i]) != upper(b[i]))
                return false;
        return true;
    };
    auto scan = [&](std::u16string_view id) {
        for (int i = 0; i < s.Count(); ++i)
            if (folded(s.Strings(i), id))
                return i;
        return -1;
    };
    for (const auto& id : ids) {
        std::u16string upper = id;
        for (auto& c : upper)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
        ASSERT_EQ(s.IndexOf(id), scan(id));
        ASSERT_EQ(s.IndexOf(upper), scan(upper));
    }
    EXPECT_EQ(s.IndexOf(u"Session-none"), -1);
}

// Every code unit folds as the comparison does, through both forms in which
// an id reaches the registry.
TEST(Sessions, EveryCodeUnitMatchesAsTheComparisonSays) {
    TSessions s;
    // The counter is wider than a code unit: a char16_t would wrap to 0 and the loop would never
    // end.
    for (char32_t c = 0; c < 0x10000; ++c) {
        TSessionData d;
        d.Event = sekRequest;
        d.AppID = u"id-" + std::u16string(1, static_cast<char16_t>(c));
        s.AddEvent(d);
    }
    // 26 small letters fold onto capitals already there.
    EXPECT_EQ(s.Count(), 0x10000 - 26);
    for (char32_t c = 0; c < 0x10000; ++c) {
        const std::u16string id = u"id-" + std::u16string(1, static_cast<char16_t>(c));
        const char32_t folded = (c >= u'a' && c <= u'z') ? c - 32 : c;
        // Entries are numbered in order of arrival. Up to z the index is the folded unit itself,
        // so a (97) gives 65; after z it is 26 lower, as the small letters made no entries, so the
        // brace at 123 gives 97.
        const std::int32_t expected =
            static_cast<std::int32_t>(folded) - ((folded > u'z') ? 26 : 0);
        ASSERT_EQ(s.IndexOf(id), expected) << static_cast<unsigned>(c);
        if (c < 0x80) { // an ASCII id hashes alike as bytes and as UTF-16
            ASSERT_EQ(FoldedIdHashAscii(std::string(id.begin(), id.end())), FoldedIdHash(id));
        }
    }
}

// Records read from a file file like their decoded values handed over.
TEST(Sessions, FileRecordsFileLikeDecodedOnes) {
    TSessions a;
    TMemoryStream stream;
    TLogWriter writer(stream, 4, false, 20);
    // The first two ids fold together and the accented two do not, so six ids make five entries.
    const std::u16string ids[] = {u"Abc", u"aBC", u"\u00E9t\u00E9", u"\u00C9T\u00C9", u"x", u"\U0001F600"};
    int k = 0;
    for (const auto& id : ids) {
        for (TSessionEventKind kind : {sekCreated, sekRequest, sekResetId, sekDestroyed, TSessionEventKind{9}}) {
            // The stamps run from 45001 to 45030, one for each of the 30 records, and the last
            // digit of the address is the kind, so a mixed-up record would show.
            const Record r =
                Record(kind, id, 45000.0 + ++k)
                    .Address(u"10.0.0." + std::u16string(1, static_cast<char16_t>(u'0' + kind)))
                    .Path(u"/p\u00E9" + id)
                    .Content({u"a=1", u"\u20AC=2"})
                    .Cookies(kind == sekRequest ? std::vector<std::u16string>{u"c=\u00FF"}
                                                : std::vector<std::u16string>{})
                    .NewId(kind == sekResetId ? id + u"-new" : u"");
            a.AddEvent(r);
            writer.Write(r);
        }
    }
    TSessions b;
    // Writing leaves the position at the end, so the stream must be rewound before it is read.
    stream.SetPosition(0);
    ReadLogStream(stream, b);
    // Stops here on a mismatch, because the loop below uses the indexes of a on b.
    ASSERT_EQ(a.Count(), b.Count());
    EXPECT_EQ(a.RequestCount(), b.RequestCount());
    EXPECT_EQ(a.MaxSessions(), b.MaxSessions());
    EXPECT_EQ(a.ConcurrentSessions(), b.ConcurrentSessions());
    for (int i = 0; i < a.Count(); ++i) {
        EXPECT_EQ(a.Strings(i), b.Strings(i));
        const TSession& x = *a.Session(i);
        const TSession& y = *b.Session(i);
        EXPECT_EQ(x.BrowserName(), y.BrowserName());
        EXPECT_EQ(x.BrowserUA(), y.BrowserUA());
        EXPECT_EQ(x.RemoteAddr(), y.RemoteAddr());
        EXPECT_EQ(x.NewId(), y.NewId());
        EXPECT_EQ(x.CreatedAt(), y.CreatedAt());
        EXPECT_EQ(x.DestroyedAt(), y.DestroyedAt());
        ASSERT_EQ(x.Events().size(), y.Events().size());
        for (std::size_t e = 0; e < x.Events().size(); ++e) {
            EXPECT_EQ(x.Events()[e].PathInfo(), y.Events()[e].PathInfo());
            EXPECT_EQ(x.Events()[e].ContentFields(), y.Events()[e].ContentFields());
            EXPECT_EQ(x.Events()[e].CookieFields(), y.Events()[e].CookieFields());
            EXPECT_EQ(x.Events()[e].RemoteAddr(), y.Events()[e].RemoteAddr());
            EXPECT_EQ(x.Events()[e].Seq(), y.Events()[e].Seq());
        }
    }
}

} // namespace
