#include "viewer/Unit37.h"

#include "platform/Exceptions.h"
#include "session_log/Loader.h"
#include "session_log/SessionView.h"
#include "viewer/ViewerApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <locale>
#include <vector>

namespace {

constexpr const char* kCaption = "Kestrix Session Log Viewer";
constexpr int kRowHeight = 21;
constexpr int kRowNumberWidth = 30;
// How often a followed file is looked at when no change notice came, and
// how long change notices are gathered before the file is looked at (a
// writer that appends record by record sends one notice per write).
constexpr int kFollowPollMs = 500;
constexpr int kFollowGatherMs = 40;
// Widths of the content columns Date/Time, Event, Path Info, Cookie Fields
// and Content Fields.
constexpr std::array<int, TEventTableModel::kColumnCount> kColumnWidths = {130, 70, 120, 120, 480};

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
    label->setTextFormat(Qt::PlainText);
    return label;
}

QSplitter* NewSplitter(Qt::Orientation orientation, QWidget* parent, const char* name) {
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QString::fromLatin1(name));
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
    memo->setFocusPolicy(Qt::StrongFocus);
    memo->setContextMenuPolicy(Qt::DefaultContextMenu);
    return memo;
}

QString JoinLines(const std::vector<std::u16string>& lines) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::u16string& line : lines)
        texts.append(QString::fromStdU16String(line));
    return texts.join(QLatin1Char('\n'));
}

void SetLines(QPlainTextEdit& memo, const std::vector<std::u16string>& lines) {
    memo.setPlainText(JoinLines(lines));
}

// Rewrites the text of memo where it changed, keeping its scroll position.
void UpdateText(QPlainTextEdit& memo, const QString& text) {
    if (memo.toPlainText() == text)
        return;
    QScrollBar* bar = memo.verticalScrollBar();
    const int position = bar->value();
    memo.setPlainText(text);
    bar->setValue(position);
}

// The one local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    return urls.first().toLocalFile();
}

