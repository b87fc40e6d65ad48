// Session lookup, the two copy commands and the right click that opens the
// popup menus.

#include "ViewerTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

namespace {

std::vector<TLogRecord> LookupSessions() {
    return {
        Created(u"Alpha-1", kNoon),
        Created(u"beta-22", kNoon + kMinute),
        Request(u"beta-22", kNoon + 2 * kMinute),
        Created(u"alpha-3", kNoon + 3 * kMinute),
        Request(u"alpha-3", kNoon + 4 * kMinute),
        Request(u"alpha-3", kNoon + 5 * kMinute),
        Created(u"xyz", kNoon + 6 * kMinute),
    };
}

std::vector<TLogRecord> GridSession() {
    return {
        Created(u"grid", kNoon),
        Request(u"grid", kNoon + kMinute, u"/p1", {u"x=1", u"y=2"}, {u"a=1"}),
        Request(u"grid", kNoon + 2 * kMinute, u"/p2", {u"z=3"}, {}),
        Destroyed(u"grid", kNoon + 3 * kMinute),
        Created(u"other", kNoon + 4 * kMinute),
    };
}

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

void SetClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

// Point of a cell of the grid, in viewport coordinates.
QPoint CellPoint(const QTableView& grid, int row, int column) {
    return grid.visualRect(grid.model()->index(row, column)).center();
}

// A right click sent through the window, as the platform delivers it (the
// press, the release and the context-menu event that follows).
void RightClick(QWidget* window, QWidget* target, QPoint pos) {
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, target->mapTo(window, pos));
}

} // namespace

// --- Lookup ---------------------------------------------------------------

TEST_F(ViewerTest, LookupSelectsTheFirstCaseSensitiveMatch) {
    LoadRecords(LookupSessions());
    struct TCase {
        const char* Text;
        int Start;    // the entry selected before
        int Expected; // the entry selected afterwards; Start: no match
    };
    const TCase cases[] = {
        {"lpha", 3, 0},  // in Alpha-1 and alpha-3: the first in list order
        {"alpha", 3, 2}, // not in Alpha-1: case-sensitive
        {"-2", 3, 1},
        {"yz", 1, 3},
        {"ALPHA", 1, 1}, // no match
        {"", 1, 1},      // an empty text matches nothing
        {"xyz ", 1, 1},  // blanks count
        {"*", 1, 1},     // no wildcards
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        ClickEntry(c.Start);
        ASSERT_EQ(Form->SelectedEntry(), c.Start);
        Form->Ui().Memo1->setPlainText("before");
        Form->Ui().ButtonedEdit2->setText(QString::fromLatin1(c.Text));
        ClickRightButton(*Form->Ui().ButtonedEdit2);
        EXPECT_EQ(Form->SelectedEntry(), c.Expected);
        if (c.Expected == c.Start) {
            // No match: nothing happens, not even a refresh.
            EXPECT_EQ(Form->Ui().Memo1->toPlainText(), "before");
            continue;
        }
        // The detail view shows the session found.
        const TSession* shown =
            Form->Sessions().FindSession(ListEntries(*Form)[c.Expected].toStdU16String());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), static_cast<int>(shown->Events().size()));
        EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains(
            QStringLiteral("Request count: %1").arg(shown->Events().size())));
    }
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(ViewerTest, LookupOfTheSelectedEntryStillRefreshes) {
    LoadRecords(LookupSessions());
    ClickEntry(2);
    const QString shown = Form->Ui().Memo1->toPlainText();
    Form->Ui().Memo1->setPlainText("stale");
    Form->Ui().ButtonedEdit2->setText("alpha");
    Form->Ui().ButtonedEdit2->setFocus(Qt::OtherFocusReason);
    ClickRightButton(*Form->Ui().ButtonedEdit2);
    EXPECT_EQ(Form->SelectedEntry(), 2);
    EXPECT_EQ(Form->Ui().Memo1->toPlainText(), shown);
    // The command does not move the keyboard focus.
    EXPECT_TRUE(Form->Ui().ButtonedEdit2->hasFocus());
}

