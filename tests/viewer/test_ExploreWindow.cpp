// The Explore window driven with QTest events on the offscreen platform: the
// filter and its error in place, the timeline's drag and hover, the top
// tables' double-click, sessions asked of the main window, and following a
// growing log.

#include "test_ExploreSupport.h"

#include "viewer/ExploreWindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

using Tester = QAbstractItemModelTester;
using namespace explore_test;

// The sample without session e, whose stamp 0 stretches the span over a
// century: one hour by the minute.
std::vector<TLogRecord> HourRecords() {
    std::vector<TLogRecord> records = SampleRecords();
    // Removes by position: record 10 is session e's only one. A record put in before it in the
    // sample would make this drop the wrong one.
    records.erase(records.begin() + 10);
    return records;
}

// Drives a real window over a log file written for each test. The log is loaded into a TShownLog,
// the window is pointed at it, and results arrive later from work done in the background. The
// helpers therefore act first and then wait with Settle, and a test that calls the window directly
// has to wait itself before it reads the table.
class ExploreWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // Installed before the load, so that a message box asked for from here on is recorded in
        // Boxes instead of stopping the test.
        SetMessageBoxSeam(&Boxes);
        Path = Dir.filePath(QStringLiteral("hour.log"));
        WriteLog(Path, HourRecords(), 4, 20);
        Log = std::make_unique<TShownLog>();
        ASSERT_TRUE(Load(Path));
        Window = std::make_unique<TExploreWindow>();
        Window->resize(1200, 800);
        Window->SetLog(Log.get());
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        // Key events and focus need an active window, not just a visible one.
        Window->activateWindow();
        // The top tables are completed separately from the session view, so they have a wait of
        // their own.
        QTRY_VERIFY(Window->TopTablesComplete());
        Settle();
    }

    // The window holds a plain pointer to the log and must go first. The seam is taken out last,
    // while Boxes still exists, so that closing either of them can still reach it.
    void TearDown() override {
        Window.reset();
        Log.reset();
        SetMessageBoxSeam(nullptr);
    }

    // Loads path into the shown log and waits for the load's end.
    bool Load(const QString& path) {
        // The spy's wait counts signals that arrive after it starts, so this relies on the load
        // ending from the event loop and not inside Load.
        QSignalSpy ended(Log.get(), &TShownLog::LoadEnded);
        Log->Load(path);
        // An ended load need not have succeeded; the path shows that this file is now the one
        // loaded.
        return ended.wait(10000) && Log->Path() == path;
    }

    // Follows the log once and waits until the window shows what it filed.
    void Follow() {
        QSignalSpy followed(Log.get(), &TShownLog::Followed);
        Log->SetFollowing(true);
        ASSERT_TRUE(followed.wait(10000));
        // Switched off again so that a test takes one follow at a time and nothing changes while
        // it checks.
        Log->SetFollowing(false);
        Settle();
    }

    // Waits until the window shows the view of what it was asked.
    void Settle() {
        // Both are tested in the same poll: a finished filter still has to have its view computed
        // before the table shows it.
        QTRY_VERIFY(!Window->ViewPending() && !Window->FilterRunning());
    }

    // Types condition into the filter box and presses Enter; waits for the
    // result.
    void Filter(const QString& condition) {
        QLineEdit* edit = Window->FilterBox->lineEdit();
        // Clearing alone applies nothing; Enter does. With an empty condition no key is typed and
        // Enter removes the filter.
        edit->clear();
        QTest::keyClicks(edit, condition);
        QTest::keyClick(edit, Qt::Key_Return);
        Settle();
    }

    // Reads the model row by row, so the ids come in the order shown, with the filter, the range
    // and the sort applied.
    QStringList ShownIds() const {
        QStringList ids;
        const TSessionTableModel& model = Window->SessionModel();
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.CellText(row, scId));
        return ids;
    }

    void Drag(int fromBucket, int toBucket) {
        TTimelineWidget* timeline = Window->Timeline;
        const int y = timeline->height() / 2;
        // Aims at a bucket's centre, so that rounding at an edge cannot pick its neighbour.
        const auto at = [&](int bucket) { return QPoint(timeline->BucketCentre(static_cast<std::size_t>(bucket)), y); };
        QTest::mousePress(timeline, Qt::LeftButton, {}, at(fromBucket));
        // Works in both directions, passing every bucket between. Drag(60, 51) steps by -1 and the
        // loop stops at 50, so bucket 51 is still visited.
        const int step = fromBucket <= toBucket ? 1 : -1;
        for (int bucket = fromBucket; bucket != toBucket + step; bucket += step)
            QTest::mouseMove(timeline, at(bucket));
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, at(toBucket));
        Settle();
    }

    QTemporaryDir Dir;
    QString Path;
    TRecordingMessageBox Boxes;
    std::unique_ptr<TShownLog> Log;
    // Declared after the log, so that even without TearDown it would be destroyed before the log
    // it points to.
    std::unique_ptr<TExploreWindow> Window;
};

} // namespace