// Puts the normal cursor back however the load command ends: the platform
// default, not whatever cursor was set before the command started.
class TNormalCursorOnExit {
public:
    TNormalCursorOnExit() = default;
    TNormalCursorOnExit(const TNormalCursorOnExit&) = delete;
    TNormalCursorOnExit& operator=(const TNormalCursorOnExit&) = delete;
    ~TNormalCursorOnExit() {
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The standard file dialog

bool TStandardFileDialog::Execute(QWidget* parent, QString& fileName) {
    QFileDialog dialog(parent);
    dialog.setNameFilter(Filter());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog asks nothing of the chosen name, not even that it exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return false;
    fileName = files.first();
    return true;
}

// ---------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(ApplicationIcon());
    // Tahoma, or a face of similar width where it is not installed, so that
    // the texts fit the designed sizes.
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                            QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
    windowFont.setPixelSize(11);
    setFont(windowFont);
    resize(1366, 713);

    FileOpenDialog1 = std::make_unique<TStandardFileDialog>();
    CreateComponents();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::CreateComponents() {
    ImageList1 = MakeImageList();

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    // The top bar: path box and "Load".
    Panel1 = NewPanel(this, "Panel1", true);
    Panel1->setFixedHeight(49);
    Label4 = NewLabel(Panel1, "Label4", "KX Session Log File:");
    Label4->move(16, 18);
    Label4->adjustSize();
    ButtonedEdit1 = new TButtonedEdit(Panel1);
    ButtonedEdit1->setObjectName(QStringLiteral("ButtonedEdit1"));
    ButtonedEdit1->setGeometry(138, 15, 519, 21);
    ButtonedEdit1->SetRightButtonImage(ImageList1[0]);
    Button1 = new QPushButton(QStringLiteral("Load"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(672, 13, 75, 25);
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    // Ctrl+E reaches it from the keyboard: the designed tab order stays.
    ExploreButton = new QPushButton(QStringLiteral("Explore..."), Panel1);
    ExploreButton->setObjectName(QStringLiteral("ExploreButton"));
    ExploreButton->setGeometry(755, 13, 75, 25);
    ExploreButton->setAutoDefault(false);
    ExploreButton->setFocusPolicy(Qt::NoFocus);
    formLayout->addWidget(Panel1);

    Splitter2 = NewSplitter(Qt::Horizontal, this, "Splitter2");
    formLayout->addWidget(Splitter2, 1);

    // The left column: application summary over the lookup bar and the list.
    Panel2 = NewPanel(Splitter2, "Panel2", true);
    auto* leftLayout = new QVBoxLayout(Panel2);
    leftLayout->setContentsMargins(6, 6, 6, 6);
    leftLayout->setSpacing(0);
    Label3 = NewLabel(Panel2, "Label3", "Application Summary:");
    Label3->setFixedHeight(17);
    leftLayout->addWidget(Label3);
    Splitter3 = NewSplitter(Qt::Vertical, Panel2, "Splitter3");
    leftLayout->addWidget(Splitter3, 1);
    Memo2 = NewMemo(Splitter3, "Memo2");
    Panel4 = NewPanel(Splitter3, "Panel4", false);
    auto* listLayout = new QVBoxLayout(Panel4);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    Panel5 = NewPanel(Panel4, "Panel5", true);
    Panel5->setFixedHeight(33);
    listLayout->addWidget(Panel5);
    Label6 = NewLabel(Panel5, "Label6", "Lookup Session Id");
    // 86 wide as designed, or as wide as its text where the face in use is
    // wider than Tahoma.
    Label6->setGeometry(0, 9, std::max(86, Label6->sizeHint().width()), 13);
    ButtonedEdit2 = new TButtonedEdit(Panel5);
    ButtonedEdit2->setObjectName(QStringLiteral("ButtonedEdit2"));
    ButtonedEdit2->setGeometry(92, 6, 229, 21);
    ButtonedEdit2->SetRightButtonImage(ImageList1[1]);
    Label5 = NewLabel(Panel4, "Label5", "Session List (in order of creation):");
    Label5->setFixedHeight(19);
    listLayout->addWidget(Label5);
    ListBox1 = new TSessionListBox(Panel4);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setTextElideMode(Qt::ElideNone);
    listLayout->addWidget(ListBox1, 1);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({139, 400});

    // The right area: session summary over the events grid.
    Panel3 = NewPanel(Splitter2, "Panel3", true);
    auto* rightLayout = new QVBoxLayout(Panel3);
    rightLayout->setContentsMargins(6, 6, 6, 6);
    rightLayout->setSpacing(0);
    Label1 = NewLabel(Panel3, "Label1", "Session Summary:");
    Label1->setFixedHeight(17);
    rightLayout->addWidget(Label1);
    Splitter1 = NewSplitter(Qt::Vertical, Panel3, "Splitter1");
    rightLayout->addWidget(Splitter1, 1);
    Memo1 = NewMemo(Splitter1, "Memo1");
    auto* eventsArea = new QWidget(Splitter1);
    auto* eventsLayout = new QVBoxLayout(eventsArea);
    eventsLayout->setContentsMargins(0, 0, 0, 0);
    eventsLayout->setSpacing(0);
    Label2 = NewLabel(eventsArea, "Label2", "Session Events:");
    Label2->setFixedHeight(17);
    eventsLayout->addWidget(Label2);
    StringGrid1 = new QTableView(eventsArea);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    RowNumbers = new TRowNumberHeader(kRowNumberWidth, StringGrid1);
    StringGrid1->setVerticalHeader(RowNumbers);
    StringGrid1->setItemDelegate(new TCellToolTipDelegate(StringGrid1));
    eventsLayout->addWidget(StringGrid1, 1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({139, 400});

    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({350, 1013});

    CreateStatusBar();
    formLayout->addWidget(StatusBar1);

    // Models.
    FSessionList = new TSessionListModel(this);
    ListBox1->setModel(FSessionList);
    FEvents = new TEventTableModel(this);
    StringGrid1->setModel(FEvents);

    // The events grid: row numbers in the vertical header, the content
    // headers in the horizontal one; every row 21 high; a rectangle of cells
    // selectable; no editing; columns movable and sizable.
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setTabKeyNavigation(false);
    StringGrid1->setShowGrid(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setCornerButtonEnabled(false);
    StringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* rows = RowNumbers;
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setFixedWidth(kRowNumberWidth);
    rows->setSectionsClickable(false);
    rows->setHighlightSections(false);
    rows->setDefaultAlignment(Qt::AlignCenter);
    QHeaderView* columns = StringGrid1->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setSectionsMovable(true);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setFixedHeight(kRowHeight);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Popup menus.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Copyselectedcells1 = PopupMenu1->addAction(QStringLiteral("Copy Selected Cells"));
    Copyselectedcells1->setObjectName(QStringLiteral("Copyselectedcells1"));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    MenuItem1 = PopupMenu2->addAction(QStringLiteral("Copy Selected Session Id"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));

    // A right click opens the menu and leaves the selection alone; the copy
    // key does nothing.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ListBox1),
                                    static_cast<QAbstractItemView*>(StringGrid1)}) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

    // Keyboard focus order.
    setTabOrder(Button1, ButtonedEdit1);
    setTabOrder(ButtonedEdit1, Memo2);
    setTabOrder(Memo2, ListBox1);
    setTabOrder(ListBox1, ButtonedEdit2);
    setTabOrder(ButtonedEdit2, StringGrid1);
    setTabOrder(StringGrid1, Memo1);

    // Events. Every handler runs guarded: an error goes to the application's
    // error handler and never into Qt's event loop.
    connect(Button1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(ButtonedEdit1, &TButtonedEdit::RightButtonClick, this,
            [this] { RunGuarded([this] { ButtonedEdit1RightButtonClick(); }); });
    connect(ButtonedEdit2, &TButtonedEdit::RightButtonClick, this,
            [this] { RunGuarded([this] { ButtonedEdit2RightButtonClick(); }); });
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FSelectingEntry)
            RunGuarded([this] { ListBox1Click(); });
    });
    connect(Copyselectedcells1, &QAction::triggered, this,
            [this] { RunGuarded([this] { Copyselectedcells1Click(); }); });
    connect(MenuItem1, &QAction::triggered, this, [this] { RunGuarded([this] { MenuItem1Click(); }); });

    // The Explore window. A session it asks for is selected in the list
    // and shown, as a lookup does.
    ExploreWindow = new TExploreWindow(this);
    ExploreShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    ExploreShortcut->setObjectName(QStringLiteral("ExploreShortcut"));
    connect(ExploreButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { ExploreButtonClick(); }); });
    connect(ExploreShortcut, &QShortcut::activated, this, [this] { RunGuarded([this] { ExploreButtonClick(); }); });
    connect(ExploreWindow, &TExploreWindow::SessionActivated, this, [this](int entry) {
        RunGuarded([this, entry] {
            if (entry < 0 || entry >= FSessionList->rowCount())
                return;
            SelectEntry(entry);
            ListBox1Click();
        });
    });

