/*
 * Feeds log bytes held in memory to ReadLogStream and checks both the result it returns and the
 * sessions it files in the registry. Most input is made by LogBytes from records and then cut,
 * extended or altered at known offsets; the rest is typed in by hand. The tests cover the header
 * and its versions, the fields of each kind of record, and the three ways input can fail: a
 * refused header, an incomplete last record that is dropped and reported, and malformed text that
 * throws.
 */
#include "platform/Exceptions.h"
#include "session_log/LogReader.h"
#include "session_log/LogWriter.h"
#include "tests/support/RecordBuilder.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;
using kxtest::LogBytes;

// The example file: version 4, flag true, timeout 20, one Created record of
// session S1 on 5 March 2024 at 14:30.
const Bytes kExample = {
    0x7B, 0xCC, 0x31, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x00, 0x55,
    0x55, 0x55, 0x55, 0x93, 0x25, 0xE6, 0x40, 0x02, 0x00, 0x00, 0x00, 0x53, 0x31, 0x07, 0x00,
    0x00, 0x00, 0x46, 0x69, 0x72, 0x65, 0x66, 0x6F, 0x78, 0x0B, 0x00, 0x00, 0x00, 0x4D, 0x6F,
    0x7A, 0x69, 0x6C, 0x6C, 0x61, 0x2F, 0x35, 0x2E, 0x30, 0x08, 0x00, 0x00, 0x00, 0x31, 0x30,
    0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x37, 0x01, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x3D, 0x31};

// The stream is gone when this returns, yet the tests go on to read texts from the sessions, so
// what the registry holds must not depend on it.
TLogWalkResult Walk(const Bytes& bytes, TSessions& sessions) {
    TMemoryStream s(bytes);
    return ReadLogStream(s, sessions);
}

// A record with every text and both field lists set.
TLogRecord Full(TSessionEventKind kind, std::u16string id, TDateTime at = kxtest::kNoon) {
    // The texts differ from field to field, so a reader that swaps two fields or starts one at the
    // wrong offset is caught by the checks.
    return kxtest::Record(kind, std::move(id), at)
        .Browser(u"B", u"UA")
        .NewId(u"N")
        .Address(u"1.2.3.4")
        .Path(u"/p")
        .Content({u"x=1", u"y=2"})
        .Cookies({u"c=3"});
}

TEST(LogReader, DecodesTheExampleFile) {
    // Guards the typed table itself: a byte lost or added there is reported here and not as a
    // puzzling decoding error.
    ASSERT_EQ(kExample.size(), 86u);
    TSessions s;
    const TLogWalkResult r = Walk(kExample, s);
    EXPECT_EQ(r.Version, 4);
    EXPECT_TRUE(r.AllowMulti);
    EXPECT_EQ(r.SessionTimeout, 20);
    EXPECT_EQ(r.Records, 1);
    EXPECT_EQ(r.DroppedBytes, 0);
    EXPECT_TRUE(s.AllowMulti());
    EXPECT_EQ(s.SessionTimeout(), 20);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Strings(0), u"S1");
    const TSession* s1 = s.Session(0);
    EXPECT_EQ(s1->BrowserName(), u"Firefox");
    EXPECT_EQ(s1->BrowserUA(), u"Mozilla/5.0");
    EXPECT_EQ(s1->RemoteAddr(), u"10.0.0.7");
    // An exact comparison is right, as the stamp is stored as the eight bytes of a double and not
    // computed. Day 45356 plus 14.5 / 24 is 45356.604166..., which is 14:30.
    EXPECT_EQ(s1->CreatedAt(), 45356.604166666664);
    ASSERT_EQ(s1->Events().size(), 1u);
    EXPECT_EQ(s1->Events()[0].PathInfo(), u"/");
    EXPECT_EQ(s1->Events()[0].ContentFields(), u"");
    EXPECT_EQ(s1->Events()[0].CookieFields(), u"a=1\r\n");
    EXPECT_EQ(s.RequestCount(), 1);
}

