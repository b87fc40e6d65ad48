// The main window: its state at start, the load command on success and on
// failure, the file dialog, the keys that do nothing and the focus order.

#include "ViewerTestSupport.h"

#include "platform/Exceptions.h"
#include "platform/LocaleText.h"
#include "platform/Stream.h"
#include "session_log/Loader.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The titles from left to right as the user sees them; StartState compares them with Headers,
// which reads the columns in screen order, so the order here matters.
const QStringList kContentHeaders = {"Date/Time",      "Event",         "Path Info",
                                     "Cookie Fields", "Content Fields", "Remote Address"};

// Walks the columns by their place on the screen and maps each place to its model column through
// logicalIndex. The sections can be moved, so reading the model's columns directly would miss a
// changed order.
QStringList Headers(const QTableView& grid) {
    QStringList headers;
    for (int visual = 0; visual < grid.horizontalHeader()->count(); ++visual)
        headers.append(grid.model()
                           ->headerData(grid.horizontalHeader()->logicalIndex(visual), Qt::Horizontal)
                           .toString());
    return headers;
}

// Uses the same screen order as Headers, so the nth width belongs to the nth title.
std::vector<int> Widths(const QTableView& grid) {
    std::vector<int> widths;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        widths.push_back(header->sectionSize(header->logicalIndex(visual)));
    return widths;
}

// Everything the screen and the registry show, to compare before and after.
struct TScreenState {
    QStringList Entries;
    // -1 stands for no selected entry, as before the first load or after a file without sessions.
    int Selected = -1;
    QString Summary;
    QString Session;
    int Rows = 0;
    QStringList FirstRow;
    QStringList LastRow;
    // Compared by address, not by contents: it tells whether the form still gives out the same
    // registry object. RegistryCount adds a small check of what is in it.
    const TSessions* Registry = nullptr;
    int RegistryCount = 0;
    // Kept only to be compared. An index equals another when row, column, internal id and model
    // agree, so the same cell of a different model counts as a change.
    QModelIndex CurrentCell;

    static TScreenState Of(const TMainForm& form) {
        TScreenState s;
        s.Entries = ListEntries(form);
        s.Selected = form.SelectedEntry();
        s.Summary = form.Ui().Memo2->toPlainText();
        s.Session = form.Ui().Memo1->toPlainText();
        s.Rows = form.Ui().StringGrid1->model()->rowCount();
        s.FirstRow = GridRow(form, 0);
        // Needs Rows, set just above. The grid keeps one empty row when it has nothing to show, so
        // the index is then 0 and the last row is the first.
        s.LastRow = GridRow(form, s.Rows - 1);
        s.Registry = &form.Sessions();
        s.RegistryCount = form.Sessions().Count();
        s.CurrentCell = form.Ui().StringGrid1->currentIndex();
        return s;
    }
    // Compares every member in turn, so a field added to the struct joins the comparison by
    // itself, but has to be filled in Of as well.
    friend bool operator==(const TScreenState&, const TScreenState&) = default;
};

// Two sessions of three records each, mixed in time: alpha ends after the last request of Beta, so
// its rows have to be gathered by session id and not taken as one run of the file. The tests rely
// on these counts and on the order alpha, Beta.
std::vector<TLogRecord> TwoSessions() {
    return {
        Created(u"alpha", kNoon),
        Request(u"alpha", kNoon + kMinute, u"/a", {u"x=1"}, {u"c=1"}),
        Created(u"Beta", kNoon + 2 * kMinute, u"Chrome", u"Agent B", u"10.0.0.2"),
        Request(u"Beta", kNoon + 3 * kMinute, u"/b1"),
        Request(u"Beta", kNoon + 4 * kMinute, u"/b2"),
        Destroyed(u"alpha", kNoon + 5 * kMinute),
    };
}

} // namespace