    // Keys. While a load runs the busy filter keeps them from firing.
    const auto shortcut = [this](const QKeySequence& keys, const char* name, auto handler) {
        auto* key = new QShortcut(keys, this);
        key->setObjectName(QString::fromLatin1(name));
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [handler] { RunGuarded(handler); });
        return key;
    };
    OpenShortcut = shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), "OpenShortcut",
                            [this] { ButtonedEdit1RightButtonClick(); });
    LookupShortcut = shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), "LookupShortcut", [this] {
        ButtonedEdit2->setFocus(Qt::ShortcutFocusReason);
        ButtonedEdit2->selectAll();
    });
    ReloadShortcut = shortcut(QKeySequence(Qt::Key_F5), "ReloadShortcut", [this] { ReloadShownFile(); });
    FollowShortcut = shortcut(QKeySequence(Qt::CTRL | Qt::Key_T), "FollowShortcut", [this] {
        if (StatusBar1->FollowBox->isEnabled())
            StatusBar1->FollowBox->toggle();
    });

    // A file dropped anywhere on the window loads, also on the edit boxes,
    // which would otherwise take its name as text.
    setAcceptDrops(true);
    for (QWidget* edit : {static_cast<QWidget*>(ButtonedEdit1), static_cast<QWidget*>(ButtonedEdit2)})
        edit->installEventFilter(this);
}

