// The two item models, under Qt's model checker, through the window's whole
// life: loads, refreshes, a failed load and a second load.

#include "ViewerTestSupport.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>

namespace {

using Tester = QAbstractItemModelTester;

} // namespace

TEST_F(ViewerTest, ModelsStayConsistentThroughLoadsAndRefreshes) {
    // Failures are reported as "qt.modeltest" warnings, which the test main
    // turns into test failures.
    Tester listCheck(&Form->SessionListModel(), Tester::FailureReportingMode::Warning);
    Tester gridCheck(&Form->EventModel(), Tester::FailureReportingMode::Warning);

    // Session a has two events and b has one, so the clicks below make the event model go from two
    // rows to one and back while the checker watches.
    LoadRecords({Created(u"a", kNoon), Request(u"a", kNoon + kMinute), Created(u"b", kNoon)});
    ClickEntry(1);
    ClickEntry(0);
    // This is the one load that should fail. Its message box is the single call counted at the
    // end, so the loads after it must add none.
    Load(PathOf("missing.log"));
    LoadRecords({Created(u"c", kNoon)}, 1);
    Form->Ui().ListBox1->clearSelection();
    LoadRecords({}, 2);
    EXPECT_EQ(Boxes.Calls.size(), 1u);
}

TEST(EventTableModel, EmptyModelHasOneEmptyRow) {
    TEventTableModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    // No events still means one blank row, so a row count of 1 does not tell an empty model from a
    // session with one event.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 6);
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(model.index(0, column).data().toString(), "");
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Content Fields");
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "Remote Address");
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(EventTableModel, RowsFollowTheEventsOfTheSession) {
    TSessions sessions;
    TSessionData data;
    data.AppID = u"s";
    // For i = 2 the loop adds a request with path "/p2", which the check of row 2, column 2 looks
    // for.
    for (int i = 0; i < 3; ++i) {
        data.Event = i == 0 ? sekCreated : sekRequest;
        data.TimeStamp = kNoon + i * kMinute;
        data.PathInfo = u"/p" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        data.CookieFields = u"k=v\r\n";
        sessions.AddEvent(data);
    }
    const TEventList* events = sessions.GetEventList(u"s");
    ASSERT_NE(events, nullptr);

    // Declared after sessions and so destroyed before it, because the event list handed over below
    // belongs to sessions.
    TEventTableModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    model.SetEvents(events);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2, 2).data().toString(), "/p2");
    EXPECT_EQ(model.index(0, 1).data().toString(), "Created");
    // The line break of the stored "k=v\r\n" becomes "; ", even after the last field.
    EXPECT_EQ(model.index(1, 3).data().toString(), "k=v; ");
    // Row headers count from 1, so section 2 reads "3".
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), "3");
    model.SetEvents(nullptr);
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(SessionListModel, ListsTheIdsInRegistryOrder) {
    TSessions sessions;
    TSessionData data;
    // "FIRST" differs from "first" only in case and joins that session. Three events therefore
    // give two entries, under the spelling seen first.
    for (const char16_t* id : {u"first", u"second", u"FIRST"}) {
        data.AppID = id;
        sessions.AddEvent(data);
    }
    TSessionListModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    // Unlike the event table, the list has no placeholder row when empty.
    EXPECT_EQ(model.rowCount(), 0);
    model.SetSessions(&sessions);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data().toString(), "first");
    EXPECT_EQ(model.index(1, 0).data().toString(), "second");
    model.SetSessions(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