TEST_F(ViewerTest, StartState) {
    EXPECT_EQ(Form->windowTitle(), "Kestrix Session Log Viewer");
    // Looks the objects up by object name at any depth below the form, so renaming one, or leaving
    // its name unset, fails here even if the widget itself is still there.
    for (const char* name :
         {"Panel1", "Label4", "ButtonedEdit1", "Button1", "Panel2", "Label3", "Memo2", "Splitter3",
          "Panel4", "Panel5", "Label6", "ButtonedEdit2", "Label5", "ListBox1", "Splitter2", "Panel3",
          "Label1", "Memo1", "Splitter1", "Label2", "StringGrid1", "PopupMenu1", "Copyselectedcells1",
          "PopupMenu2", "MenuItem1"})
        EXPECT_NE(Form->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    const std::pair<QLabel*, const char*> labels[] = {
        {Form->Ui().Label4, "KX Session Log File:"},
        {Form->Ui().Label3, "Application Summary:"},
        {Form->Ui().Label6, "Lookup Session Id"},
        {Form->Ui().Label5, "Session List (in order of creation):"},
        {Form->Ui().Label1, "Session Summary:"},
        {Form->Ui().Label2, "Session Events:"},
    };
    for (const auto& [label, text] : labels)
        EXPECT_EQ(label->text(), QString::fromLatin1(text));
    EXPECT_EQ(Form->Ui().Button1->text(), "Load");
    EXPECT_FALSE(Form->Ui().Button1->isDefault());
    EXPECT_FALSE(Form->Ui().Button1->autoDefault());
    EXPECT_EQ(Form->Ui().Copyselectedcells1->text(), "Copy Selected Cells");
    EXPECT_EQ(Form->Ui().MenuItem1->text(), "Copy Selected Session Id");

    // Empty boxes and list; both text boxes read-only.
    EXPECT_TRUE(Form->Ui().ButtonedEdit1->text().isEmpty());
    EXPECT_TRUE(Form->Ui().ButtonedEdit2->text().isEmpty());
    EXPECT_TRUE(Form->Ui().Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(Form->Ui().Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(Form->Ui().Memo1->isReadOnly());
    EXPECT_TRUE(Form->Ui().Memo2->isReadOnly());
    EXPECT_EQ(Form->Ui().ListBox1->model()->rowCount(), 0);
    EXPECT_EQ(Form->SelectedEntry(), -1);
    EXPECT_EQ(Form->Sessions().Count(), 0);

    // The grid: header row and one empty row, the designed widths.
    const QTableView& grid = *Form->Ui().StringGrid1;
    EXPECT_EQ(Headers(grid), kContentHeaders);
    // The Remote Address after the designed columns.
    EXPECT_EQ(Widths(grid), (std::vector<int>{130, 70, 120, 120, 480, 110}));
    // With no session the grid has one blank row, not none; the failed load and empty file tests
    // expect the same row.
    EXPECT_EQ(grid.model()->rowCount(), 1);
    EXPECT_EQ(GridRow(*Form, 0), QStringList({"", "", "", "", "", ""}));
    // The blank row has no number. Rows of a session are numbered from 1: row index 2 gives "3" in
    // the successful load test.
    EXPECT_EQ(grid.model()->headerData(0, Qt::Vertical).toString(), "");
    EXPECT_EQ(grid.verticalHeader()->width(), 30);
    EXPECT_EQ(grid.rowHeight(0), 21);
    EXPECT_EQ(grid.horizontalHeader()->height(), 21);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(grid.horizontalHeader()->sectionsMovable());
    EXPECT_EQ(grid.selectionMode(), QAbstractItemView::ContiguousSelection);
    // Exactly one cell, the top left one, is selected from the start, although it is blank.
    EXPECT_EQ(grid.selectionModel()->selectedIndexes(), QModelIndexList{grid.model()->index(0, 0)});

    // Layout.
    EXPECT_EQ(Form->Ui().Panel1->height(), 49);
    // Positions are in pixels relative to the widget's parent, not to the window, so moving a
    // panel leaves them as they are while a change of layout inside it does not.
    EXPECT_EQ(Form->Ui().ButtonedEdit1->geometry(), QRect(138, 15, 519, 21));
    EXPECT_EQ(Form->Ui().Button1->geometry(), QRect(672, 13, 75, 25));
    EXPECT_EQ(Form->Ui().ButtonedEdit2->geometry(), QRect(92, 6, 229, 21));
    EXPECT_EQ(Form->Ui().Panel5->height(), 33);
    EXPECT_EQ(Form->Ui().Panel2->width(), 350);
    EXPECT_EQ(Form->Ui().Memo2->height(), 139);
    EXPECT_EQ(Form->Ui().Memo1->height(), 139);
    EXPECT_EQ(Form->Ui().Splitter2->handleWidth(), 3);
    // pixelSize gives -1 for a font whose size was set in points, so this also holds the label to
    // a size in pixels.
    EXPECT_EQ(Form->Ui().Label6->font().pixelSize(), 11);
}

// Starts on the Load button and comes back to it after seven presses, which covers the whole ring.
// The text boxes and the grid have to pass Tab on; one that used the key itself would hold the
// focus and fail the steps after it.
TEST_F(ViewerTest, TabMovesFocusInTheDesignedOrder) {
    Form->Ui().Button1->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Form->Ui().Button1->hasFocus());
    const TMainFormUi& ui = Form->Ui();
    const std::vector<QWidget*> expected = {ui.ButtonedEdit1, ui.Memo2, ui.ListBox1, ui.ButtonedEdit2,
                                            ui.StringGrid1,   ui.Memo1, ui.Button1};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, not to the widget expected before, so the
        // focus really travels from step to step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(ViewerTest, SuccessfulLoadFillsListSelectsFirstAndShowsIt) {
    const QString path = PathOf("two.log");
    WriteLog(path, TwoSessions());
    Load(path);

    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(ListEntries(*Form), QStringList({"alpha", "Beta"}));
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_TRUE(Form->Ui().ListBox1->hasFocus());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The application summary is the one the core composes for the file.
    TSessions expected;
    // Reads the same file again into a registry of its own, without the window, and composes the
    // lines from that. The expected text thus follows the core when its wording changes, and only
    // the display is tested here.
    const TLoadResult result = LoadLogFile(path.toStdU16String(), expected);
    QStringList summary;
    for (const std::u16string& line : ApplicationSummaryLines(expected, result.Version))
        summary.append(QString::fromStdU16String(line));
    EXPECT_EQ(Lines(*Form->Ui().Memo2), summary);
    EXPECT_TRUE(summary.contains("Total sessions in file: 2"));

    // The first session is shown.
    const QStringList session = Lines(*Form->Ui().Memo1);
    ASSERT_FALSE(session.isEmpty());
    EXPECT_EQ(session.first(), "Created at: " + QString::fromStdU16String(DateTimeToText(kNoon)));
    // The count takes in all three records of alpha, its creation and its end too, though only one
    // of them is a request. The grid has a row for each of the three.
    EXPECT_TRUE(session.contains("Request count: 3"));
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 3);
    // Each field is followed by "; ", the last one too, so a single x=1 reads "x=1; ". TwoSessions
    // gives the content fields before the cookies, while the grid shows the cookies first.
    EXPECT_EQ(GridRow(*Form, 1), QStringList({QString::fromStdU16String(DateTimeToText(kNoon + kMinute)),
                                              "Request", "/a", "c=1; ", "x=1; ", "10.0.0.1"}));
    EXPECT_EQ(Form->Ui().StringGrid1->model()->headerData(2, Qt::Vertical).toString(), "3");

    // A selection made with the keyboard shows that session.
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_Down);
    EXPECT_EQ(Form->SelectedEntry(), 1);
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Browser name: Chrome"));
    // Row 2 is the third record of Beta, its second request; column 2 is Path Info.
    EXPECT_EQ(GridRow(*Form, 2)[2], "/b2");
}

