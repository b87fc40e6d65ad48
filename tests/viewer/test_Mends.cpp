// Mends of the window as designed: the summary boxes scroll when their text
// does not fit, the row numbers are never cut off, a cut-off cell shows its
// text as a tooltip, the session list keeps its one selection, an
// incomplete last record is reported, and the text boxes show focus.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"
#include "tests/support/Compress.h"
#include "tests/support/RecordBuilder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

namespace {

void Settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A session whose events number count: Created, then requests.
std::vector<TLogRecord> SessionOf(int count) {
    std::vector<TLogRecord> records = {Created(u"long", kNoon)};
    for (int i = 1; i < count; ++i)
        records.push_back(Request(u"long", kNoon + i * kMinute / 60));
    return records;
}

} // namespace

// --- Summary boxes -----------------------------------------------------------

TEST_F(ViewerTest, SummaryBoxesShowAScrollBarWhenTheirTextDoesNotFit) {
    // A user agent long enough to wrap over many lines of the session
    // summary, in a version 4 file whose application summary has all lines.
    const std::u16string agent(1200, u'x');
    LoadRecords({Created(u"wrapped", kNoon, u"Firefox", agent), Request(u"wrapped", kNoon + kMinute),
                 Created(u"short", kNoon + 2 * kMinute)});
    Settle();
    for (QPlainTextEdit* memo : {Form->Ui().Memo1, Form->Ui().Memo2}) {
        const QScrollBar* bar = memo->verticalScrollBar();
        SCOPED_TRACE(memo->objectName().toStdString());
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        // A bar exactly when there is more than the box shows.
        EXPECT_EQ(bar->isVisible(), bar->maximum() > 0);
    }
    EXPECT_TRUE(Form->Ui().Memo1->verticalScrollBar()->isVisible());
    EXPECT_GT(Form->Ui().Memo1->verticalScrollBar()->maximum(), 0);

    // The short session's summary fits: no bar.
    ClickEntry(1);
    Settle();
    EXPECT_FALSE(Form->Ui().Memo1->verticalScrollBar()->isVisible());
}

// --- Row numbers ---------------------------------------------------------------

struct TRowNumberCase {
    const char* name;
    int Events;
};

void PrintTo(const TRowNumberCase& c, std::ostream* os) {
    *os << c.name;
}

class RowNumberTest : public ViewerTest, public ::testing::WithParamInterface<TRowNumberCase> {};

TEST_P(RowNumberTest, ColumnIsAsWideAsTheWidestRowNumber) {
    const int events = GetParam().Events;
    LoadRecords(SessionOf(events));
    Settle();
    const QTableView& grid = *Form->Ui().StringGrid1;
    ASSERT_EQ(grid.model()->rowCount(), events);
    const QString widest = QString::number(events);
    ASSERT_EQ(grid.model()->headerData(events - 1, Qt::Vertical).toString(), widest);

    const int width = grid.verticalHeader()->width();
    EXPECT_GE(width, 30);
    // The text of the last row number fits between the header's margins.
    const int textWidth = QFontMetrics(grid.verticalHeader()->font()).horizontalAdvance(widest);
    EXPECT_GE(width, textWidth + 4) << widest.toStdString();
    if (events < 100) {
        EXPECT_EQ(width, 30); // the designed width, where it suffices
    }

    // The columns still fill the grid beside the wider row numbers.
    int columns = 0;
    for (int visual = 0; visual < grid.horizontalHeader()->count(); ++visual)
        columns += grid.horizontalHeader()->sectionSize(grid.horizontalHeader()->logicalIndex(visual));
    EXPECT_EQ(columns, grid.viewport()->width());
}

INSTANTIATE_TEST_SUITE_P(Rows, RowNumberTest,
                         ::testing::Values(TRowNumberCase{"OneDigit", 9}, TRowNumberCase{"FourDigits", 1234},
                                           TRowNumberCase{"FiveDigits", 12345}),
                         kxtest::CaseName());

TEST_F(ViewerTest, RowNumbersGoBackToTheDesignedWidthForAShortSession) {
    std::vector<TLogRecord> records = SessionOf(1500);
    records.push_back(Created(u"small", kNoon + kMinute));
    LoadRecords(records);
    const int wide = Form->Ui().StringGrid1->verticalHeader()->width();
    EXPECT_GT(wide, 30);
    ClickEntry(1);
    EXPECT_EQ(Form->Ui().StringGrid1->verticalHeader()->width(), 30);
}

// --- Tooltips of cut-off cells ----------------------------------------------------

struct TToolTipCase {
    const char* name;
    int EventColumnWidth;
    bool CutOff;
};

void PrintTo(const TToolTipCase& c, std::ostream* os) {
    *os << c.name;
}

class CellToolTipTest : public ViewerTest, public ::testing::WithParamInterface<TToolTipCase> {};

TEST_P(CellToolTipTest, ShowsTheWholeTextOnlyWhenTheCellCutsItOff) {
    const TToolTipCase& c = GetParam();
    TLogRecord unknown = Request(u"odd", kNoon + kMinute);
    unknown.Event = 255;
    LoadRecords({Created(u"odd", kNoon), unknown});
    QTableView& grid = *Form->Ui().StringGrid1;
    grid.horizontalHeader()->resizeSection(1, c.EventColumnWidth); // the Event column
    Settle();
    const QModelIndex cell = grid.model()->index(1, 1);
    ASSERT_EQ(cell.data().toString(), "Unknown (255)");

    const QPoint at = grid.visualRect(cell).center();
    QHelpEvent help(QEvent::ToolTip, at, grid.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid.viewport(), &help);
    EXPECT_EQ(QToolTip::isVisible(), c.CutOff);
    if (c.CutOff) {
        EXPECT_EQ(QToolTip::text(), "Unknown (255)");
    }
    QToolTip::hideText();
}