TEST_F(ViewerTest, LookupWithNothingSelectedOrNoEntries) {
    // No entries: nothing happens.
    Form->Ui().ButtonedEdit2->setText("a");
    ClickRightButton(*Form->Ui().ButtonedEdit2);
    EXPECT_EQ(Form->SelectedEntry(), -1);

    // Entries, none selected: the match is selected and shown.
    LoadRecords(LookupSessions());
    Form->Ui().ListBox1->clearSelection();
    ASSERT_EQ(Form->SelectedEntry(), -1);
    Form->Ui().ButtonedEdit2->setText("xy");
    ClickRightButton(*Form->Ui().ButtonedEdit2);
    EXPECT_EQ(Form->SelectedEntry(), 3);
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 1);
    EXPECT_FALSE(Form->Ui().Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(Boxes.Calls.empty());
}

// --- Copy selected cells -------------------------------------------------------

TEST_F(ViewerTest, CopyBeforeAnyLoadCopiesTheOneEmptyCell) {
    SetClipboard("sentinel");
    Form->Ui().Copyselectedcells1->trigger();
    EXPECT_EQ(Clipboard(), "");
}

TEST_F(ViewerTest, CopyOfARectangleJoinsCellsWithTabsAndLines) {
    LoadRecords(GridSession());
    QTableView& grid = *Form->Ui().StringGrid1;
    struct TCase {
        int Top, Left, Bottom, Right; // model rows and columns
        const char* Expected;
    };
    const TCase cases[] = {
        {1, 2, 1, 2, "/p1"},
        {1, 1, 1, 4, "Request\t/p1\ta=1; \tx=1; y=2; "},
        {1, 2, 3, 2, "/p1\r\n/p2\r\n/logout"},
        {1, 1, 2, 3, "Request\t/p1\ta=1; \r\nRequest\t/p2\t"},
        // Dragged from the bottom right to the top left: the same rectangle.
        {2, 3, 1, 1, "Request\t/p1\ta=1; \r\nRequest\t/p2\t"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(grid, c.Top, c.Left));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          CellPoint(grid, c.Bottom, c.Right));
        Form->Ui().Copyselectedcells1->trigger();
        EXPECT_EQ(Clipboard(), QString::fromLatin1(c.Expected));
    }
}

TEST_F(ViewerTest, CopyFollowsTheColumnsOrderOnScreen) {
    LoadRecords(GridSession());
    QTableView& grid = *Form->Ui().StringGrid1;
    QHeaderView& header = *grid.horizontalHeader();
    // Screen order: Date/Time, Cookie Fields, Event, Path Info, Content Fields.
    header.moveSection(header.visualIndex(3), 1);
    ASSERT_EQ(header.logicalIndex(1), 3);
    EXPECT_EQ(GridRow(*Form, 1)[1], "a=1; ");

    // From Cookie Fields to Path Info on screen: three columns.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(grid, 1, 3));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, CellPoint(grid, 2, 2));
    Form->Ui().Copyselectedcells1->trigger();
    EXPECT_EQ(Clipboard(), "a=1; \tRequest\t/p1\r\n\tRequest\t/p2");
}

// --- Copy selected session id ----------------------------------------------------

TEST_F(ViewerTest, CopyIdCopiesTheSelectedIdOrNothing) {
    LoadRecords(LookupSessions());
    ClickEntry(1);
    SetClipboard("sentinel");
    Form->Ui().MenuItem1->trigger();
    EXPECT_EQ(Clipboard(), "beta-22");

    Form->Ui().ListBox1->clearSelection();
    SetClipboard("sentinel");
    Form->Ui().MenuItem1->trigger();
    EXPECT_EQ(Clipboard(), "sentinel");
}

// The copy key, sent to the focused view, runs the view's menu command.
TEST_F(ViewerTest, TheCopyKeyRunsTheMenuCommandOfTheFocusedView) {
    LoadRecords(GridSession());
    const TMainFormUi& ui = Form->Ui();
    QTableView& grid = *ui.StringGrid1;
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(grid, 1, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, CellPoint(grid, 2, 3));
    struct TCase {
        QWidget* View;
        QString Expected;
    };
    const TCase cases[] = {
        {ui.StringGrid1, "/p1\ta=1; \r\n/p2\t"},
        {ui.ListBox1, "grid"},
    };
    for (const TCase& c : cases) {
        c.View->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.View);
        SetClipboard("sentinel");
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
        EXPECT_EQ(Clipboard(), c.Expected) << c.View->objectName().toStdString();
    }
}

