// The session detail view: the session summary for the kinds of sessions a
// log holds, the grid's rows and cells, and the fit of the last column.

#include "ViewerTestSupport.h"

#include "platform/LocaleText.h"
#include "session_log/SessionView.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

namespace {

QString DateText(double value) {
    return QString::fromStdU16String(DateTimeToText(value));
}

int RowOf(const TMainForm& form, const QString& id) {
    return static_cast<int>(ListEntries(form).indexOf(id));
}

// Lets pending layouts run, so that the viewport has its final size.
// Layouts and scroll bars settle over a few rounds of posted events (a
// scroll bar shown before a fit hides in a later round).
void Settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

int VisibleColumnsWidth(const QTableView& grid) {
    int sum = 0;
    for (int visual = 0; visual < grid.horizontalHeader()->count(); ++visual)
        sum += grid.horizontalHeader()->sectionSize(grid.horizontalHeader()->logicalIndex(visual));
    return sum;
}

// The file's last record is at kLast; the timeout is 20 minutes.
constexpr double kLast = kNoon + 60 * kMinute;

std::vector<TLogRecord> SessionKinds() {
    return {
        Created(u"destroyed", kNoon),
        Request(u"destroyed", kNoon + 1 * kMinute),
        Request(u"destroyed", kNoon + 2 * kMinute),
        Destroyed(u"destroyed", kNoon + 3 * kMinute),
        Created(u"reset", kNoon + 4 * kMinute),
        ResetId(u"reset", kNoon + 5 * kMinute, u"fresh-id"),
        Created(u"expired", kLast - 21 * kMinute),
        Created(u"remaining0", kLast - 20 * kMinute),
        Created(u"remaining1", kLast - 19 * kMinute),
        Destroyed(u"onlydestroyed", kNoon + 6 * kMinute),
        Request(u"clock", kLast),
    };
}

struct TSummaryCase {
    const char* Id;
    std::vector<QString> Contains;
    std::vector<QString> Lacks; // line prefixes that must not appear
};

} // namespace

TEST_F(ViewerTest, SessionSummaryForEachKindOfSession) {
    LoadRecords(SessionKinds());
    const TSummaryCase cases[] = {
        {"destroyed",
         {"Destroyed at: " + DateText(kNoon + 3 * kMinute), "Request count: 4",
          "Last Access: " + DateText(kNoon + 2 * kMinute)},
         {"This session", "Remaining", "Session ID has changed"}},
        {"reset",
         {"Session ID has changed to: fresh-id", "Last Access: " + DateText(kNoon + 5 * kMinute),
          "Request count: 2"},
         {"This session", "Remaining", "Destroyed at:"}},
        {"expired", {"This session should be expired!"}, {"Remaining"}},
        {"remaining0", {"Remaining Session Time: 0 minutes"}, {"This session"}},
        {"remaining1", {"Remaining Session Time: 1 minutes"}, {"This session"}},
        {"onlydestroyed",
         {"Created at: " + DateText(kNoon + 6 * kMinute),
          "Destroyed at: " + DateText(kNoon + 6 * kMinute), "Duration: ", "Request count: 1"},
         {"Last Access", "This session", "Remaining"}},
    };
    for (const TSummaryCase& c : cases) {
        SCOPED_TRACE(c.Id);
        const int row = RowOf(*Form, QString::fromLatin1(c.Id));
        ASSERT_GE(row, 0);
        ClickEntry(row);
        ASSERT_EQ(Form->SelectedEntry(), row);

        // Exactly the lines the core composes for the session...
        const TSession* session = Form->Sessions().FindSession(QString::fromLatin1(c.Id).toStdU16String());
        ASSERT_NE(session, nullptr);
        QStringList expected;
        for (const std::u16string& line : SessionSummary(Form->Sessions(), *session).Lines)
            expected.append(QString::fromStdU16String(line));
        const QStringList lines = Lines(*Form->Ui().Memo1);
        EXPECT_EQ(lines, expected);
        // ...which are the ones this kind of session calls for.
        for (const QString& line : c.Contains)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString();
        for (const QString& prefix : c.Lacks)
            for (const QString& line : lines)
                EXPECT_FALSE(line.startsWith(prefix)) << line.toStdString();
        EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), static_cast<int>(session->Events().size()));
    }
}

TEST_F(ViewerTest, NoExpiryLineWithoutATimeout) {
    LoadRecords({Created(u"s", kNoon), Request(u"t", kNoon + 100 * kMinute)}, 4, 0);
    const QStringList lines = Lines(*Form->Ui().Memo1);
    EXPECT_TRUE(lines.contains("Last Access: " + DateText(kNoon)));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith("This session"));
        EXPECT_FALSE(line.startsWith("Remaining"));
    }
}

