/*
 * Builds the main window's widgets and the dialog that lists its keys. Small local helpers each
 * make one named, preconfigured widget; Setup calls them from the top of the window down, a parent
 * before its children, and stores the pointers in TMainFormUi. The models go into the views once
 * these exist, because the column widths can only be set then; the Explore window comes next,
 * because shortcuts and the key filter need it. Menu texts, shortcuts, the Help list and the
 * filter take their keys from one set of constants, so they agree. No signal of the main window is
 * connected here.
 */
#include "viewer/MainFormUi.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QTableWidget>
#include <QLineEdit>
#include <QRect>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

namespace {

// The entries the session list lays out per turn of the event loop: a few
// milliseconds of work.
constexpr int kListLayoutBatch = 32768;

constexpr int kFormWidth = 1366;
constexpr int kFormHeight = 713;
// Used for the grid's rows and for its header row, so both keep the same height.
constexpr int kRowHeight = 21;
constexpr int kRowNumberWidth = 30;
// Widths of the content columns Date/Time, Event, Path Info, Cookie Fields
// and Content Fields, and of the Remote Address after them (an IPv4 address
// in full; a longer one shows whole in its tooltip).
constexpr std::array<int, TEventTableModel::kColumnCount> kColumnWidths = {130, 70, 120, 120, 480, 110};

// The window's font: Tahoma, or a face of similar width where it is not
// installed, so that the texts fit the designed sizes; 11 pixels high. A
// style sheet rule rather than QWidget::setFont, because a font set in code
// does not reach the children of a widget that a style sheet styles (the
// application's look, Obsidian, is one); the rule holds for every widget of
// the form, its own windows (Explore, the popup menus, the dialogs) too.
const char* const kFormFontRule = "#MainForm, #MainForm QWidget {"
                                  " font-family: \"Tahoma\", \"DejaVu Sans Condensed\", "
                                  "\"Liberation Sans Narrow\", \"Arial Narrow\";"
                                  " font-size: 11px; }";

// The object name is what style sheet rules and findChild go by. A flat panel has no frame, so its
// children can use its whole area; a raised one loses a line of one pixel on each side.
QFrame* NewPanel(QWidget* parent, const char* name, bool raised) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    if (raised) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(1);
    } else {
        panel->setFrameStyle(QFrame::NoFrame);
    }
    return panel;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    // QLabel by default guesses whether a text is rich text; plain text shows each character as it
    // stands.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QSplitter* NewSplitter(Qt::Orientation orientation, QWidget* parent, const char* name) {
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QString::fromLatin1(name));
    // The handle takes its 3 pixels from the space the panes share; Setup's sizes for Splitter2
    // count on it. With collapsing off, a drag stops at a pane's minimum size, so no pane can
    // vanish.
    splitter->setHandleWidth(3);
    splitter->setChildrenCollapsible(false);
    return splitter;
}

QPlainTextEdit* NewMemo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap; a text longer than the box gets a scroll bar.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setTabChangesFocus(true);
    // Tab and a click both give the memo the focus, though it is read-only: it is a stop in
    // Setup's tab order, and its text can be selected and copied.
    memo->setFocusPolicy(Qt::StrongFocus);
    memo->setContextMenuPolicy(Qt::DefaultContextMenu);
    return memo;
}

// A column of widgets filling parent, margin pixels in from its edges, with
// no space between them.
QVBoxLayout* NewColumn(QWidget* parent, int margin) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    return column;
}