TEST_F(ExploreWindowTest, OpensFilledWithEverySession) {
    EXPECT_EQ(Window->windowTitle(), "Explore - hour.log");
    EXPECT_EQ(Window->CountLabel->text(), "5 of 5 sessions");
    // Session e is missing because its record was left out of the hour's log.
    EXPECT_EQ(ShownIds(), (QStringList{"a", "b", "c", "d", "f"}));
    EXPECT_EQ(Window->SessionModel().columnCount(), kSessionColumnCount);
    // An hour is short enough for minute buckets; the tests that drag by bucket number rely on
    // this unit.
    EXPECT_EQ(Window->Timeline->Timeline().Unit, TBucketUnit::Minute);
    EXPECT_EQ(Window->TopModel(TTopKind::RemoteAddr).index(0, 0).data().toString(), "10.0.0.1");
    EXPECT_EQ(Window->TopModel(TTopKind::UserAgent).rowCount(), 3);
    EXPECT_TRUE(Window->FilterMessage->text().isEmpty());
    // Examples wait in the drop-down; the box starts empty.
    EXPECT_EQ(Window->FilterBox->count(), TExploreWindow::ExampleConditions().size());
    EXPECT_EQ(Window->FilterBox->currentText(), "");
}

struct FilterErrorCase {
    std::string name;
    QString condition;
    QString message; // a part of SQLite's or the engine's message
};

void PrintTo(const FilterErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ExploreFilterError : public ExploreWindowTest, public ::testing::WithParamInterface<FilterErrorCase> {};

// Applies a condition that works, then one that fails, then another that works, to show that an
// error changes the message and the table's look but not the rows.
TEST_P(ExploreFilterError, ShowsTheErrorBesideTheBox) {
    Filter(QStringLiteral("requests > 1"));
    // The failing condition needs an earlier result to fall back on, so the test stops here if
    // there is none.
    ASSERT_EQ(Window->CountLabel->text(), "3 of 5 sessions");

    Filter(GetParam().condition);
    EXPECT_TRUE(Window->FilterMessage->text().contains(GetParam().message)) << Window->FilterMessage->text().toStdString();
    EXPECT_TRUE(Window->FilterMessage->property("error").toBool());
    EXPECT_TRUE(Window->FilterMessage->isVisible());
    // Beside the box: right of it, on its row.
    const QRect box = Window->FilterBox->geometry();
    const QRect message = Window->FilterMessage->geometry();
    // The two vertical checks only ask that the rows overlap, so a message of a different height
    // than the box still passes.
    EXPECT_GT(message.left(), box.right());
    EXPECT_LT(message.top(), box.bottom());
    EXPECT_GT(message.bottom(), box.top());
    // No box of any kind; the table keeps the filter that worked.
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Window->CountLabel->text(), "3 of 5 sessions");
    // The applied condition is the last one that worked, not the text now in the box.
    EXPECT_EQ(Window->AppliedCondition(), "requests > 1");
    // Greyed, and said so.
    EXPECT_TRUE(Window->SessionTable->property("stale").toBool());
    EXPECT_TRUE(Window->FilterMessage->text().contains("The table shows the last good result (the filter requests > 1)."))
        << Window->FilterMessage->text().toStdString();
    // An error may point at a closing bracket only if the user typed one; otherwise the message
    // would speak of text that is not in the box.
    EXPECT_FALSE(Window->FilterMessage->text().contains("near \")\"") && !GetParam().condition.contains(')'));

    // A good condition clears it.
    Filter(QStringLiteral("state = 'expired'"));
    EXPECT_FALSE(Window->SessionTable->property("stale").toBool());
    EXPECT_EQ(Window->FilterMessage->text(), "Filter active.");
    EXPECT_FALSE(Window->FilterMessage->property("error").toBool());
    EXPECT_EQ(ShownIds(), QStringList{"b"});
    EXPECT_EQ(Window->CountLabel->text(), "1 of 5 sessions");
}

// The cases cover text that does not parse, conditions that stop halfway, names that do not exist,
// and a condition that closes a bracket it did not open and goes on with a second statement. The
// halfway ones expect a wording of their own in place of a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ExploreFilterError,
    ::testing::Values(FilterErrorCase{"SyntaxError", QStringLiteral("requests > > 1"), QStringLiteral("near \">\": syntax error")},
                      FilterErrorCase{"EndsTooEarly", QStringLiteral("requests >"), QStringLiteral("ends too early")},
                      FilterErrorCase{"EndsTooEarlyAfterAnd", QStringLiteral("state = expired AND"),
                                      QStringLiteral("ends too early")},
                      FilterErrorCase{"UnknownColumn", QStringLiteral("nonsense = 1"),
                                      QStringLiteral("no such column: nonsense")},
                      FilterErrorCase{"UnknownTable", QStringLiteral("id IN (SELECT id FROM nowhere)"),
                                      QStringLiteral("no such table: nowhere")},
                      FilterErrorCase{"SecondStatement", QStringLiteral("1); SELECT (1"),
                                      QStringLiteral("only one SQL statement")}),
    kxtest::CaseName());