TEST(LogReader, HeaderVersions) {
    struct Case {
        std::int32_t version;
        bool hasSettings;
        bool hasCookies;
    };
    for (const Case& c : {Case{-3, false, false}, Case{0, false, false}, Case{1, false, false},
                          Case{2, true, false}, Case{3, true, false}, Case{4, true, true}}) {
        TSessions s;
        // The flag and the value 30 are passed for every version but written only from version 2
        // on, so the older ones must read back as false and 0. Versions below 1, even -3, are read
        // like version 1.
        const Bytes bytes = LogBytes({Full(sekRequest, u"a"), Full(sekCreated, u"b")}, c.version, true, 30);
        const TLogWalkResult r = Walk(bytes, s);
        EXPECT_EQ(r.Version, c.version);
        EXPECT_EQ(r.Records, 2) << c.version;
        EXPECT_EQ(r.DroppedBytes, 0) << c.version;
        EXPECT_EQ(s.AllowMulti(), c.hasSettings);
        EXPECT_EQ(s.SessionTimeout(), c.hasSettings ? 30 : 0);
        ASSERT_EQ(s.Count(), 2);
        // The second record reads correctly only if the first was consumed to its exact end,
        // cookie list included or not as the version demands.
        EXPECT_EQ(s.Session(1)->BrowserName(), u"B");
        const TSessionEvent& e = s.Session(0)->Events()[0];
        EXPECT_EQ(e.ContentFields(), u"x=1\r\ny=2\r\n");
        EXPECT_EQ(e.CookieFields(), c.hasCookies ? u"c=3\r\n" : u"");
    }
    // Version 5 is refused with its message; a wrong magic number wins over it.
    for (std::int32_t v : {5, 1000}) {
        TSessions s;
        try {
            Walk(LogBytes({}, v), s);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "The file format is newer than this tool. Please update");
        }
    }
    Bytes bad = LogBytes({}, 5);
    // Spoils the magic number of a file that is also too new; the message about validity shows
    // that the magic is checked first.
    bad[0] = 0x7C;
    TSessions s;
    try {
        Walk(bad, s);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "This file does not apper to be a valid Kestrix session log file");
    }
}

TEST(LogReader, HeaderOnlyFilesAreValidAndShortHeadersAreRefused) {
    for (std::int32_t v : {1, 2, 3, 4}) {
        TSessions s;
        const Bytes header = LogBytes({}, v);
        // Magic and version take 4 + 4 bytes; from version 2 on a flag byte and a four-byte
        // timeout follow, which makes 13.
        EXPECT_EQ(header.size(), v >= 2 ? 13u : 8u);
        EXPECT_EQ(Walk(header, s).Records, 0);
        // Tries each shorter length, from no bytes up to one byte less than the header.
        for (std::size_t cut = 0; cut < header.size(); ++cut) {
            TSessions t;
            const Bytes part(header.begin(), header.begin() + static_cast<long>(cut));
            try {
                Walk(part, t);
                // Records the failure without leaving the test, so the remaining lengths are still
                // tried.
                ADD_FAILURE() << "version " << v << " accepted a header of " << cut << " bytes";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "This file does not apper to be a valid Kestrix session log file");
            }
        }
    }
}

TEST(LogReader, EveryKindIsStoredAndOnlyZeroAndThreeHaveExtraFields) {
    std::vector<TLogRecord> records;
    // Covers each value the kind byte can hold. Reading an extra field for a wrong kind, or
    // skipping one for 0 or 3, would shift the bytes that follow and spoil the path checked below.
    for (int k = 0; k < 256; ++k)
        records.push_back(Full(static_cast<std::uint8_t>(k), u"id", 45000.0 + k));
    TSessions s;
    const TLogWalkResult r = Walk(LogBytes(records, 4), s);
    EXPECT_EQ(r.Records, 256);
    ASSERT_EQ(s.Count(), 1);
    const TSession* id = s.Session(0);
    ASSERT_EQ(id->Events().size(), 256u);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(id->Events()[static_cast<std::size_t>(k)].EventId(), k);
        EXPECT_EQ(id->Events()[static_cast<std::size_t>(k)].PathInfo(), u"/p");
    }
    // The new id comes from the record of kind 3. The two requests are kinds 0 and 2.
    EXPECT_EQ(id->NewId(), u"N");
    EXPECT_EQ(s.RequestCount(), 2);
}

TEST(LogReader, FlagByteTwoReadsFalseAndNegativeCountsAreEmpty) {
    Bytes b = LogBytes({}, 4);
    // Offset 8 is the flag byte, right behind the magic and the version.
    b[8] = 2;
    // kind 2, stamp, id of count -1, address "", path "", content count -5, cookies 0
    const Bytes rec = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                       1, 0, 0, 0, '/', 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    b.insert(b.end(), rec.begin(), rec.end());
    TSessions s;
    const TLogWalkResult r = Walk(b, s);
    EXPECT_FALSE(r.AllowMulti);
    // A negative count, -1 for the id and -5 for the content list, reads as empty and takes no
    // further bytes. The record is therefore complete, and its session is filed under an empty id.
    EXPECT_EQ(r.Records, 1);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Strings(0), u"");
    EXPECT_EQ(s.Session(0)->Events()[0].PathInfo(), u"/");
}