// Gives the button neither place nor size: the caller sets its geometry, since the panel it goes
// into has no layout.
QPushButton* NewButton(QWidget* parent, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// The rectangle is in the parent's coordinates and stays as given: the box does not grow with the
// window.
TButtonedEdit* NewButtonedEdit(QWidget* parent, const char* name, const QRect& geometry,
                               const QIcon& image) {
    auto* edit = new TButtonedEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->SetRightButtonImage(image);
    return edit;
}

// A key of the window; Qt::WindowShortcut: it works wherever the focus is
// in the window.
QShortcut* NewShortcut(QWidget& form, const QKeySequence& keys, const char* name) {
    auto* key = new QShortcut(keys, &form);
    key->setObjectName(QString::fromLatin1(name));
    key->setContext(Qt::WindowShortcut);
    return key;
}

// A menu item that shows the key its command has in the window; the key
// itself stays the window's shortcut.
QAction* NewMenuItem(QMenu* menu, const char* name, const QString& text, const QKeySequence& key = {}) {
    // A menu shows the text after a tab in its shortcut column: "&Open..." with Ctrl+O becomes
    // "&Open...", a tab and "Ctrl+O". The key is not given to the action with setShortcut, because
    // the same key held by an action and a QShortcut of one window is ambiguous, and then neither
    // runs its command. Without a key the text stays as it is.
    const QString shown = key.isEmpty() ? text : text + QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    QAction* action = menu->addAction(shown);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// Each key is written once, here. A changed value reaches the menu text, the shortcuts, the Help
// row and the edit boxes' filter by itself; a new key has to be added to each of these places by
// hand.
const QKeySequence kExploreKey(Qt::CTRL | Qt::Key_E);
const QKeySequence kOpenKey(Qt::CTRL | Qt::Key_O);
const QKeySequence kLookupKey(Qt::CTRL | Qt::Key_F);
const QKeySequence kFindNextKey(Qt::Key_F3);
const QKeySequence kReloadKey(Qt::Key_F5);
const QKeySequence kFollowKey(Qt::CTRL | Qt::Key_T);
const QKeySequence kQuitKey(Qt::CTRL | Qt::Key_Q);
const QKeySequence kKeysKey(Qt::Key_F1);

} // namespace

QString ApplicationSummaryToolTip() {
    return QStringLiteral(
        "\"Active sessions\" counts the log's Created records less its Destroyed records (never below 0): "
        "sessions created and not destroyed in the file, including those that have outlived the session "
        "timeout since and those whose id was reset, so it can exceed the total when an id is created twice.\n"
        "Explore and kxlog sql call a session 'active' (the column state) only when it was not destroyed, "
        "has not outlived the timeout at the file's last write and kept its id; they count fewer.\n"
        "Times are the server's local time as written in the log.");
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. A row names its key either by Keys or, where one sequence does not say enough ("Down,
// Alt+Down"), by Text with Keys left empty. If both were filled, NewKeysDialog would show Keys and
// ignore Text.
const std::vector<TKeyHelp>& KeyHelp() {
    const QString both = QStringLiteral("Both windows");
    const QString main = QStringLiteral("Main window");
    const QString explore = QStringLiteral("Explore");
    static const std::vector<TKeyHelp> keys = {
        {kOpenKey, {}, both, QStringLiteral("Open one or more files; the files picked load")},
        {kReloadKey, {}, both, QStringLiteral("Load the shown file (or set) again, keeping the selection")},
        {kFollowKey, {}, both, QStringLiteral("Follow on or off: show what is appended to the file")},
        {kExploreKey, {}, main, QStringLiteral("Open the Explore window")},
        {kExploreKey, {}, explore, QStringLiteral("Back to the main window")},
        {kLookupKey, {}, main, QStringLiteral("Go to the lookup box")},
        {kLookupKey, {}, explore, QStringLiteral("Go to the filter box")},
        {kFindNextKey, {}, main, QStringLiteral("The next session the lookup finds")},
        {kKeysKey, {}, both, QStringLiteral("This list of keys")},
        {kQuitKey, {}, both, QStringLiteral("Quit")},
        {{}, QStringLiteral("Esc"), both, QStringLiteral("Cancel the running load")},
        {{}, QStringLiteral("Enter"), QStringLiteral("Path box"), QStringLiteral("Load the file named")},
        {{}, QStringLiteral("Down, Alt+Down"), QStringLiteral("Path box"), QStringLiteral("The files loaded last")},
        {{}, QStringLiteral("Enter"), QStringLiteral("Lookup box"),
         QStringLiteral("The first session whose id holds the text; again: the next")},
        {{}, QStringLiteral("Ctrl+C"), QStringLiteral("Events grid"), QStringLiteral("Copy the selected cells")},
        {{}, QStringLiteral("Ctrl+C"), QStringLiteral("Session list"), QStringLiteral("Copy the selected session id")},
        {{}, QStringLiteral("Enter"), QStringLiteral("Filter box"), QStringLiteral("Filter the sessions")},
        {{}, QStringLiteral("Enter, double-click"), QStringLiteral("Session table"),
         QStringLiteral("Show the session in the main window")},
        {{}, QStringLiteral("Ctrl+C"), QStringLiteral("Session table"),
         QStringLiteral("Copy the selected rows with the header")},
        {{}, QStringLiteral("Esc, double-click"), QStringLiteral("Timeline"), QStringLiteral("Clear the time range")},
        {{}, QStringLiteral("Enter, double-click"), QStringLiteral("Findings"),
         QStringLiteral("Filter the finding's sessions and select its rows in the main window")},
    };
    return keys;
}

// The dialog is returned hidden; the caller shows it.
QDialog* NewKeysDialog(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("KeysDialog"));
    // Closing frees the dialog, so it has to be on the heap, and a pointer kept by the caller
    // dangles after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Keys"));
    auto* layout = new QVBoxLayout(dialog);
    // The row count is fixed here from the same list the loop below walks, so every item set there
    // has a cell to go into.
    auto* table = new QTableWidget(static_cast<int>(KeyHelp().size()), 3, dialog);
    table->setObjectName(QStringLiteral("KeysTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Where"), QStringLiteral("What it does")});
    table->verticalHeader()->hide();
    // Three pixels of air above and below the text: a font 14 pixels high gives rows of 20.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    int row = 0;
    for (const TKeyHelp& key : KeyHelp()) {
        // NativeText writes the key as the platform does, the same form the menus use.
        const QString text = key.Keys.isEmpty() ? key.Text : key.Keys.toString(QKeySequence::NativeText);
        // The table takes ownership of the items and frees them with itself.
        table->setItem(row, 0, new QTableWidgetItem(text));
        table->setItem(row, 1, new QTableWidgetItem(key.Where));
        table->setItem(row, 2, new QTableWidgetItem(key.What));
        ++row;
    }
    // Has to follow the loop, because the widths are measured from the cells' texts. The last
    // column then stretches over whatever width is left.
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so pressing it emits rejected, not accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(640, 520);
    return dialog;
}

// Call it once for a form: a second call would overwrite the pointers while the first set of
// widgets stayed on as children. Every member is null until Setup has assigned it, so handlers can
// be connected only afterwards.
void TMainFormUi::Setup(QWidget& form, TSessionListModel& sessionList, TEventTableModel& events) {
    // The font rule below selects by this name: with another name here and not in kFormFontRule,
    // no widget would get the font.
    form.setObjectName(QStringLiteral("MainForm"));
    // The one place the window's font is set.
    form.setStyleSheet(QString::fromLatin1(kFormFontRule));
    form.resize(kFormWidth, kFormHeight);
    // Has to be filled before the two edit boxes are made, since they take their button images
    // from it.
    ImageList1 = MakeImageList();

    auto* formLayout = NewColumn(&form, 0);

    // The menu bar, above the designed window.
    MenuBar = new QMenuBar(&form);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    // The layout keeps a menu bar above all its items, so the bar does not count as one of the
    // stacked widgets.
    formLayout->setMenuBar(MenuBar);
    FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    OpenAction = NewMenuItem(FileMenu, "OpenAction", QStringLiteral("&Open..."), kOpenKey);
    ReloadAction = NewMenuItem(FileMenu, "ReloadAction", QStringLiteral("&Reload"), kReloadKey);
    SaveReportAction = NewMenuItem(FileMenu, "SaveReportAction", QStringLiteral("Save &Report..."));
    FileEndSeparator = FileMenu->addSeparator();
    QuitAction = NewMenuItem(FileMenu, "QuitAction", QStringLiteral("&Quit"), kQuitKey);
    ViewMenu = MenuBar->addMenu(QStringLiteral("&View"));
    ViewMenu->setObjectName(QStringLiteral("ViewMenu"));
    ExploreAction = NewMenuItem(ViewMenu, "ExploreAction", QStringLiteral("&Explore..."), kExploreKey);
    // The underlined letter is the i, because F belongs to Follow in this menu.
    FindingsAction = NewMenuItem(ViewMenu, "FindingsAction", QStringLiteral("F&indings..."));
    ViewMenu->addSeparator();
    LookupAction = NewMenuItem(ViewMenu, "LookupAction", QStringLiteral("&Lookup Session Id"), kLookupKey);
    FindNextAction = NewMenuItem(ViewMenu, "FindNextAction", QStringLiteral("Find &Next Session"), kFindNextKey);
    ViewMenu->addSeparator();
    FollowAction = NewMenuItem(ViewMenu, "FollowAction", QStringLiteral("&Follow"), kFollowKey);
    // A click on the item flips its check mark. Ctrl+T fires FollowShortcut, not this action, so
    // the mark does not change by itself then; the code that handles the key has to set it.
    FollowAction->setCheckable(true);
    HelpMenu = MenuBar->addMenu(QStringLiteral("&Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    KeysAction = NewMenuItem(HelpMenu, "KeysAction", QStringLiteral("&Keys"), kKeysKey);
    AboutAction = NewMenuItem(HelpMenu, "AboutAction", QStringLiteral("&About"));

    // The top bar: path box, "Load" and "Explore...".
    Panel1 = NewPanel(&form, "Panel1", true);
    // The panel has no layout: its children stand at fixed coordinates, and the fixed height keeps
    // them whole whatever the window's size. The path box (15 + 21) and the buttons (13 + 25) are
    // both centred on 25.5.
    Panel1->setFixedHeight(49);
    Label4 = NewLabel(Panel1, "Label4", "KX Session Log File:");
    Label4->move(16, 18);
    // Outside a layout nobody sizes the label, so it takes the size of its text here. It has 122
    // pixels, from 16 to the path box at 138.
    Label4->adjustSize();
    ButtonedEdit1 =
        NewButtonedEdit(Panel1, "ButtonedEdit1", QRect(138, 15, 519, 21), ImageList1[0]);
    Button1 = NewButton(Panel1, "Button1", "Load");
    // The path box ends at 138 + 519 = 657, which leaves 15 pixels before this button; it ends at
    // 747, 8 before the next one.
    Button1->setGeometry(672, 13, 75, 25);
    Button1->setDefault(false);
    // Ctrl+E reaches it from the keyboard: the designed tab order stays.
    ExploreButton = NewButton(Panel1, "ExploreButton", "Explore...");
    ExploreButton->setGeometry(755, 13, 75, 25);
    ExploreButton->setFocusPolicy(Qt::NoFocus);
    formLayout->addWidget(Panel1);

    // A widget created with a splitter as its parent becomes the splitter's next pane. The order
    // of creation below is therefore the order on screen, left to right or top to bottom, and the
    // indexes given to setStretchFactor follow it.
    Splitter2 = NewSplitter(Qt::Horizontal, &form, "Splitter2");
    // Only the splitter has a stretch, so it takes all the height the top bar and the status bar
    // leave.
    formLayout->addWidget(Splitter2, 1);

    // The left column: application summary over the lookup bar and the list.
    Panel2 = NewPanel(Splitter2, "Panel2", true);
    auto* leftLayout = NewColumn(Panel2, 6);
    Label3 = NewLabel(Panel2, "Label3", "Application Summary:");
    Label3->setFixedHeight(17);
    leftLayout->addWidget(Label3);
    Splitter3 = NewSplitter(Qt::Vertical, Panel2, "Splitter3");
    leftLayout->addWidget(Splitter3, 1);
    Memo2 = NewMemo(Splitter3, "Memo2");
    Memo2->setToolTip(ApplicationSummaryToolTip());
    // The heading has the same tooltip as the memo under it, so the explanation shows over either.
    Label3->setToolTip(ApplicationSummaryToolTip());
    Panel4 = NewPanel(Splitter3, "Panel4", false);
    auto* listLayout = NewColumn(Panel4, 0);
    Panel5 = NewPanel(Panel4, "Panel5", true);
    Panel5->setFixedHeight(33);
    listLayout->addWidget(Panel5);
    Label6 = NewLabel(Panel5, "Label6", "Lookup Session Id");
    // 86 wide as designed, or as wide as its text where the face in use is
    // wider than Tahoma.
    Label6->setGeometry(0, 9, std::max(86, Label6->sizeHint().width()), 13);
    ButtonedEdit2 = NewButtonedEdit(Panel5, "ButtonedEdit2", QRect(92, 6, 229, 21), ImageList1[1]);
    Label5 = NewLabel(Panel4, "Label5", "Session List (in order of creation):");
    Label5->setFixedHeight(19);
    listLayout->addWidget(Label5);
    ListBox1 = new TSessionListBox(Panel4);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view measures one entry and takes that size for all, which spares it measuring each one.
    // This holds only as long as all the entries have the same size.
    ListBox1->setUniformItemSizes(true);
    // A list of millions of sessions is laid out in parts between events,
    // so that the window answers input while it grows (a load, a follow).
    ListBox1->setLayoutMode(QListView::Batched);
    // With 100,000 sessions the view needs four turns: three of 32,768 entries and a last one of
    // 1,696.
    ListBox1->setBatchSize(kListLayoutBatch);
    // An id wider than the list is not shortened with dots.
    ListBox1->setTextElideMode(Qt::ElideNone);
    listLayout->addWidget(ListBox1, 1);
    // When the window grows or shrinks, the list takes the change and the memo keeps its height.
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    // Starting heights, which need not add up to the real one: the splitter fits them to the space
    // it has.
    Splitter3->setSizes({139, 400});

    // The right area: session summary over the events grid.
    Panel3 = NewPanel(Splitter2, "Panel3", true);
    auto* rightLayout = NewColumn(Panel3, 6);
    Label1 = NewLabel(Panel3, "Label1", "Session Summary:");
    Label1->setFixedHeight(17);
    rightLayout->addWidget(Label1);
    Splitter1 = NewSplitter(Qt::Vertical, Panel3, "Splitter1");
    rightLayout->addWidget(Splitter1, 1);
    Memo1 = NewMemo(Splitter1, "Memo1");
    // Holds heading, strip and grid together as one pane. With the splitter as their own parent,
    // each of the three would be a pane with a handle.
    auto* eventsArea = new QWidget(Splitter1);
    auto* eventsLayout = NewColumn(eventsArea, 0);
    Label2 = NewLabel(eventsArea, "Label2", "Session Events:");
    Label2->setFixedHeight(17);
    eventsLayout->addWidget(Label2);
    EventStrip = new TSessionStrip(eventsArea);
    EventStrip->setObjectName(QStringLiteral("EventStrip"));
    eventsLayout->addWidget(EventStrip);
    StringGrid1 = new QTableView(eventsArea);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    RowNumbers = new TRowNumberHeader(kRowNumberWidth, StringGrid1);
    // Replaces the header the view came with, so it has to come before any setting of the rows;
    // those made on the old header would be lost.
    StringGrid1->setVerticalHeader(RowNumbers);
    // A view does not own its delegate; the grid is given as parent so that the delegate is freed
    // with it.
    StringGrid1->setItemDelegate(new TCellToolTipDelegate(StringGrid1));
    eventsLayout->addWidget(StringGrid1, 1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({139, 400});

    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    // The two panes and the 3-pixel handle make up the form's width: 350 + 3 + 1013 = 1366. Later
    // changes in width go to the right area.
    Splitter2->setSizes({350, 1013});

    StatusBar1 = new TLogStatusBar(&form);
    formLayout->addWidget(StatusBar1);

    // The views do not own the models, which have to outlive them. setModel also gives a view a
    // new selection model, so anything connected to selectionModel() has to be connected after
    // this.
    ListBox1->setModel(&sessionList);
    // The header has no columns before the model is set, and resizing a column that does not exist
    // has no effect: this has to precede the loop over kColumnWidths.
    StringGrid1->setModel(&events);

    // The events grid: row numbers in the vertical header, the content
    // headers in the horizontal one; every row 21 high; a rectangle of cells
    // selectable; no editing; columns movable and sizable.
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next widget in the focus order instead of moving from cell to
    // cell; the arrow keys do that.
    StringGrid1->setTabKeyNavigation(false);
    StringGrid1->setShowGrid(true);
    // Rows have a fixed height of one line, so wrapped text would be cut off.
    StringGrid1->setWordWrap(false);
    StringGrid1->setCornerButtonEnabled(false);
    // Scrolling by whole columns would jump 480 pixels at the widest one.
    StringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* rows = RowNumbers;
    // Rows can be neither dragged nor fitted to their contents: each has the default height set
    // below.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Without this the smallest row height follows the style and font and could be more than
    // kRowHeight.
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setFixedWidth(kRowNumberWidth);
    rows->setSectionsClickable(false);
    rows->setHighlightSections(false);
    rows->setDefaultAlignment(Qt::AlignCenter);
    QHeaderView* columns = StringGrid1->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // Dragging a column changes only its place on screen. Its logical index stays, and the model
    // and resizeSection go by that one.
    columns->setSectionsMovable(true);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    // The columns add up to 1030 pixels, more than the 1013 of the right area at the starting
    // size, so the grid scrolls sideways. The last column keeps its 110 even where there is room
    // to spare.
    columns->setStretchLastSection(false);
    columns->setFixedHeight(kRowHeight);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header row comes from the model (GridHeaders); the widths are set
    // here, once.
    for (int column = 0; column < TEventTableModel::kColumnCount; ++column)
        columns->resizeSection(column, kColumnWidths[static_cast<std::size_t>(column)]);

    // Popup menus.
    PopupMenu1 = new QMenu(&form);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Copyselectedcells1 = PopupMenu1->addAction(QStringLiteral("Copy Selected Cells"));
    Copyselectedcells1->setObjectName(QStringLiteral("Copyselectedcells1"));
    // Neither popup menu is attached to a view here; they only belong to the form.
    PopupMenu2 = new QMenu(&form);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    MenuItem1 = PopupMenu2->addAction(QStringLiteral("Copy Selected Session Id"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));

    // Keyboard focus order.
    QWidget::setTabOrder(Button1, ButtonedEdit1);
    // Each call puts its second widget right after its first, so the pairs have to run as a chain
    // from front to back. The chain goes from Load through the path box, the application summary,
    // the list, the lookup box and the grid to the session summary.
    QWidget::setTabOrder(ButtonedEdit1, Memo2);
    QWidget::setTabOrder(Memo2, ListBox1);
    QWidget::setTabOrder(ListBox1, ButtonedEdit2);
    QWidget::setTabOrder(ButtonedEdit2, StringGrid1);
    QWidget::setTabOrder(StringGrid1, Memo1);

    // Has to exist before its shortcuts below are made and before its filter box gets the key
    // filter.
    ExploreWindow = new TExploreWindow(&form);

    ExploreShortcut = NewShortcut(form, kExploreKey, "ExploreShortcut");
    OpenShortcut = NewShortcut(form, kOpenKey, "OpenShortcut");
    LookupShortcut = NewShortcut(form, kLookupKey, "LookupShortcut");
    FindNextShortcut = NewShortcut(form, kFindNextKey, "FindNextShortcut");
    ReloadShortcut = NewShortcut(form, kReloadKey, "ReloadShortcut");
    FollowShortcut = NewShortcut(form, kFollowKey, "FollowShortcut");
    QuitShortcut = NewShortcut(form, kQuitKey, "QuitShortcut");
    KeysShortcut = NewShortcut(form, kKeysKey, "KeysShortcut");
    // The Explore window is a window of its own, which the form's shortcuts do not reach, so it
    // needs a second set. Ctrl+E can thus mean one thing here and another there without being
    // ambiguous.
    ExploreOpenShortcut = NewShortcut(*ExploreWindow, kOpenKey, "ExploreOpenShortcut");
    ExploreReloadShortcut = NewShortcut(*ExploreWindow, kReloadKey, "ExploreReloadShortcut");
    ExploreFollowShortcut = NewShortcut(*ExploreWindow, kFollowKey, "ExploreFollowShortcut");
    ExploreBackShortcut = NewShortcut(*ExploreWindow, kExploreKey, "ExploreBackShortcut");
    ExploreQuitShortcut = NewShortcut(*ExploreWindow, kQuitKey, "ExploreQuitShortcut");
    ExploreKeysShortcut = NewShortcut(*ExploreWindow, kKeysKey, "ExploreKeysShortcut");

    // The edit boxes of both windows leave these keys to the windows.
    WindowKeys = new TWindowKeysFilter(
        {kExploreKey, kOpenKey, kLookupKey, kFindNextKey, kReloadKey, kFollowKey, kQuitKey, kKeysKey}, &form);
    // The filter box is listed along with the line edit inside it, since either may receive the
    // key events. lineEdit() must not be null here, so the box has to be editable once the Explore
    // window is constructed.
    for (QWidget* edit : std::initializer_list<QWidget*>{ButtonedEdit1, ButtonedEdit2, ExploreWindow->FilterBox,
                                                          ExploreWindow->FilterBox->lineEdit()})
        edit->installEventFilter(WindowKeys);
}