INSTANTIATE_TEST_SUITE_P(Widths, CellToolTipTest,
                         ::testing::Values(TToolTipCase{"Narrow", 30, true},
                                           TToolTipCase{"Wide", 400, false}),
                         kxtest::CaseName());

// --- The list keeps its selection ---------------------------------------------------

TEST_F(ViewerTest, SessionListKeepsItsOneSelection) {
    LoadRecords({Created(u"alpha", kNoon), Created(u"beta", kNoon + kMinute),
                 Request(u"beta", kNoon + 2 * kMinute)});
    ClickEntry(1);
    ASSERT_EQ(Form->SelectedEntry(), 1);
    const QString shown = Form->Ui().Memo1->toPlainText();
    ASSERT_FALSE(shown.isEmpty());

    QListView& list = *Form->Ui().ListBox1;
    const QPoint selected = list.visualRect(list.model()->index(1, 0)).center();
    const QPoint empty(list.viewport()->width() / 2, list.viewport()->height() - 5);
    ASSERT_FALSE(list.indexAt(empty).isValid());

    struct TCase {
        const char* name;
        std::function<void()> Act;
    };
    const TCase cases[] = {
        {"click on the empty area", [&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, empty); }},
        {"Ctrl+click on the empty area",
         [&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, empty); }},
        {"Ctrl+click on the selected id",
         [&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, selected); }},
        {"Ctrl+Space on the selected id", [&] { QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier); }},
    };
    for (const TCase& c : cases) {
        c.Act();
        EXPECT_EQ(Form->SelectedEntry(), 1) << c.name;
        EXPECT_EQ(Form->Ui().Memo1->toPlainText(), shown) << c.name;
        EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 2) << c.name;
    }

    // Selecting another entry still works, with the mouse and the keys.
    ClickEntry(0);
    EXPECT_EQ(Form->SelectedEntry(), 0);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(Form->SelectedEntry(), 1);
}

// --- An incomplete last record -------------------------------------------------------

TEST_F(ViewerTest, IncompleteLastRecordIsReportedInTheStatusBarInKxlogsWords) {
    Load(SamplePath("truncated.log"));
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_FALSE(ListEntries(*Form).isEmpty());
    const QLabel& warning = *Form->Ui().StatusBar1->WarningLabel;
    EXPECT_TRUE(warning.isVisible());
    EXPECT_EQ(warning.text(), "Warning: the file ends inside a record; its last 20 bytes were not read");

    // A complete file has no warning.
    LoadRecords({Created(u"whole", kNoon)});
    EXPECT_FALSE(Form->Ui().StatusBar1->WarningLabel->isVisible());
}

// A compressed log whose stream is cut or damaged says so, where and after how
// many records, never that the log ends inside a record.
TEST_F(ViewerTest, ACutOrDamagedCompressedStreamIsToldAsSuch) {
    std::vector<TLogRecord> records;
    for (int i = 0; i < 400; ++i)
        records.push_back(Request(u"s" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), kNoon + i / 86400.0,
                                  u"/page/" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10))));
    const std::vector<unsigned char> packed = kxtest::Gzip(kxtest::LogBytes(records));
    struct TCase {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* said;
    };
    std::vector<unsigned char> cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    std::vector<unsigned char> flipped = packed;
    flipped[packed.size() / 2] ^= 0xFF;
    for (const TCase& c : {TCase{"cut.log.gz", cut, "its compressed stream ends early, at compressed byte "},
                           TCase{"flipped.log.gz", flipped, "its compressed stream is damaged"}}) {
        WriteBytes(PathOf(c.name), c.bytes);
        Load(PathOf(c.name));
        const QLabel& warning = *Form->Ui().StatusBar1->WarningLabel;
        EXPECT_TRUE(warning.isVisible()) << c.name;
        EXPECT_TRUE(warning.text().startsWith(QStringLiteral("Warning: \"%1\": %2").arg(c.name, c.said)))
            << c.name << ": " << warning.text().toStdString();
        EXPECT_TRUE(warning.text().endsWith(QStringLiteral("before it are shown"))) << warning.text().toStdString();
        EXPECT_FALSE(warning.text().contains(QStringLiteral("inside a record"))) << c.name;
    }
    // A whole stream says nothing.
    WriteBytes(PathOf("whole.log.gz"), packed);
    Load(PathOf("whole.log.gz"));
    EXPECT_FALSE(Form->Ui().StatusBar1->WarningLabel->isVisible());
}

// --- Focus frame of the text boxes -----------------------------------------------------

TEST_F(ViewerTest, TextBoxesShowAFocusFrameInTheProgramsStyle) {
    ASSERT_TRUE(ApplyObsidianStyle(*qApp));
    Form->Ui().Button1->setFocus(Qt::OtherFocusReason);
    Settle();
    for (QPlainTextEdit* memo : {Form->Ui().Memo2, Form->Ui().Memo1}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        const QImage before = memo->grab().toImage();
        memo->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(memo->hasFocus());
        Settle();
        const QImage focused = memo->grab().toImage();
        // The frame, one pixel in from the left edge at half height, changes.
        const QPoint edge(0, memo->height() / 2);
        EXPECT_NE(before.pixelColor(edge), focused.pixelColor(edge));
        Form->Ui().Button1->setFocus(Qt::OtherFocusReason);
        Settle();
        EXPECT_EQ(memo->grab().toImage().pixelColor(edge), before.pixelColor(edge));
    }
}