// --- Right clicks ------------------------------------------------------------------

TEST_F(ViewerTest, RightClickOnTheListSelectsTheEntryUnderTheMouseAndOpensItsMenu) {
    LoadRecords(LookupSessions());
    ClickEntry(1);
    const QListView& list = *Form->Ui().ListBox1;
    const QPoint other = list.visualRect(list.model()->index(3, 0)).center();
    RightClick(Form.get(), list.viewport(), other);

    ASSERT_TRUE(Form->Ui().PopupMenu2->isVisible());
    EXPECT_EQ(Form->SelectedEntry(), 3);
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Request count: 1")) << Form->Ui().Memo1->toPlainText().toStdString();
    SetClipboard("sentinel");
    QTest::mouseClick(Form->Ui().PopupMenu2, Qt::LeftButton, {},
                      Form->Ui().PopupMenu2->actionGeometry(Form->Ui().MenuItem1).center());
    EXPECT_FALSE(Form->Ui().PopupMenu2->isVisible());
    EXPECT_EQ(Clipboard(), "xyz");

    // Below the entries: the selection stays.
    RightClick(Form.get(), list.viewport(), QPoint(10, list.viewport()->height() - 3));
    EXPECT_EQ(Form->SelectedEntry(), 3);
    Form->Ui().PopupMenu2->close();
}

TEST_F(ViewerTest, RightClickOnTheGridSelectsTheCellUnderTheMouseUnlessItIsSelected) {
    LoadRecords(GridSession());
    QTableView& grid = *Form->Ui().StringGrid1;
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(grid, 1, 2));
    RightClick(Form.get(), grid.viewport(), CellPoint(grid, 3, 0));

    ASSERT_TRUE(Form->Ui().PopupMenu1->isVisible());
    EXPECT_EQ(grid.selectionModel()->selectedIndexes(), QModelIndexList{grid.model()->index(3, 0)});
    QTest::mouseClick(Form->Ui().PopupMenu1, Qt::LeftButton, {},
                      Form->Ui().PopupMenu1->actionGeometry(Form->Ui().Copyselectedcells1).center());
    EXPECT_EQ(Clipboard(), GridRow(*Form, 3).first());

    // Inside a selected rectangle the rectangle stays, for its copy.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(grid, 1, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, CellPoint(grid, 2, 3));
    RightClick(Form.get(), grid.viewport(), CellPoint(grid, 2, 2));
    ASSERT_TRUE(Form->Ui().PopupMenu1->isVisible());
    EXPECT_EQ(grid.selectionModel()->selectedIndexes().size(), 4);
    QTest::mouseClick(Form->Ui().PopupMenu1, Qt::LeftButton, {},
                      Form->Ui().PopupMenu1->actionGeometry(Form->Ui().Copyselectedcells1).center());
    EXPECT_EQ(Clipboard(), "/p1\ta=1; \r\n/p2\t");
}

TEST_F(ViewerTest, AnEntryFoundFarDownALongListIsScrolledIntoView) {
    // Long enough that the list lays itself out in several passes.
    const QString path = PathOf("long.log");
    WriteGeneratedLog(path, 60000, 30000);
    Load(path);
    const int last = Form->Sessions().Count() - 1;
    ASSERT_GT(last, 20000);
    // Right after the load, before the list has had time for anything.
    Form->Ui().ButtonedEdit2->setText(QString::fromStdU16String(Form->Sessions().Strings(last)));
    ClickRightButton(*Form->Ui().ButtonedEdit2);
    EXPECT_EQ(Form->SelectedEntry(), last);
    QListView& list = *Form->Ui().ListBox1;
    const QModelIndex found = list.model()->index(last, 0);
    QTRY_VERIFY(list.viewport()->rect().contains(list.visualRect(found)));
    // And it stays there.
    QCoreApplication::processEvents();
    EXPECT_TRUE(list.viewport()->rect().contains(list.visualRect(found)));
}