TEST_F(ExploreWindowTest, EveryExampleConditionRuns) {
    // Down in the box picks the next example and runs it.
    Window->FilterBox->setFocus();
    // The box starts with no example picked, so the first Down picks item 0 and pass i runs item
    // i.
    for (int i = 0; i < Window->FilterBox->count(); ++i) {
        QTest::keyClick(Window->FilterBox, Qt::Key_Down);
        Settle();
        EXPECT_EQ(Window->AppliedCondition(), Window->FilterBox->itemText(i));
        EXPECT_FALSE(Window->FilterMessage->property("error").toBool()) << Window->FilterMessage->text().toStdString();
    }
    // The last example: sessions with a path under /admin.
    EXPECT_EQ(ShownIds(), (QStringList{"a", "b"}));
    // Emptying the box shows every session again.
    Filter(QString());
    EXPECT_EQ(Window->CountLabel->text(), "5 of 5 sessions");
}

TEST_F(ExploreWindowTest, TimelineDragSetsTheRange) {
    // Attached to the window's live model, so the row changes made by each range and filter are
    // checked as they happen.
    Tester check(&Window->SessionModel(), Tester::FailureReportingMode::Warning);
    QSignalSpy selected(Window->Timeline, &TTimelineWidget::RangeSelected);
    // Minutes 1 to 3 of the hour: a's requests and b's creation.
    Drag(1, 3);
    // A drag reports one range, however many buckets it crosses.
    ASSERT_EQ(selected.count(), 1);
    const auto& range = Window->Timeline->Range();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->FromMs, ValidMillisecondStamp(kNoon + kMinute));
    // The end is where the last bucket ends, not where it starts: buckets 1 to 3 run from 12:01 up
    // to 12:04.
    EXPECT_EQ(range->ToMs, ValidMillisecondStamp(kNoon + 4 * kMinute));
    EXPECT_EQ(ShownIds(), (QStringList{"a", "b"}));
    EXPECT_EQ(Window->CountLabel->text(), "2 of 5 sessions");
    EXPECT_TRUE(Window->RangeLabel->text().contains("2024-03-05 12:01:00.000 to 2024-03-05 12:04:00.000"))
        << Window->RangeLabel->text().toStdString();
    EXPECT_TRUE(Window->ClearRangeButton->isEnabled());

    // With a condition both apply.
    Filter(QStringLiteral("state = 'expired'"));
    EXPECT_EQ(ShownIds(), QStringList{"b"});

    // Dragged the other way, over the last ten minutes: only d.
    Filter(QString());
    Drag(60, 51);
    // Dragging from right to left still gives the earlier time as the start: minute 51, though the
    // drag began at 60.
    EXPECT_EQ(Window->Timeline->Range()->FromMs, ValidMillisecondStamp(kNoon + 51 * kMinute));
    EXPECT_EQ(ShownIds(), QStringList{"d"});

    // Esc over the timeline clears the range.
    QSignalSpy cleared(Window->Timeline, &TTimelineWidget::RangeCleared);
    // The key goes to the timeline, whose own handling of Esc is what is tested.
    Window->Timeline->setFocus();
    QTest::keyClick(Window->Timeline, Qt::Key_Escape);
    EXPECT_EQ(cleared.count(), 1);
    Settle();
    EXPECT_FALSE(Window->Timeline->Range().has_value());
    EXPECT_EQ(Window->CountLabel->text(), "5 of 5 sessions");
    EXPECT_FALSE(Window->ClearRangeButton->isEnabled());
}

TEST_F(ExploreWindowTest, HoverShowsTheBucketsTimeAndCounts) {
    TTimelineWidget* timeline = Window->Timeline;
    const QString expected = QStringLiteral("2024-03-05 12:03 (one minute)\nRequests: 1\nLive sessions: 2");
    // The text is checked on its own first, so a failure of the hover below points at the event
    // and not at the wording.
    EXPECT_EQ(timeline->BucketToolTip(3), expected);
    QTest::mouseMove(timeline, QPoint(timeline->BucketCentre(3), timeline->height() / 2));
    // The tip appears some time after the mouse move, so it is polled for.
    QTRY_COMPARE(QToolTip::text(), expected);
    EXPECT_EQ(timeline->BucketAt(timeline->BucketCentre(3)), 3);
    // The left edge of the widget lies outside the buckets, which gives -1 and not bucket 0.
    EXPECT_EQ(timeline->BucketAt(0), -1);
}