void TMainForm::CreateStatusBar() {
    StatusBar1 = new TLogStatusBar(this);
    connect(StatusBar1->CancelButton, &QPushButton::clicked, this, [this] { CancelLoad(); });
    connect(StatusBar1->FollowBox, &QCheckBox::toggled, this,
            [this](bool on) { RunGuarded([this, on] { SetFollowing(on); }); });

    FBusyInput = new TBusyInputFilter(this, [this] { CancelLoad(); }, this);
    FBusyInput->LetThrough(StatusBar1->CancelButton);

    FWatcher = new QFileSystemWatcher(this);
    FFollowSoon = new QTimer(this);
    FFollowSoon->setSingleShot(true);
    FFollowSoon->setInterval(kFollowGatherMs);
    connect(FWatcher, &QFileSystemWatcher::fileChanged, this, [this] {
        if (!FFollowSoon->isActive())
            FFollowSoon->start();
    });
    connect(FFollowSoon, &QTimer::timeout, this, [this] { RunGuarded([this] { FollowStep(); }); });
    FFollowTimer = new QTimer(this);
    FFollowTimer->setInterval(kFollowPollMs);
    connect(FFollowTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { FollowStep(); }); });
}

void TMainForm::FormCreate() {
    FSessions = std::make_unique<TSessions>();
    // The header row comes from the model (GridHeaders); the widths are set
    // here, once.
    QHeaderView* columns = StringGrid1->horizontalHeader();
    for (int column = 0; column < TEventTableModel::kColumnCount; ++column)
        columns->resizeSection(column, kColumnWidths[static_cast<std::size_t>(column)]);
    SelectFirstCell(-1);
}

void TMainForm::FormDestroy() {
    // A load still running is cancelled and waited for.
    if (FLoad != nullptr) {
        delete FLoad;
        FLoad = nullptr;
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }
    QCoreApplication::instance()->removeEventFilter(FBusyInput);
    StopWatching();
    // The views read the registry: let go of it before it is freed.
    if (FEvents != nullptr)
        FEvents->SetEvents(nullptr);
    if (FSessionList != nullptr)
        FSessionList->SetSessions(nullptr);
    ExploreWindow->SetSessions(nullptr);
    FSessions.reset();
}

void TMainForm::SetFileDialog(std::unique_ptr<IFileDialogSeam> dialog) {
    FileOpenDialog1 = dialog ? std::move(dialog) : std::make_unique<TStandardFileDialog>();
}

// --- Load command -----------------------------------------------------------

void TMainForm::Button1Click() {
    if (IsLoading())
        return;
    // Take the text of the path box unchanged (no trimming, no check).
    LoadLogFile(ButtonedEdit1->text().toStdU16String());
}

void TMainForm::OpenFile(const QString& path) {
    if (IsLoading())
        return;
    ButtonedEdit1->setText(path);
    Button1Click();
}

void TMainForm::ReloadShownFile() {
    if (!FShownFile.Path.isEmpty())
        OpenFile(FShownFile.Path);
}

void TMainForm::LoadLogFile(const std::u16string& path) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FLoad = new TLogLoadJob(path, FLoadFunction, this);
    connect(FLoad, &TLogLoadJob::Progress, this, &TMainForm::LoadProgressed);
    connect(FLoad, &TLogLoadJob::Finished, this, [this] { RunGuarded([this] { LoadFinished(); }); });
    SetLoadingState(true);
    StatusBar1->ShowLoading(QFileInfo(QString::fromStdU16String(path)).fileName());
    FLoad->Start();
}

void TMainForm::CancelLoad() {
    if (FLoad != nullptr)
        FLoad->Cancel();
}

void TMainForm::SetLoadingState(bool loading) {
    // The window paints on; input other than Cancel and Esc waits.
    if (loading) {
        QCoreApplication::instance()->installEventFilter(FBusyInput);
        // Following waits for the load's end; it goes on with the file then
        // on screen.
        StopWatching();
    } else {
        QCoreApplication::instance()->removeEventFilter(FBusyInput);
    }
}

void TMainForm::LoadProgressed(const TLoadProgress& progress, double seconds) {
    if (FLoad != nullptr)
        StatusBar1->ShowProgress(progress, seconds);
}

void TMainForm::LoadFinished() {
    TLogLoadJob* job = FLoad;
    FLoad = nullptr;
    TLoadOutcome outcome = job->TakeOutcome();
    job->deleteLater();

    SetLoadingState(false);
    StatusBar1->EndLoading();
    // The normal cursor again (the platform default, not whatever cursor was
    // set before the load), before any error box.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();

    if (!outcome.Error) {
        RunGuarded([&] { ShowLoadedFile(outcome); });
    } else {
        // Nothing changes: what the failed load read is let go.
        DiscardInBackground(std::move(outcome.Sessions));
        if (outcome.Cancelled)
            StatusBar1->ShowMessageText(QStringLiteral("The load was cancelled."));
        else
            HandleApplicationException(outcome.Error);
    }
    // Following goes on with the file on screen, the new one or the old.
    if (IsFollowing())
        StartWatching();
    emit LoadEnded();
}