TEST_F(ViewerTest, LoadShowsTheBusyCursorWhileReading) {
    const QString path = PathOf("two.log");
    WriteLog(path, TwoSessions());
    // Stays empty if the timer never ran or found no override cursor, which is then told apart
    // from a cursor of the wrong shape.
    std::optional<Qt::CursorShape> during;
    // Runs while the load is under way.
    QTimer::singleShot(0, Form.get(), [&] {
        // The zero timer fires once the event loop runs, which happens inside Load while it waits
        // for the end. The cursor has to be read there, since it is gone again when Load returns.
        if (const QCursor* cursor = QApplication::overrideCursor())
            during = cursor->shape();
    });
    Load(path);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(*during, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ViewerTest, LoadOfAFileWithoutRecordsShowsNothingSelected) {
    LoadRecords({}, 1);
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(ListEntries(*Form), QStringList());
    EXPECT_EQ(Form->SelectedEntry(), -1);
    EXPECT_TRUE(Form->Ui().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 1);
    EXPECT_EQ(GridRow(*Form, 0), QStringList({"", "", "", "", "", ""}));
    ASSERT_FALSE(Lines(*Form->Ui().Memo2).isEmpty());
    EXPECT_EQ(Lines(*Form->Ui().Memo2).first(), "Total sessions in file: 0");
}

// The second file has fewer sessions and fewer rows than the first, so an entry or a row left over
// from the first load would show in the counts.
TEST_F(ViewerTest, SecondLoadReplacesEverythingOfTheFirst) {
    LoadRecords(TwoSessions());
    LoadRecords({Created(u"gamma", kNoon), Request(u"gamma", kNoon + kMinute)}, 1);
    EXPECT_EQ(ListEntries(*Form), QStringList({"gamma"}));
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 2);
    EXPECT_EQ(Lines(*Form->Ui().Memo2).first(), "Total sessions in file: 1");
    EXPECT_EQ(Form->Sessions().Count(), 1);
    EXPECT_EQ(Form->Sessions().SessionTimeout(), 0);
}

