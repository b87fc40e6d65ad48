// The log the Explore tests look at: six sessions, one of each state and a
// few odd ones, over one hour; and helpers to load and grow it.
#pragma once

#include "ViewerTestSupport.h"
#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include "session_log/Loader.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace explore_test {

// A record of this log over the shared builder: its address and path.
inline TLogRecord Record(std::uint8_t kind, const std::u16string& id, double at, const std::u16string& addr,
                         const std::u16string& path) {
    return kxtest::Record(kind, id, at).Address(addr).Path(path);
}

// A Created record of this log: browser "Browser" with the given agent.
inline TLogRecord Create(const std::u16string& id, double at, const std::u16string& agent,
                         const std::u16string& addr) {
    return kxtest::Record(sekCreated, id, at).Browser(u"Browser", agent).Address(addr).Path(u"/login");
}

// a: destroyed; b: expired (last access 53 minutes before the last write,
// timeout 20); c: id changed; d: active; e: no Created record, stamp 0;
// f: created at a stamp that is not a number.
inline std::vector<TLogRecord> SampleRecords() {
    const double m = kMinute;
    TLogRecord reset = Record(3, u"c", kNoon + 6 * m, u"10.0.0.3", u"/renew");
    reset.NewAppID = u"c-new";
    return {
        Create(u"a", kNoon, u"UA-1", u"10.0.0.1"),
        Record(2, u"a", kNoon + 1 * m, u"10.0.0.1", u"/admin/users"),
        Create(u"b", kNoon + 2 * m, u"UA-2", u"192.168.1.5"),
        Record(2, u"a", kNoon + 3 * m, u"10.0.0.2", u"/index"),
        Record(1, u"a", kNoon + 4 * m, u"10.0.0.1", u"/logout"),
        Create(u"c", kNoon + 5 * m, u"UA-1", u"10.0.0.3"),
        reset,
        Record(2, u"b", kNoon + 7 * m, u"192.168.1.5", u"/admin/logs"),
        Create(u"d", kNoon + 50 * m, u"UA-2", u"10.0.0.1"),
        Record(2, u"d", kNoon + 59 * m, u"10.0.0.1", u"/index"),
        Record(2, u"e", 0.0, u"", u"/odd"),
        Create(u"f", kxtest::kNaN, u"UA-3", u"10.9.9.9"),
        Record(7, u"d", kNoon + 60 * m, u"10.0.0.1", u"/x"),
        Record(2, u"d", kNoon + 60 * m, u"10.0.0.1", u"/index"),
    };
}

// Records appended later: a new session g and more requests of b and d.
inline std::vector<TLogRecord> AppendedRecords() {
    const double m = kMinute;
    return {
        Create(u"g", kNoon + 61 * m, u"UA-4", u"172.16.0.1"),
        Record(2, u"b", kNoon + 62 * m, u"10.0.0.1", u"/admin/more"),
        Record(2, u"d", kNoon + 63 * m, u"172.16.0.1", u"/index"),
        Record(2, u"g", kNoon + 64 * m, u"172.16.0.1", u"/admin/g"),
    };
}

// Loads records, written as a log file at path, into a new registry.
inline std::unique_ptr<TSessions> LoadRecords(const QString& path, const std::vector<TLogRecord>& records) {
    WriteLog(path, records, 4, 20);
    auto sessions = std::make_unique<TSessions>();
    LoadLogFile(path.toStdU16String(), *sessions);
    return sessions;
}

// Appends more records to the log at path that holds records: the bytes
// that a log of both lists has beyond the first.
inline void AppendRecords(const QString& path, std::vector<TLogRecord> records,
                          const std::vector<TLogRecord>& more) {
    const QString whole = path + QStringLiteral(".whole");
    records.insert(records.end(), more.begin(), more.end());
    WriteLog(whole, records, 4, 20);
    QFile in(whole);
    QFile out(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::ReadWrite));
    const QByteArray bytes = in.readAll();
    const qint64 size = out.size();
    ASSERT_TRUE(out.seek(size));
    out.write(bytes.mid(size));
}

// A double click as the platform delivers it: press, release, double
// click, release.
inline void DoubleClick(QWidget* widget, QPoint pos) {
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

} // namespace explore_test