void TMainForm::ShowLoadedFile(TLoadOutcome& outcome) {
    const std::vector<std::u16string> summary =
        ApplicationSummaryLines(*outcome.Sessions, outcome.Result.Version, std::locale());

    // The file has been read: the new registry replaces the old one. The
    // views let go of the old registry before it is freed.
    StopWatching();
    FEvents->SetEvents(nullptr);
    FSessionList->SetSessions(nullptr);
    std::unique_ptr<TSessions> previous = std::move(FSessions);
    FSessions = std::move(outcome.Sessions);
    ExploreWindow->SetSessions(FSessions.get());
    DiscardInBackground(std::move(previous));
    SetLines(*Memo2, summary);

    FillSessionList();
    if (FSessionList->rowCount() > 0) {
        SelectEntry(0);
        ListBox1->setFocus(Qt::OtherFocusReason);
    }
    ListBox1Click();

    const QString path = QString::fromStdU16String(outcome.Path);
    setWindowTitle(QString::fromLatin1(kCaption) + QStringLiteral(" - ") + QFileInfo(path).fileName());
    FShownFile = TShownFile{};
    FShownFile.Path = path;
    FShownFile.LoadSeconds = outcome.Seconds;
    FShownFile.DroppedBytes = outcome.Result.DroppedBytes;
    UpdateShownFileFigures();
    StatusBar1->ShowMessageText(QString());
    StatusBar1->FollowBox->setEnabled(true);
}

void TMainForm::UpdateShownFileFigures() {
    FShownFile.Size = FSessions->FileSize();
    FShownFile.Records = FSessions->RecordsFiled();
    FShownFile.Sessions = FSessions->Count();
    StatusBar1->ShowFile(FShownFile);
}

void TMainForm::ButtonedEdit1RightButtonClick() {
    QString fileName;
    if (FileOpenDialog1->Execute(this, fileName))
        ButtonedEdit1->setText(fileName);
}

void TMainForm::FillSessionList() {
    FSessionList->SetSessions(FSessions.get());
}