// --- Failed loads ---------------------------------------------------------

struct TFailureCase {
    // Becomes part of the test's name through FailureName, so it has to be unique in the list and
    // made of letters, digits and underscores only.
    const char* Name;
    // Prepares the file (or not) and gives the path to load.
    std::function<QString(const QTemporaryDir&)> Prepare;
    // The box text; empty: the platform's open error for the path, with the
    // full stop added.
    const char* Text;
};

// GoogleTest finds this by the type of its argument and uses it in its messages; without it the
// case would be printed as raw bytes.
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

std::string FailureName(const ::testing::TestParamInfo<TFailureCase>& info) {
    return info.param.Name;
}

class FailedLoadTest : public ViewerTest, public ::testing::WithParamInterface<TFailureCase> {};

// Gets the expected text by opening the path itself and catching the error, as the wording comes
// from the platform and names differ by path. If the file can be opened the result is empty, so it
// only suits paths that cannot be.
QString OpenErrorText(const QString& path) {
    try {
        TFileStream stream(path.toStdU16String(), TFileMode::fmOpenRead);
    } catch (const Exception& e) {
        return QString::fromStdU16String(e.Message()) + ".";
    }
    return {};
}

TEST_P(FailedLoadTest, ShowsTheErrorAndChangesNothing) {
    const TFailureCase& c = GetParam();
    LoadRecords(TwoSessions());
    // Moves off the first entry, and the next line off the first cell. A successful load selects
    // entry 0, so a failed one that reset the selection would go unseen if the test stayed there.
    ClickEntry(1);
    Form->Ui().StringGrid1->setCurrentIndex(Form->Ui().StringGrid1->model()->index(1, 2));
    const TScreenState before = TScreenState::Of(*Form);
    ASSERT_EQ(before.Selected, 1);

    const QString path = c.Prepare(Dir);
    Load(path);

    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes.Calls[0].Title, KX_TEST_PROGRAM_NAME);
    // EmptyPath and MissingFile leave Text empty and take the error of opening the same path; the
    // other cases have files that open and fail on their contents.
    const QString text = *c.Text != '\0' ? QString::fromLatin1(c.Text) : OpenErrorText(path);
    EXPECT_EQ(Boxes.Calls[0].Text, text);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(TScreenState::Of(*Form) == before);

    // The registry is still the one on screen and usable.
    ClickEntry(0);
    // Showing the other session reads its records anew from the registry, so this goes further
    // than the comparison above, which only covers what was already on the screen.
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 3);
    EXPECT_EQ(Lines(*Form->Ui().Memo1).first(), "Created at: " + QString::fromStdU16String(DateTimeToText(kNoon)));
}

// Gives the four bytes with the lowest first: 20 becomes 0x14, 0, 0, 0. The value is made unsigned
// before the shifts so that a negative number keeps its bit pattern.
std::vector<unsigned char> Int32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
            static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
}