TEST_F(ExploreWindowTest, TopTableDoubleClickFiltersTheSessions) {
    Tester check(&Window->TopModel(TTopKind::RemoteAddr), Tester::FailureReportingMode::Warning);
    QTableView* view = Window->TopTables[static_cast<std::size_t>(TTopKind::RemoteAddr)];
    const TTopTableModel& model = Window->TopModel(TTopKind::RemoteAddr);
    int row = 0;
    // Finds the row by its value, so the test does not depend on how addresses with equal counts
    // are ordered.
    while (row < model.rowCount() && model.EntryAt(row)->Value != "192.168.1.5")
        ++row;
    ASSERT_LT(row, model.rowCount());
    const QRect cell = view->visualRect(model.index(row, 0));
    // Mouse events for a table's cells go to its viewport, whose coordinates visualRect uses.
    DoubleClick(view->viewport(), cell.center());
    // The box holds the condition at once, before the filter has run; the rows are read after the
    // wait.
    EXPECT_EQ(Window->FilterBox->currentText(),
              QString::fromStdString(TopFilterCondition(TTopKind::RemoteAddr, "192.168.1.5")));
    Settle();
    EXPECT_EQ(ShownIds(), QStringList{"b"});
    EXPECT_EQ(Window->CountLabel->text(), "1 of 5 sessions");

    // Sorting by a header keeps the entries and their counts.
    QHeaderView* header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(model.SortColumn(), TTopTableModel::ValueColumn);
    EXPECT_EQ(model.index(0, 0).data().toString(), "10.0.0.1");
}

TEST_F(ExploreWindowTest, DoubleClickAndEnterAskForTheSession) {
    QSignalSpy asked(Window.get(), &TExploreWindow::SessionActivated);
    // Newest first by creation: d (entry 3) tops the table; f's stamp is
    // not a number and sorts last.
    Window->SessionTable->sortByColumn(scCreated, Qt::DescendingOrder);
    // Sorting a header only asks for a new view; until that arrives the rows are still in the old
    // order.
    Settle();
    ASSERT_EQ(ShownIds(), (QStringList{"d", "c", "b", "a", "f"}));
    const QRect first = Window->SessionTable->visualRect(Window->SessionModel().index(0, scId));
    DoubleClick(Window->SessionTable->viewport(), first.center());
    ASSERT_EQ(asked.count(), 1);
    // The signal carries the session's place in the registry, not its row: d is in row 0 but is
    // entry 3.
    EXPECT_EQ(asked.at(0).at(0).toInt(), 3);

    Window->SessionTable->setFocus();
    // The double click left row 0 current, so Down moves to row 1, which is c.
    QTest::keyClick(Window->SessionTable, Qt::Key_Down);
    QTest::keyClick(Window->SessionTable, Qt::Key_Return);
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.at(1).at(0).toInt(), 2); // c
}

TEST_F(ExploreWindowTest, FollowsRecordsAppendedToTheLog) {
    Tester sessionsCheck(&Window->SessionModel(), Tester::FailureReportingMode::Warning);
    Tester addressesCheck(&Window->TopModel(TTopKind::RemoteAddr), Tester::FailureReportingMode::Warning);
    // This condition reads the events table, so appended records can add sessions to its result.
    Filter(QStringLiteral("id IN (SELECT session_id FROM events WHERE path LIKE '/admin%')"));
    ASSERT_EQ(ShownIds(), (QStringList{"a", "b"}));
    Window->SessionTable->selectRow(1); // b

    AppendRecords(Path, HourRecords(), AppendedRecords());
    Follow();
    // Makes sure the records have reached the registry before the window is checked, which
    // separates a failed follow from a window that was not updated.
    ASSERT_EQ(Log->Sessions().RecordsFiled(), 17);

    // The filter was run again over the grown log: the new session g matches it and joins the two
    // from before.
    EXPECT_EQ(ShownIds(), (QStringList{"a", "b", "g"}));
    EXPECT_EQ(Window->CountLabel->text(), "3 of 6 sessions");
    // The selection belongs to the session, so b stays current after the rows are replaced.
    EXPECT_EQ(Window->CurrentSession(), 1);
    EXPECT_EQ(Window->SessionModel().CellText(1, scRequests), "3");
    // The timeline covers the appended records too, with buckets 0 to 64.
    EXPECT_EQ(Window->Timeline->Timeline().Size(), 65u);

    QTRY_VERIFY(Window->TopTablesComplete());
    const TTopTableModel& addresses = Window->TopModel(TTopKind::RemoteAddr);
    // Without this flag the test would pass when the address is missing, since the checks inside
    // the loop would never run.
    bool found = false;
    for (int row = 0; row < addresses.rowCount(); ++row) {
        const TTopEntry* entry = addresses.EntryAt(row);
        if (entry->Value == "172.16.0.1") {
            found = true;
            EXPECT_EQ(entry->Requests, 3); // g's two, d's one
            EXPECT_EQ(entry->Sessions, 2);
        }
    }
    EXPECT_TRUE(found);
}