int TMainForm::SelectedEntry() const {
    const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TMainForm::SelectEntry(int row) {
    const QModelIndex index = FSessionList->index(row, 0);
    FSelectingEntry = true;
    ListBox1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    FSelectingEntry = false;
    ListBox1->scrollTo(index);
}

// --- Detail view ------------------------------------------------------------

void TMainForm::ListBox1Click() {
    const int entry = SelectedEntry();
    const std::u16string id =
        entry >= 0 ? FSessionList->EntryText(entry).toStdU16String() : std::u16string();
    const int currentColumn = StringGrid1->currentIndex().isValid() ? StringGrid1->currentIndex().column() : -1;

    Memo1->clear();
    const TSession* session = id.empty() ? nullptr : FSessions->FindSession(id);
    if (session != nullptr) {
        ShowSessionSummary(*session, false);
        FEvents->SetEvents(&session->Events(), std::locale());
    } else {
        FEvents->SetEvents(nullptr);
    }
    FitRowNumbers();
    SelectFirstCell(currentColumn);

    const QHeaderView* columns = StringGrid1->horizontalHeader();
    FitGridColumn(*StringGrid1, columns->logicalIndex(columns->count() - 1));
}

void TMainForm::ShowSessionSummary(const TSession& session, bool keepScroll) {
    QString text;
    try {
        text = JoinLines(SessionSummary(*FSessions, session, std::locale()).Lines);
    } catch (const Exception& e) {
        // The file changed on disk since the load: say so in its place.
        text = QString::fromStdU16String(e.Message());
    }
    if (keepScroll)
        UpdateText(*Memo1, text);
    else
        Memo1->setPlainText(text);
}

void TMainForm::FitRowNumbers() {
    const int width = RowNumbers->RequiredWidth();
    if (width == RowNumbers->width())
        return;
    RowNumbers->setFixedWidth(width);
    // The grid places its viewport beside the new width now, so that the
    // fit of the last column sees it.
    StringGrid1->doItemsLayout();
}

void TMainForm::SelectFirstCell(int previousColumn) {
    const QHeaderView* columns = StringGrid1->horizontalHeader();
    const int column = previousColumn >= 0 ? previousColumn : columns->logicalIndex(0);
    const QModelIndex first = FEvents->index(0, column);
    StringGrid1->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

void TMainForm::FitGridColumn(QTableView& Grid, int Column) {
    QHeaderView* columns = Grid.horizontalHeader();
    if (Column < 0 || Column >= columns->count())
        return;
    // The width left inside the frame and beside the row numbers, less a
    // vertical scroll bar if the rows need one. Computed here rather than
    // read from the viewport, whose size catches up with a new row count
    // only at the next layout pass.
    const QSize available = Grid.maximumViewportSize();
    int inner = available.width();
    const Qt::ScrollBarPolicy policy = Grid.verticalScrollBarPolicy();
    if (policy == Qt::ScrollBarAsNeeded && Grid.verticalHeader()->length() > available.height())
        inner -= Grid.verticalScrollBar()->sizeHint().width();

    int others = 0;
    const int lastVisual = columns->count() - 1;
    for (int visual = 0; visual < lastVisual; ++visual) {
        const int logical = columns->logicalIndex(visual);
        if (!columns->isSectionHidden(logical))
            others += columns->sectionSize(logical);
    }
    columns->resizeSection(Column, std::max(inner - others, columns->minimumSectionSize()));
}

// --- Lookup and clipboard -----------------------------------------------------

void TMainForm::ButtonedEdit2RightButtonClick() {
    const QString wanted = ButtonedEdit2->text();
    if (wanted.isEmpty())
        return;
    const int count = FSessionList->rowCount();
    for (int row = 0; row < count; ++row) {
        if (FSessionList->EntryText(row).contains(wanted, Qt::CaseSensitive)) {
            SelectEntry(row);
            ListBox1Click();
            return;
        }
    }
}

void TMainForm::Copyselectedcells1Click() {
    // The selected rectangle in screen positions: rows top to bottom and the
    // columns in the order shown.
    const QHeaderView* columns = StringGrid1->horizontalHeader();
    int top = INT_MAX;
    int bottom = -1;
    int left = INT_MAX;
    int right = -1;
    QItemSelection selection = StringGrid1->selectionModel()->selection();
    if (selection.isEmpty() && StringGrid1->currentIndex().isValid())
        selection.select(StringGrid1->currentIndex(), StringGrid1->currentIndex());
    for (const QItemSelectionRange& range : selection) {
        top = std::min(top, range.top());
        bottom = std::max(bottom, range.bottom());
        for (int logical = range.left(); logical <= range.right(); ++logical) {
            const int visual = columns->visualIndex(logical);
            left = std::min(left, visual);
            right = std::max(right, visual);
        }
    }

    QString text;
    for (int row = top; row <= bottom; ++row) {
        for (int visual = left; visual <= right; ++visual) {
            text += FEvents->CellText(row, columns->logicalIndex(visual));
            text += visual < right ? QStringLiteral("\t") : QStringLiteral("\r\n");
        }
    }
    text.chop(2);
    QGuiApplication::clipboard()->setText(text);
}

void TMainForm::MenuItem1Click() {
    const int entry = SelectedEntry();
    if (entry < 0)
        return;
    QGuiApplication::clipboard()->setText(FSessionList->EntryText(entry));
}

// --- Explore --------------------------------------------------------------------

void TMainForm::ExploreButtonClick() {
    ExploreWindow->show();
    ExploreWindow->raise();
    ExploreWindow->activateWindow();
}

// --- Following a growing file -------------------------------------------------

bool TMainForm::IsFollowing() const {
    return StatusBar1->FollowBox->isChecked();
}

void TMainForm::SetFollowing(bool on) {
    if (FShownFile.Path.isEmpty())
        on = false;
    QCheckBox* box = StatusBar1->FollowBox;
    if (box->isChecked() != on) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    if (!on) {
        StopWatching();
        return;
    }
    StatusBar1->ShowMessageText(QString());
    if (!IsLoading()) {
        StartWatching();
        // What was appended since the load shows at once.
        FollowStep();
    }
}

void TMainForm::StartWatching() {
    if (FShownFile.Path.isEmpty())
        return;
    if (!FWatcher->files().contains(FShownFile.Path))
        FWatcher->addPath(FShownFile.Path);
    FFollowTimer->start();
}

void TMainForm::StopWatching() {
    if (FFollowTimer != nullptr) {
        FFollowTimer->stop();
        FFollowSoon->stop();
    }
    if (FWatcher != nullptr && !FWatcher->files().isEmpty())
        FWatcher->removePaths(FWatcher->files());
}

void TMainForm::StopFollowing(const QString& message) {
    SetFollowing(false);
    StatusBar1->ShowMessageText(message);
}

void TMainForm::FollowStep() {
    if (!IsFollowing() || IsLoading())
        return;
    // The Explore window's filter reads the registry: the next poll follows.
    if (ExploreWindow->ReadingSessions())
        return;
    // A change notice may have ended the watch (the file was replaced):
    // the poll goes on, and the follow below says what happened.
    TFollowResult result;
    QString failure;
    const std::int64_t filedBefore = FSessions->RecordsFiled();
    ExploreWindow->SessionsAboutToChange();
    try {
        result = FollowLogFile(*FSessions);
    } catch (const Exception& e) {
        failure = QString::fromStdU16String(ErrorBoxText(e.Message()));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    ExploreWindow->SessionsChanged();
    // Records filed before a failure show too.
    if (FSessions->RecordsFiled() != filedBefore)
        ShowAppendedRecords();

    if (!failure.isEmpty())
        StopFollowing(QStringLiteral("Following stopped: ") + failure);
    else if (result.Status == TFollowStatus::Shrunk)
        StopFollowing(QStringLiteral("Following stopped: the file is now shorter than what was read."));
    else if (result.Status == TFollowStatus::Replaced)
        StopFollowing(QStringLiteral("Following stopped: the file was replaced by another (log rotation)."));
    emit FileFollowed();
}

void TMainForm::ShowAppendedRecords() {
    const std::locale loc;
    FSessionList->SessionsAppended();
    UpdateText(*Memo2, JoinLines(ApplicationSummaryLines(*FSessions, FSessions->Version(), loc)));

    // The session on screen: its summary (the file's last write moved on)
    // and its new events, with selection, current cell and scroll position
    // kept.
    const int entry = SelectedEntry();
    const TSession* session =
        entry >= 0 ? FSessions->FindSession(FSessionList->EntryText(entry).toStdU16String()) : nullptr;
    if (session != nullptr && FEvents->Events() == &session->Events()) {
        ShowSessionSummary(*session, true);
        const auto needsScrollBar = [this] {
            return RowNumbers->length() > StringGrid1->maximumViewportSize().height();
        };
        const int numbersBefore = RowNumbers->width();
        const bool barBefore = needsScrollBar();
        FEvents->EventsAppended();
        FitRowNumbers();
        // The last column is fitted again only when the room for it changed.
        if (RowNumbers->width() != numbersBefore || needsScrollBar() != barBefore) {
            const QHeaderView* columns = StringGrid1->horizontalHeader();
            FitGridColumn(*StringGrid1, columns->logicalIndex(columns->count() - 1));
        }
    }
    UpdateShownFileFigures();
}

// --- Drops -------------------------------------------------------------------

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!IsLoading() && !DraggedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
    if (!IsLoading() && !DraggedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString file = DraggedFile(event->mimeData());
    if (IsLoading() || file.isEmpty())
        return;
    event->acceptProposedAction();
    RunGuarded([&] { OpenFile(file); });
}

// --- Right clicks -------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ButtonedEdit1 || watched == ButtonedEdit2) {
        // A dragged file is the window's, not text for the box.
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DraggedFile(drop->mimeData()).isEmpty())
                break;
            if (event->type() == QEvent::Drop)
                dropEvent(drop);
            else
                dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        }
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

    QMenu* menu = nullptr;
    if (watched == ListBox1 || watched == ListBox1->viewport())
        menu = PopupMenu2;
    else if (watched == StringGrid1 || watched == StringGrid1->viewport())
        menu = PopupMenu1;
    if (menu == nullptr)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The right button only opens the menu: the views would otherwise
        // move their selection to the item under the mouse.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            return true;
        break;
    case QEvent::ContextMenu:
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        // No key copies: the item views would copy their current item on
        // the platform's copy key, a shortcut this window does not have.
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