// Joins the parts in order. A part written {1} is a vector holding one byte of value 1, which is
// how the cases below put single bytes between the numbers.
std::vector<unsigned char> Concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedLoadTest,
    ::testing::Values(
        TFailureCase{"EmptyPath", [](const QTemporaryDir&) { return QString(); }, ""},
        TFailureCase{"MissingFile",
                     [](const QTemporaryDir& dir) { return dir.filePath("missing.log"); }, ""},
        TFailureCase{"WrongMagic",
                     [](const QTemporaryDir& dir) {
                         // The first number is one above the one the next two cases start with,
                         // and the file ends after the second number, so the load has to fail on
                         // the first.
                         const QString path = dir.filePath("magic.log");
                         WriteBytes(path, Concat({Int32(20040828), Int32(1)}));
                         return path;
                     },
                     "This file does not apper to be a valid Kestrix session log file."},
        TFailureCase{"NewerFormat",
                     [](const QTemporaryDir& dir) {
                         const QString path = dir.filePath("newer.log");
                         // The second number is 5, and the next case gets past this check with 4,
                         // so the pair marks the edge between a format that is read and one that
                         // is refused.
                         WriteBytes(path, Concat({Int32(20040827), Int32(5), {1}, Int32(20)}));
                         return path;
                     },
                     "The file format is newer than this tool. Please update."},
        TFailureCase{"BadUtf8",
                     [](const QTemporaryDir& dir) {
                         // A valid record, then one whose id is not UTF-8.
                         const QString path = dir.filePath("utf8.log");
                         const std::vector<unsigned char> time = {0, 0, 0, 0, 0x10, 0x25, 0xE6, 0x40};
                         // Builds one record around an id. The length in front counts bytes, not
                         // characters; both ids used below are two bytes long, so the records
                         // differ in nothing but those two bytes.
                         const auto record = [&](std::vector<unsigned char> id) {
                             return Concat({{2}, time, Int32(static_cast<std::int32_t>(id.size())), id,
                                            Int32(0), Int32(0), Int32(0), Int32(0)});
                         };
                         // 0xC3 opens a two-byte UTF-8 sequence, whose second byte must lie
                         // between 0x80 and 0xBF; 0x28 does not. The good record before it makes
                         // the load fail after it has already read a session, which must not reach
                         // the screen.
                         WriteBytes(path, Concat({Int32(20040827), Int32(4), {1}, Int32(20),
                                                  record({'o', 'k'}), record({0xC3, 0x28})}));
                         return path;
                     },
                     "No mapping for the Unicode character exists in the target multi-byte code page."}),
    FailureName);

// FailedLoadTest starts from a loaded file; here there is nothing to go back to, so the list stays
// empty and the grid keeps its blank row.
TEST_F(ViewerTest, FailedLoadBeforeAnyLoadLeavesTheStartState) {
    Load(QString());
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(ListEntries(*Form), QStringList());
    EXPECT_TRUE(Form->Ui().Memo2->toPlainText().isEmpty());
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- File dialog and keys ---------------------------------------------------

TEST_F(ViewerTest, FileDialogFillsThePathBoxAndLoadsNothing) {
    struct TCase {
        // No value means the dialog was closed without a choice, in which case the box keeps its
        // text.
        std::optional<QString> Answer;
        QString Expected;
    };
    const TCase cases[] = {
        {QString("/data/logs/chosen.log"), "/data/logs/chosen.log"},
        {std::nullopt, "keep me"},
    };
    for (const TCase& c : cases) {
        // Each round puts in a new dialog with its own counter, so 1 means that this very click
        // showed it once.
        int shown = 0;
        Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(c.Answer, &shown));
        // Set again in each round: the first round has to replace this text and the second has to
        // leave it alone.
        Form->Ui().ButtonedEdit1->setText("keep me");
        ClickRightButton(*Form->Ui().ButtonedEdit1);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), c.Expected);
        // The chosen path does not exist as a log of this test, so a load started by the dialog
        // would show in the list or as an error box; neither may appear.
        EXPECT_EQ(Form->Ui().ListBox1->model()->rowCount(), 0);
        EXPECT_TRUE(Boxes.Calls.empty());
    }
}

TEST_F(ViewerTest, EnterInThePathBoxLoads) {
    const QString path = PathOf("two.log");
    WriteLog(path, TwoSessions());
    Form->Ui().ButtonedEdit1->setText(path);
    Form->Ui().ButtonedEdit1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The key press itself starts the load, and the load is still under way when keyClick returns.
    // The list and the selection are therefore looked at only after the wait.
    ASSERT_TRUE(Form->IsLoading());
    WaitForLoadEnd();
    EXPECT_EQ(ListEntries(*Form).size(), 2);
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_TRUE(Boxes.Calls.empty());
}