TEST_F(ViewerTest, GridShowsOneRowPerEventWithLineBreaksReplaced) {
    LoadRecords({
        Created(u"long", kNoon),
        Request(u"long", kNoon + kMinute, u"/form", {u"x=1", u"y=2"}, {u"a=1", u"b=2"}),
        ResetId(u"long", kNoon + 2 * kMinute, u"new"),
        Destroyed(u"long", kNoon + 3 * kMinute),
        Created(u"short", kNoon + 4 * kMinute),
    });
    const QAbstractItemModel& grid = *Form->Ui().StringGrid1->model();
    ASSERT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(GridRow(*Form, 0), QStringList({DateText(kNoon), "Created", "/login", "", "", "10.0.0.1"}));
    EXPECT_EQ(GridRow(*Form, 1),
              QStringList({DateText(kNoon + kMinute), "Request", "/form", "a=1; b=2; ", "x=1; y=2; ", "10.0.0.1"}));
    EXPECT_EQ(GridRow(*Form, 2)[1], "Reset Id");
    EXPECT_EQ(GridRow(*Form, 3)[1], "Destroyed");
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(grid.headerData(row, Qt::Vertical).toString(), QString::number(row + 1));

    // A shorter session leaves no rows of the longer one behind; selecting
    // it again gives the same rows.
    ClickEntry(1);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(GridRow(*Form, 0)[1], "Created");
    ClickEntry(0);
    ClickEntry(0);
    EXPECT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(GridRow(*Form, 1)[3], "a=1; b=2; ");
}

TEST_F(ViewerTest, NoSelectionEmptiesTheView) {
    LoadRecords({Created(u"one", kNoon), Request(u"one", kNoon + kMinute)});
    ASSERT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 2);
    Form->Ui().ListBox1->clearSelection();
    EXPECT_TRUE(Form->Ui().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 1);
    EXPECT_EQ(GridRow(*Form, 0), QStringList({"", "", "", "", "", ""}));
}

// Records without an id make a session whose list entry is empty; an empty
// entry, selected, shows nothing, as no selection does.
TEST_F(ViewerTest, AnEmptyEntryShowsNothing) {
    LoadRecords({Created(u"", kNoon), Request(u"", kNoon + kMinute), Created(u"one", kNoon)});
    ASSERT_EQ(ListEntries(*Form), QStringList({"", "one"}));
    ClickEntry(1);
    ASSERT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 1);
    ASSERT_FALSE(Form->Ui().Memo1->toPlainText().isEmpty());
    ClickEntry(0);
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_TRUE(Form->Ui().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(GridRow(*Form, 0), QStringList({"", "", "", "", "", ""}));
}

TEST_F(ViewerTest, LastColumnFillsTheGridAtEachRefresh) {
    std::vector<TLogRecord> records = {Created(u"few", kNoon), Created(u"many", kNoon)};
    for (int i = 0; i < 200; ++i)
        records.push_back(Request(u"many", kNoon + i * kMinute));
    LoadRecords(records);
    QTableView& grid = *Form->Ui().StringGrid1;
    QHeaderView& header = *grid.horizontalHeader();

    // Few rows: no vertical scroll bar; the columns fill the viewport.
    Settle();
    EXPECT_FALSE(grid.verticalScrollBar()->isVisible());
    EXPECT_EQ(VisibleColumnsWidth(grid), grid.viewport()->width());
    EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());

    // Many rows: the scroll bar's width is left out.
    ClickEntry(1);
    Settle();
    EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
    EXPECT_EQ(VisibleColumnsWidth(grid), grid.viewport()->width());
    EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());

    // A width the user dragged stays; only the last column changes.
    header.resizeSection(1, 200);
    ClickEntry(0);
    Settle();
    EXPECT_EQ(header.sectionSize(1), 200);
    EXPECT_EQ(VisibleColumnsWidth(grid), grid.viewport()->width());

    // After a move, the column shown last is the one fitted.
    header.moveSection(header.visualIndex(0), header.count() - 1); // Date/Time last
    const int contentWidth = header.sectionSize(4);
    ClickEntry(1);
    Settle();
    EXPECT_EQ(header.sectionSize(4), contentWidth);
    EXPECT_EQ(VisibleColumnsWidth(grid), grid.viewport()->width());

    // No room left: the last column keeps the header's minimum width.
    header.resizeSection(4, 5000);
    ClickEntry(0);
    EXPECT_EQ(header.sectionSize(0), header.minimumSectionSize());

    // Resizing the window refits, wider and narrower (narrower leaving room
    // for the fitted column beside the others and the Remote Address).
    header.resizeSection(4, 300);
    ClickEntry(0);
    Settle();
    for (const QSize size : {QSize(1900, 900), QSize(1366, 600)}) {
        const int before = header.sectionSize(0);
        const int gridWidth = grid.width();
        Form->resize(size);
        QTRY_VERIFY(grid.width() != gridWidth);
        Settle();
        EXPECT_EQ(VisibleColumnsWidth(grid), grid.viewport()->width()) << size.width();
        EXPECT_NE(header.sectionSize(0), before) << size.width();
        EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());
    }
}