// First a follow without new records, which must leave rows, selection and counts alone, then one
// started right after a filter.
TEST_F(ExploreWindowTest, AFollowThatFilesNothingChangesNothing) {
    Filter(QStringLiteral("requests > 1"));
    Window->SessionTable->selectRow(2); // d
    Follow();
    EXPECT_FALSE(Window->FilterRunning());
    // Checked at once and not waited for: a recount begun by the follow could still be running
    // here.
    EXPECT_TRUE(Window->TopTablesComplete());
    EXPECT_EQ(Window->CountLabel->text(), "3 of 5 sessions");
    EXPECT_EQ(Window->CurrentSession(), 3);

    // A filter asked for while following looks at the file: both end, and
    // the filter's result is the registry's.
    Window->ApplyFilter(QStringLiteral("id IN (SELECT session_id FROM events WHERE kind = 7)"));
    EXPECT_EQ(Window->FilterBox->currentText(), "id IN (SELECT session_id FROM events WHERE kind = 7)");
    Follow();
    EXPECT_EQ(ShownIds(), QStringList{"d"});
}

// Takes the window through no log, another file and back again, to show that the rows and the
// range belong to what is loaded while each file keeps its own condition.
TEST_F(ExploreWindowTest, AnotherRegistryReplacesEverythingAndTheConditionIsKeptPerFile) {
    Filter(QStringLiteral("remote_addr LIKE '10.%'"));
    ASSERT_EQ(Window->CountLabel->text(), "4 of 5 sessions");
    // Leaves a range behind that the next file must not inherit.
    Drag(1, 2);

    // A null log is allowed and empties the window, timeline included.
    Window->SetLog(nullptr);
    EXPECT_EQ(Window->SessionModel().rowCount(), 0);
    EXPECT_EQ(Window->CountLabel->text(), "0 of 0 sessions");
    EXPECT_TRUE(Window->Timeline->Timeline().Empty());
    Window->SetLog(Log.get());
    const QString sample = Dir.filePath(QStringLiteral("sample.log"));
    WriteLog(sample, SampleRecords(), 4, 20);
    ASSERT_TRUE(Load(sample));
    EXPECT_EQ(Window->windowTitle(), "Explore - sample.log");
    // Read before the wait: the range is gone by the time the load has ended, not just when the
    // new view arrives.
    EXPECT_FALSE(Window->Timeline->Range().has_value());
    Settle();
    // Another file: its own condition, none yet.
    EXPECT_EQ(Window->AppliedCondition(), "");
    EXPECT_EQ(Window->FilterBox->currentText(), "");
    EXPECT_EQ(Window->FilterMessage->text(), "");
    EXPECT_EQ(ShownIds(), (QStringList{"a", "b", "c", "d", "e", "f"}));
    QTRY_VERIFY(Window->TopTablesComplete());
    // One more than in the hour's log, so the top tables were counted again for this file.
    EXPECT_EQ(Window->TopModel(TTopKind::UserAgent).rowCount(), 4);
    Filter(QStringLiteral("state = 'expired'"));

    // The first file again: its condition, shown active; then this one's.
    for (const auto& [path, condition] : {std::pair{Path, QStringLiteral("remote_addr LIKE '10.%'")},
                                          std::pair{sample, QStringLiteral("state = 'expired'")}}) {
        ASSERT_TRUE(Load(path));
        Settle();
        EXPECT_EQ(Window->AppliedCondition(), condition);
        EXPECT_EQ(Window->FilterBox->currentText(), condition);
        EXPECT_EQ(Window->FilterMessage->text(), "Filter active.");
    }
    // The sample was loaded last, and its restored condition is really applied, not just shown in
    // the box.
    EXPECT_EQ(ShownIds(), (QStringList{"b"}));
}