TEST(LogReader, TruncationAtEveryOffsetKeepsTheCompleteRecords) {
    const std::vector<TLogRecord> records = {Full(sekCreated, u"one"), Full(sekRequest, u"one"),
                                             Full(sekResetId, u"one"), Full(9, u"two"),
                                             Full(sekDestroyed, u"one")};
    const Bytes full = LogBytes(records, 4);
    std::vector<std::size_t> ends; // offset where each record ends
    // Writes the first n records as a file of their own; its size is the offset at which record n
    // ends in the full file.
    for (std::size_t n = 1; n <= records.size(); ++n)
        ends.push_back(LogBytes(std::vector<TLogRecord>(records.begin(), records.begin() + static_cast<long>(n)), 4).size());
    // Starts at 13, the whole version 4 header, since anything shorter is refused. The last round
    // takes the full file and must drop nothing.
    for (std::size_t cut = 13; cut <= full.size(); ++cut) {
        TSessions s;
        const TLogWalkResult r = Walk(Bytes(full.begin(), full.begin() + static_cast<long>(cut)), s);
        std::int64_t complete = 0;
        std::size_t lastEnd = 13;
        // The ends are in ascending order, so the last one that fits is where the complete part
        // stops. With a cut at 18 none fits: no records, and 18 - 13 = 5 bytes dropped.
        for (std::size_t e : ends)
            if (e <= cut) {
                ++complete;
                lastEnd = e;
            }
        EXPECT_EQ(r.Records, complete) << cut;
        EXPECT_EQ(r.DroppedBytes, static_cast<std::int64_t>(cut - lastEnd)) << cut;
        std::size_t events = 0;
        for (int i = 0; i < s.Count(); ++i)
            events += s.Session(i)->Events().size();
        EXPECT_EQ(events, static_cast<std::size_t>(complete));
    }
}

TEST(LogReader, HugeCountsMakeTheRecordIncompleteWithoutAllocating) {
    // A text count and a list count far beyond the file's end.
    for (const Bytes& rec : {Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
                             Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0,
                                   0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}}) {
        // Each bad record claims 0x7FFFFFFF, or 2147483647, bytes or fields with only a few bytes
        // left. It is appended to one good record that has to survive.
        Bytes b = LogBytes({Full(sekRequest, u"kept")}, 4);
        const std::size_t good = b.size();
        b.insert(b.end(), rec.begin(), rec.end());
        TSessions s;
        const TLogWalkResult r = Walk(b, s);
        EXPECT_EQ(r.Records, 1);
        // The whole bad record counts as dropped, including the parts that could be read: 14 bytes
        // for the first and 30 for the second.
        EXPECT_EQ(r.DroppedBytes, static_cast<std::int64_t>(b.size() - good));
        EXPECT_EQ(s.Count(), 1);
    }
}

TEST(LogReader, InvalidUtf8FailsWithItsMessageInAnyTextField) {
    // Each text field of a Created record in turn carries a malformed byte.
    for (int field = 0; field < 5; ++field) {
        TLogRecord r = Full(sekCreated, u"id");
        // Pointers into the record let one loop spoil a different field each time.
        std::u16string* fields[] = {&r.AppID, &r.BrowserName, &r.BrowserUA, &r.RemoteAddr, &r.PathInfo};
        fields[field]->assign(1, u'\u00E9'); // written as C3 A9; the A9 is then spoiled
        Bytes b = LogBytes({Full(sekRequest, u"before"), r}, 2);
        const Bytes marker = {0xC3, 0xA9};
        // The other texts are plain ASCII, so this pair of bytes marks the field under test. Its
        // second byte becomes 0x28, which is not in the range 0x80 to 0xBF that must follow 0xC3.
        // The length stays the same, so the record is still complete and only its text is wrong.
        auto at = std::search(b.begin(), b.end(), marker.begin(), marker.end());
        ASSERT_NE(at, b.end());
        *(at + 1) = 0x28;
        TSessions s;
        try {
            Walk(b, s);
            ADD_FAILURE() << "field " << field;
        } catch (const EEncodingError& e) {
            EXPECT_STREQ(e.what(),
                         "No mapping for the Unicode character exists in the target multi-byte code page");
        }
        EXPECT_EQ(s.Count(), 1); // the record before it was filed
    }
}

} // namespace
