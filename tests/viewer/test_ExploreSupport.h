// The Explore tests' log (tests/explore/ExploreSample.h) as the viewer
// tests write, load and grow it.
#pragma once

#include "ViewerTestSupport.h"
#include "tests/explore/ExploreSample.h"
#include "tests/TestSupport.h"
#include "tests/support/RecordBuilder.h"

#include "session_log/Loader.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace explore_test {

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