TEST_F(ExploreWindowTest, AFileChangedOnDiskSaysSoInPlace) {
    const QString message = QString::fromLatin1(kFileChangedMessage);
    // Hidden while the log is swapped, so that the window fills afresh when shown and has to read
    // the changed file.
    Window->hide();
    // The log is cut back to its first record after the load.
    const std::vector<TLogRecord> hour = HourRecords();
    // Leaves the registry as it was and shortens only the file, so what the registry remembers no
    // longer matches what is on disk.
    WriteLog(Path, {hour.front()}, 4, 20);
    // Detaching and attaching the same log makes the window drop what it had already shown from
    // it.
    Window->SetLog(nullptr);
    Window->SetLog(Log.get());
    Window->show();
    Settle();
    // The sessions are counted from the registry, which is still whole; only texts that must be
    // read from the file are affected.
    EXPECT_EQ(Window->CountLabel->text(), "5 of 5 sessions");
    // The message takes the place of the cell's text, so the rest of the row stays usable.
    EXPECT_EQ(Window->SessionModel().index(1, scRemoteAddr).data().toString(), message);

    // This condition needs the addresses, which are in the file, so it ends with the same message
    // as an error.
    Filter(QStringLiteral("remote_addr LIKE '10.%'"));
    EXPECT_TRUE(Window->FilterMessage->text().contains(message)) << Window->FilterMessage->text().toStdString();
    EXPECT_TRUE(Window->FilterMessage->property("error").toBool());
    QTRY_VERIFY(Window->TopLabels[0]->text().contains(message));
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(ExploreWindowTest, AHiddenWindowFillsWhenShown) {
    Window->hide();
    const QString sample = Dir.filePath(QStringLiteral("sample.log"));
    WriteLog(sample, SampleRecords(), 4, 20);
    ASSERT_TRUE(Load(sample));
    // A hidden window drops the old rows but does not compute the new ones until it is shown.
    EXPECT_EQ(Window->SessionModel().rowCount(), 0);
    Window->show();
    Settle();
    EXPECT_EQ(Window->SessionModel().rowCount(), 6);
    EXPECT_EQ(Window->CountLabel->text(), "6 of 6 sessions");
    QTRY_VERIFY(Window->TopTablesComplete());
}

TEST_F(ExploreWindowTest, AFilterThatRunsLongNeverHoldsTheWindow) {
    // One step of this condition takes long; stopping it returns at once
    // and the next condition's result is shown while it still runs.
    Window->ApplyFilter(QStringLiteral("length(printf('%.*c', 50000000, 'x')) > 0"));
    // Waits until the first condition is under way; otherwise the second might replace it before
    // it started and the test would show nothing.
    QTRY_VERIFY(Window->FilterMessage->text() == "Filtering...");
    Window->ApplyFilter(QStringLiteral("state = 'expired'"));
    Settle();
    EXPECT_EQ(ShownIds(), QStringList{"b"});
}


// The main window's part: the button right of "Load", Ctrl+E, each load
// shown, and a session asked for selected in the list and shown.

TEST_F(ViewerTest, ExploreButtonSitsRightOfLoadAndOpensTheWindow) {
    QPushButton* explore = Form->Ui().ExploreButton;
    EXPECT_EQ(explore->text(), "Explore...");
    EXPECT_EQ(explore->parentWidget(), Form->Ui().Panel1);
    // "Load" ends at x = 747 (672 + 75), which leaves a gap of 8 before this button at 755, on the
    // same line and of the same size.
    EXPECT_EQ(explore->geometry(), QRect(755, 13, 75, 25));
    // Nothing else moves.
    EXPECT_EQ(Form->Ui().Button1->geometry(), QRect(672, 13, 75, 25));
    EXPECT_EQ(Form->Ui().ButtonedEdit1->geometry(), QRect(138, 15, 519, 21));
    EXPECT_EQ(Form->Ui().Panel1->height(), 49);

    EXPECT_FALSE(Form->Ui().ExploreWindow->isVisible());
    QTest::mouseClick(explore, Qt::LeftButton);
    QTRY_VERIFY(Form->Ui().ExploreWindow->isVisible());
    // Opened before any log is loaded, the window shows zero counts.
    EXPECT_EQ(Form->Ui().ExploreWindow->CountLabel->text(), "0 of 0 sessions");
    Form->Ui().ExploreWindow->close();
    // Ctrl+E is the main window's shortcut, so that window has to be active again before the key
    // is sent.
    Form->activateWindow();
    QTRY_VERIFY(Form->isActiveWindow());
    QTest::keyClick(Form.get(), Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(Form->Ui().ExploreWindow->isVisible());
}

// Follows sessions in both directions: a load in the main window fills the Explore window, and a
// session picked there is selected in the main window.
TEST_F(ViewerTest, ExploreShowsEachLoadAndItsSessionsReachTheMainWindow) {
    QTest::keyClick(Form.get(), Qt::Key_E, Qt::ControlModifier);
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    QTRY_VERIFY(explore.isVisible());
    LoadRecords(explore_test::SampleRecords());
    ASSERT_EQ(ListEntries(*Form).size(), 6);
    QTRY_COMPARE(explore.CountLabel->text(), QStringLiteral("6 of 6 sessions"));
    QTRY_VERIFY(explore.TopTablesComplete());

    // Double-click: the session is selected in the list and shown.
    explore.SessionTable->sortByColumn(scId, Qt::DescendingOrder); // f e d c b a
    QTRY_VERIFY(!explore.ViewPending());
    // With the ids descending, row 2 is d, which the main window lists as entry 3.
    const QRect d = explore.SessionTable->visualRect(explore.SessionModel().index(2, scId));
    DoubleClick(explore.SessionTable->viewport(), d.center());
    EXPECT_EQ(Form->SelectedEntry(), 3);
    EXPECT_EQ(Form->Ui().ListBox1->currentIndex().row(), 3);
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Request count: 4"));
    EXPECT_EQ(Form->EventModel().rowCount(), 4);

    // Enter on the next row: c, whose id changed.
    explore.SessionTable->setFocus();
    QTest::keyClick(explore.SessionTable, Qt::Key_Down);
    QTest::keyClick(explore.SessionTable, Qt::Key_Return);
    EXPECT_EQ(Form->SelectedEntry(), 2);
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Session ID has changed to: c-new"));

    // Another load replaces what the window shows.
    std::vector<TLogRecord> hour = explore_test::SampleRecords();
    hour.erase(hour.begin() + 10);
    LoadRecords(hour);
    QTRY_COMPARE(explore.CountLabel->text(), QStringLiteral("5 of 5 sessions"));
    // Without e's zero stamp the span is an hour again, so the unit shows that the timeline was
    // rebuilt and not only the count.
    EXPECT_EQ(explore.Timeline->Timeline().Unit, TBucketUnit::Minute);
}

TEST_F(ViewerTest, ExploreFollowsTheRecordsTheMainWindowFollows) {
    const QString path = PathOf("growing.log");
    // Written to a known path, because the test later appends to this same file.
    WriteLog(path, explore_test::SampleRecords());
    Load(path);
    QTest::keyClick(Form.get(), Qt::Key_E, Qt::ControlModifier);
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    QTRY_VERIFY(explore.isVisible());
    explore.ApplyFilter(QStringLiteral("id IN (SELECT session_id FROM events WHERE path LIKE '/admin%')"));
    // The filter's end comes before its view, so the count is polled for separately on the next
    // line.
    QTRY_VERIFY(!explore.FilterRunning());
    QTRY_COMPARE(explore.CountLabel->text(), QStringLiteral("2 of 6 sessions"));

    explore_test::AppendRecords(path, explore_test::SampleRecords(), explore_test::AppendedRecords());
    // Follow on, as its box in the main window's status bar does.
    Form->Ui().StatusBar1->FollowBox->click();
    ASSERT_TRUE(Form->IsFollowing());
    // Given ten seconds, as it needs the growth to be noticed, the records filed and the filter
    // run again.
    QTRY_COMPARE_WITH_TIMEOUT(explore.CountLabel->text(), QStringLiteral("3 of 7 sessions"), 10000);
    EXPECT_EQ(explore.AppliedCondition(), "id IN (SELECT session_id FROM events WHERE path LIKE '/admin%')");
    QTRY_VERIFY(explore.TopTablesComplete());
    EXPECT_EQ(explore.TopModel(TTopKind::UserAgent).rowCount(), 5);
}

// --- The session table's columns ---------------------------------------------------

namespace {

// The headers shown, left to right.
QStringList ShownHeaders(const QTableView& table) {
    // Goes by position on screen, then maps to the model's column: moved columns come in their new
    // place and hidden ones are left out.
    QStringList headers;
    const QHeaderView* columns = table.horizontalHeader();
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int logical = columns->logicalIndex(visual);
        if (!columns->isSectionHidden(logical))
            headers.append(table.model()->headerData(logical, Qt::Horizontal).toString());
    }
    return headers;
}

} // namespace

// Takes the columns from their defaults through a change made in the header's menu and back by
// "Default Columns".
TEST_F(ExploreWindowTest, ColumnsShowInTheOperatorsOrderAndAreHiddenFromTheHeadersMenu) {
    const QStringList defaults = {"id",          "state",      "created", "last_access",
                                  "duration (created to last access)", "events", "requests", "remote_addr",
                                  "browser",     "user_agent", "new_id",  "destroyed", "list_row", "file"};
    QTableView& table = *Window->SessionTable;
    EXPECT_EQ(ShownHeaders(table), defaults);
    EXPECT_TRUE(table.horizontalHeader()->sectionsMovable());

    // A right click on the header opens its menu: a box per column.
    const QHeaderView& header = *table.horizontalHeader();
    const QPoint onState(header.sectionViewportPosition(scState) + 5, header.height() / 2);
    // Sent to the native window in its own coordinates, because Qt makes the context menu event
    // from a right click there; a click sent straight to the widget would not open the menu.
    QTest::mouseClick(Window->windowHandle(), Qt::RightButton, {}, header.viewport()->mapTo(Window.get(), onState));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList offered;
    QAction* state = nullptr;
    QAction* createdStamp = nullptr;
    for (QAction* action : menu->actions()) {
        // Skips separators and plain commands such as "Default Columns", so that only the column
        // boxes are compared.
        if (action->isSeparator() || !action->isCheckable())
            continue;
        offered.append(action->text());
        if (action->text() == "state")
            state = action;
        if (action->text() == "created_stamp")
            createdStamp = action;
    }
    // The menu lists the shown columns first, in the order of the table, then the two that are
    // hidden by default.
    EXPECT_EQ(offered.mid(0, defaults.size()), defaults);
    EXPECT_EQ(offered.mid(defaults.size()), QStringList({"created_stamp", "last_stamp"}));
    ASSERT_NE(state, nullptr);
    ASSERT_NE(createdStamp, nullptr);
    EXPECT_TRUE(state->isChecked());
    EXPECT_FALSE(createdStamp->isChecked());
    // Triggering a checked box hides its column and an unchecked one shows it, so this hides state
    // and shows created_stamp.
    state->trigger();
    createdStamp->trigger();
    menu->close();
    QStringList changed = defaults;
    changed.removeAll("state");
    // A column shown this way takes its place after the others.
    changed.append("created_stamp");
    EXPECT_EQ(ShownHeaders(table), changed);
    // A column that was hidden must come back with a width that can be read, not squeezed to the
    // minimum.
    EXPECT_GT(header.sectionSize(scCreatedStamp), header.minimumSectionSize());

    // "Default Columns" puts them back.
    QMenu* again = Window->ColumnMenu();
    const QList<QAction*> actions = again->actions();
    const auto reset = std::find_if(actions.begin(), actions.end(),
                                    [](QAction* a) { return a->text() == "Default Columns"; });
    ASSERT_NE(reset, actions.end());
    (*reset)->trigger();
    delete again;
    EXPECT_EQ(ShownHeaders(table), defaults);
}

// --- Export and copy ------------------------------------------------------------------

TEST_F(ExploreWindowTest, SavesTheReportOfThePartShown) {
    Filter(QStringLiteral("requests > 1"));
    const QString path = Dir.filePath(QStringLiteral("part.html"));
    QSignalSpy saved(Window.get(), &TExploreWindow::ReportSaved);
    Window->SaveReport(path);
    // The report is written in the background; the message and the file are ready once the signal
    // arrives.
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_EQ(Window->ExportMessage->text(), "Report saved to part.html");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    // The page names the part: the condition applied, and the sessions the
    // table shows of all.
    EXPECT_TRUE(page.contains("the sessions where <code class=\"long\">requests &gt; 1</code>")) << page.toStdString();
    // Both numbers are taken from the window, so the page is held to what the table shows and not
    // to fixed counts.
    EXPECT_TRUE(page.contains(QStringLiteral("<strong>%1</strong> of %2 sessions")
                                  .arg(ShownIds().size())
                                  .arg(Window->SessionModel().View()->Table->Count())))
        << page.toStdString();

    // A folder that cannot take it: the message says so.
    Window->SaveReport(Dir.filePath(QStringLiteral("no/such/folder.html")));
    // The signal comes after a failed save too, so the message has to be read to tell the outcomes
    // apart.
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_TRUE(Window->ExportMessage->text().startsWith("cannot write")) << Window->ExportMessage->text().toStdString();
}

TEST(ExploreCsv, QuotesFieldsThatNeedIt) {
    // A comma, a quote or either line break character puts the field in quotes, and quotes inside
    // are doubled. An empty field stays bare.
    const std::pair<QString, QString> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(CsvField(text), field) << text.toStdString();
}

TEST_F(ExploreWindowTest, ExportsTheTableAsShownAndCopiesTheSelectedRows) {
    Filter(QStringLiteral("requests > 1"));
    Window->SessionTable->sortByColumn(scId, Qt::DescendingOrder);
    Settle();
    QHeaderView& columns = *Window->SessionTable->horizontalHeader();
    // Hides a column that is shown by default, so that the export has to follow the header and not
    // the model's full set.
    columns.setSectionHidden(scUserAgent, true);
    const QStringList ids = ShownIds();
    ASSERT_EQ(ids.size(), 3);

    // Every shown row in its order, the shown columns, headers first.
    QStringList headers;
    // The place of id among the exported columns, which can differ from its number in the model
    // once columns are moved or hidden.
    int idColumn = -1;
    for (int visual = 0; visual < columns.count(); ++visual) {
        const int logical = columns.logicalIndex(visual);
        if (columns.isSectionHidden(logical))
            continue;
        // Read before the header is appended, so the list's size is the index that id is about to
        // get.
        if (logical == scId)
            idColumn = static_cast<int>(headers.size());
        headers.append(Window->SessionModel().headerData(logical, Qt::Horizontal).toString());
    }
    const QString path = Dir.filePath(QStringLiteral("shown.csv"));
    QSignalSpy written(Window.get(), &TExploreWindow::RowsWritten);
    Window->ExportCsv(path);
    ASSERT_TRUE(written.wait(10000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Lines end with a carriage return and line feed; dropping empty parts removes the one after
    // the last line end.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header line and the three sessions that pass the filter.
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], headers.join(','));
    EXPECT_FALSE(lines[0].contains("user_agent"));
    // A plain split on commas finds the id because no field before it is quoted; id comes first in
    // the default order.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(lines[row + 1].split(',')[idColumn], ids[row]);
    EXPECT_TRUE(Window->ExportMessage->text().startsWith("3 sessions exported"));

    // Two rows selected, Ctrl+C in the table: those rows, tab-separated.
    QTableView& table = *Window->SessionTable;
    const auto rowPoint = [&](int row) { return table.visualRect(Window->SessionModel().index(row, scId)).center(); };
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rowPoint(0));
    // Shift extends the selection from the row clicked before, so both rows are selected.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(1));
    table.setFocus();
    QTRY_VERIFY(table.hasFocus());
    // Sent to whichever widget has the focus, so the shortcut takes the route a user's key press
    // would.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
    // Copying ends with the same signal as exporting, and the clipboard is read only after it.
    ASSERT_TRUE(written.wait(10000));
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    // Two lines and no more: the copy has no header line and no line end after the last row.
    ASSERT_EQ(copied.size(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(copied[row].split('\t').size(), headers.size());
        EXPECT_EQ(copied[row].split('\t')[idColumn], ids[row]);
    }
}
