#include "viewer/MainForm.h"

#include "platform/Exceptions.h"
#include "session_log/Loader.h"
#include "session_log/SessionLookup.h"
#include "session_log/SessionView.h"
#include "viewer/ViewerApplication.h"
#include "viewer/ViewerSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QSettings>
#include <QStringListModel>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <locale>
#include <vector>

namespace {

constexpr const char* kCaption = "Kestrix Session Log Viewer";
// The height a window manager's frame takes, where the frame is not known
// yet.
constexpr int kFrameAllowance = 40;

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
// The local files a drag carries; none when it carries anything else.
QStringList DraggedFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls())
        return {};
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files.append(url.toLocalFile());
    }
    return files;
}

} // namespace

// ---------------------------------------------------------------------------
// The standard file dialog

bool TStandardFileDialog::Execute(QWidget* parent, QString& fileName) {
    QFileDialog dialog(parent);
    // In the folder of the file loaded last.
    if (!fileName.isEmpty())
        dialog.setDirectory(QFileInfo(fileName).absolutePath());
    dialog.setNameFilters(Filters());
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

bool TStandardFileDialog::ExecuteMany(QWidget* parent, QStringList& fileNames) {
    QFileDialog dialog(parent);
    if (!fileNames.isEmpty() && !fileNames.first().isEmpty())
        dialog.setDirectory(QFileInfo(fileNames.first()).absolutePath());
    dialog.setNameFilters(Filters());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileNames = dialog.selectedFiles();
    return true;
}

// ---------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(ApplicationIcon());
    FileOpenDialog1 = std::make_unique<TStandardFileDialog>();
    FLog = new TShownLog(this);
    FSessionList = new TSessionListModel(this);
    FEvents = new TEventTableModel(this);
    FStripJob = new TWorkerJob(this);
    FUi.Setup(*this, *FSessionList, *FEvents);
    ConnectComponents();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::ConnectComponents() {
    // A right click selects what is under the mouse and opens the menu; the
    // copy key runs the menu's command; a resize of the grid fits its last
    // column again.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FUi.ListBox1),
                                    static_cast<QAbstractItemView*>(FUi.StringGrid1)}) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

    // Events. Every handler runs guarded: an error goes to the application's
    // error handler and never into Qt's event loop.
    connect(FUi.Button1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(FUi.ButtonedEdit1, &TButtonedEdit::RightButtonClick, this,
            [this] { RunGuarded([this] { ButtonedEdit1RightButtonClick(); }); });
    connect(FUi.ButtonedEdit2, &TButtonedEdit::RightButtonClick, this,
            [this] { RunGuarded([this] { ButtonedEdit2RightButtonClick(); }); });
    // Enter in the path box loads; in the lookup box it looks up.
    connect(FUi.ButtonedEdit1, &QLineEdit::returnPressed, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(FUi.ButtonedEdit2, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([this] { ButtonedEdit2Enter(); }); });
    connect(FUi.ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FSelectingEntry)
            RunGuarded([this] { ListBox1Click(); });
    });
    connect(FUi.Copyselectedcells1, &QAction::triggered, this,
            [this] { RunGuarded([this] { Copyselectedcells1Click(); }); });
    connect(FUi.MenuItem1, &QAction::triggered, this, [this] { RunGuarded([this] { MenuItem1Click(); }); });

    // The Explore window. A session it asks for is selected in the list
    // and shown, as a lookup does, with this window brought to the front.
    connect(FUi.ExploreButton, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ExploreButtonClick(); }); });
    connect(FUi.ExploreShortcut, &QShortcut::activated, this,
            [this] { RunGuarded([this] { ExploreButtonClick(); }); });
    connect(FUi.ExploreWindow, &TExploreWindow::SessionActivated, this, [this](int entry) {
        RunGuarded([this, entry] {
            if (entry < 0 || entry >= FSessionList->rowCount())
                return;
            SelectEntry(entry);
            ListBox1Click();
            ShowMainWindow();
        });
    });

    // A finding double-clicked in the Findings tab: its session shown with
    // the rows its evidence names selected.
    connect(FUi.ExploreWindow->Findings, &TFindingsPane::RowsRequested, this,
            [this](int entry, const QList<int>& rows, bool withNetworkChanges) {
                RunGuarded([this, entry, rows, withNetworkChanges] {
                    if (IsLoading() || entry < 0 || entry >= FSessionList->rowCount())
                        return;
                    SelectEntry(entry);
                    ListBox1Click();
                    SelectRows(rows);
                    // The changes of network are known once the strip's
                    // data is: they are selected with these rows then.
                    if (withNetworkChanges)
                        FRowsAwaitingStrip = rows;
                    ShowMainWindow();
                });
            });

    // The findings' highest severity in the status bar, which opens them.
    connect(FUi.ExploreWindow->Findings, &TFindingsPane::FindingsChanged, FUi.StatusBar1, [this] {
        const std::optional<TSeverity> highest = FUi.ExploreWindow->Findings->Highest();
        FUi.StatusBar1->ShowHighestFinding(highest ? QString::fromUtf8(SeverityText(*highest)) : QString(),
                                           TFindingsPane::SeverityColor(highest.value_or(TSeverity::Info)));
    });
    connect(FUi.StatusBar1->FindingsButton, &QPushButton::clicked, this, [this] {
        PlaceExploreWindow();
        FUi.ExploreWindow->ShowFindings();
    });

    // Keys. While a load runs the busy filter keeps them from firing.
    const auto onKey = [this](QShortcut* key, auto handler) {
        connect(key, &QShortcut::activated, this, [handler] { RunGuarded(handler); });
    };
    const auto open = [this] {
        if (!IsLoading())
            OpenWithDialog();
    };
    const auto reload = [this] {
        if (!IsLoading())
            ReloadShownFile();
    };
    const auto follow = [this] {
        if (FUi.StatusBar1->FollowBox->isEnabled())
            FUi.StatusBar1->FollowBox->toggle();
    };
    onKey(FUi.OpenShortcut, open);
    const auto lookup = [this] {
        FUi.ButtonedEdit2->setFocus(Qt::ShortcutFocusReason);
        FUi.ButtonedEdit2->selectAll();
    };
    onKey(FUi.LookupShortcut, lookup);
    onKey(FUi.FindNextShortcut, [this] { FindNextSession(); });
    onKey(FUi.ReloadShortcut, reload);
    onKey(FUi.FollowShortcut, follow);
    // The Explore window's: the busy filter does not reach that window, so
    // that the keys that would start a load wait for the one running.
    onKey(FUi.ExploreOpenShortcut, open);
    onKey(FUi.ExploreReloadShortcut, reload);
    onKey(FUi.ExploreFollowShortcut, follow);
    onKey(FUi.ExploreBackShortcut, [this] { ShowMainWindow(); });
    const auto quit = [this] { close(); };
    const auto keys = [this] { ShowKeys(); };
    onKey(FUi.QuitShortcut, quit);
    onKey(FUi.ExploreQuitShortcut, quit);
    onKey(FUi.KeysShortcut, keys);
    onKey(FUi.ExploreKeysShortcut, keys);

    // The menu bar runs what the keys run.
    const auto onItem = [this](QAction* item, auto handler) {
        connect(item, &QAction::triggered, this, [handler] { RunGuarded(handler); });
    };
    onItem(FUi.OpenAction, open);
    onItem(FUi.ReloadAction, reload);
    onItem(FUi.SaveReportAction, [this] {
        PlaceExploreWindow();
        FUi.ExploreWindow->ReportButton->click();
    });
    onItem(FUi.QuitAction, quit);
    onItem(FUi.ExploreAction, [this] { ExploreButtonClick(); });
    onItem(FUi.FindingsAction, [this] {
        PlaceExploreWindow();
        FUi.ExploreWindow->ShowFindings();
    });
    onItem(FUi.LookupAction, lookup);
    onItem(FUi.FindNextAction, [this] { FindNextSession(); });
    onItem(FUi.FollowAction, [this] {
        // The box says what happened; the item follows the box.
        if (FUi.StatusBar1->FollowBox->isEnabled())
            FUi.StatusBar1->FollowBox->toggle();
        ShowFollowing();
    });
    onItem(FUi.KeysAction, keys);
    onItem(FUi.AboutAction, [this] {
        QMessageBox::about(this, QStringLiteral("About kxlogviewer"),
                           QStringLiteral("Kestrix Session Log Viewer %1\n\nShows the session log files a Kestrix "
                                          "server writes. Times are the server's local time as written in the log.")
                               .arg(QCoreApplication::applicationVersion()));
    });
    connect(FUi.FileMenu, &QMenu::aboutToShow, this, [this] {
        FUi.OpenAction->setEnabled(!IsLoading());
        FUi.ReloadAction->setEnabled(!IsLoading() && !ShownFile().isEmpty());
        FUi.SaveReportAction->setEnabled(!IsLoading() && !ShownFile().isEmpty());
    });

    // A file dropped anywhere on the window loads, also on the edit boxes,
    // which would otherwise take its name as text.
    setAcceptDrops(true);
    for (QWidget* edit : {static_cast<QWidget*>(FUi.ButtonedEdit1),
                          static_cast<QWidget*>(FUi.ButtonedEdit2)})
        edit->installEventFilter(this);

    // The status bar: Cancel and Follow.
    connect(FUi.StatusBar1->CancelButton, &QPushButton::clicked, this, [this] { CancelLoad(); });
    connect(FUi.StatusBar1->FollowBox, &QCheckBox::toggled, this,
            [this](bool on) { RunGuarded([this, on] { SetFollowing(on); }); });

    FBusyInput = new TBusyInputFilter(this, [this] { CancelLoad(); }, this);
    FBusyInput->LetThrough(FUi.StatusBar1->CancelButton);

    // The log on screen.
    connect(FLog, &TShownLog::LoadStarted, this, &TMainForm::LoadStarted);
    connect(FLog, &TShownLog::Progress, this,
            [this](const TLoadProgress& progress, double seconds) { FUi.StatusBar1->ShowProgress(progress, seconds); });
    connect(FLog, &TShownLog::Replaced, this, [this] { RunGuarded([this] { ShowLoadedFile(); }); });
    connect(FLog, &TShownLog::LoadEnded, this, [this](const TLoadEnd& end) { RunGuarded([&] { LoadFinished(end); }); });
    connect(FLog, &TShownLog::Changed, this, [this] { RunGuarded([this] { ShowAppendedRecords(); }); });
    connect(FLog, &TShownLog::Followed, this, [this] {
        // A record still being written shows in the status bar, or no more.
        if (FShownFile.DroppedBytes != FLog->DroppedBytes() || FShownFile.Paths != FLog->Paths())
            UpdateShownFileFigures();
        emit FileFollowed();
    });
    connect(FLog, &TShownLog::FollowNote, this, [this](const QString& text) { FUi.StatusBar1->ShowMessageText(text); });
    connect(FLog, &TShownLog::FollowStopped, this, [this](const QString& message) {
        ShowFollowing();
        FUi.StatusBar1->ShowMessageText(message);
    });
    // A click on the strip selects the event's row.
    connect(FUi.EventStrip, &TSessionStrip::EventClicked, this, [this](int row) { SelectRows({row}); });
    FUi.ExploreWindow->SetLog(FLog);
}

void TMainForm::FormCreate() {
    SelectFirstCell(-1);

    // What the last run left: the recent files in the path box's drop-down
    // (Down or Alt+Down opens it), the windows' places and splitters,
    // Explore's columns and conditions.
    const std::unique_ptr<QSettings> settings = OpenViewerSettings();
    FRecentFiles = new QStringListModel(RecentFiles(*settings), this);
    auto* completer = new QCompleter(FRecentFiles, this);
    completer->setObjectName(QStringLiteral("RecentFilesCompleter"));
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    FUi.ButtonedEdit1->setCompleter(completer);
    FRestoredGeometry = RestoreWindowState(*settings, QStringLiteral("main"), *this,
                                           {FUi.Splitter1, FUi.Splitter2, FUi.Splitter3});
    FExplorePlaced = FUi.ExploreWindow->RestoreSettings(*settings);
}

void TMainForm::ShowRecentFiles() {
    QCompleter* completer = FUi.ButtonedEdit1->completer();
    if (completer == nullptr || FRecentFiles->rowCount() == 0)
        return;
    completer->setCompletionPrefix(QString());
    completer->complete();
}

void TMainForm::FormDestroy() {
    {
        const std::unique_ptr<QSettings> settings = OpenViewerSettings();
        SaveWindowState(*settings, QStringLiteral("main"), *this, {FUi.Splitter1, FUi.Splitter2, FUi.Splitter3});
        FUi.ExploreWindow->SaveSettings(*settings);
    }
    QCoreApplication::instance()->removeEventFilter(FBusyInput);
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
    // The views and the Explore window read the registry: they let go of it
    // before the log, with its load and its following, goes.
    if (FEvents != nullptr)
        FEvents->SetEvents(nullptr);
    if (FSessionList != nullptr)
        FSessionList->SetSessions(nullptr);
    FUi.ExploreWindow->SetLog(nullptr);
    FStripJob->Cancel();
    delete FLog;
    FLog = nullptr;
}

void TMainForm::SetFileDialog(std::unique_ptr<IFileDialogSeam> dialog) {
    FileOpenDialog1 = dialog ? std::move(dialog) : std::make_unique<TStandardFileDialog>();
}

// --- Load command -----------------------------------------------------------

void TMainForm::Button1Click() {
    if (IsLoading())
        return;
    // Take the text of the path box unchanged (no trimming, no check).
    FLog->Load(FUi.ButtonedEdit1->text());
}

void TMainForm::OpenFile(const QString& path) {
    if (IsLoading())
        return;
    FUi.ButtonedEdit1->setText(path);
    Button1Click();
}

void TMainForm::OpenFiles(const QStringList& paths) {
    if (paths.size() <= 1) {
        if (!paths.isEmpty())
            OpenFile(paths.first());
        return;
    }
    if (IsLoading())
        return;
    FUi.ButtonedEdit1->setText(paths.first());
    FLog->Load(paths);
}

void TMainForm::ReloadShownFile() {
    if (!ShownFile().isEmpty())
        OpenFiles(FLog->Paths());
}

void TMainForm::CancelLoad() {
    FLog->CancelLoad();
}

void TMainForm::LoadStarted(const QString& path) {
    // What is selected now stays selected after the load when the same file
    // is loaded again (F5, a follow that found it rotated or rewritten).
    FKept = TKeptSelection{};
    FKept.Path = FLog->Path();
    if (const TSession* session = SessionOfEntry(SelectedEntry())) {
        FKept.Id = session->Id();
        const QModelIndex current = FUi.StringGrid1->currentIndex();
        FKept.Row = current.isValid() ? current.row() : -1;
        FKept.Column = current.isValid() ? current.column() : -1;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetLoadingState(true);
    FUi.StatusBar1->ShowLoading(QFileInfo(path).fileName());
}

void TMainForm::SetLoadingState(bool loading) {
    // The window paints on; input other than Cancel and Esc waits.
    if (loading)
        QCoreApplication::instance()->installEventFilter(FBusyInput);
    else
        QCoreApplication::instance()->removeEventFilter(FBusyInput);
}

void TMainForm::LoadFinished(const TLoadEnd& end) {
    SetLoadingState(false);
    FUi.StatusBar1->EndLoading();
    // The normal cursor again (the platform default, not whatever cursor was
    // set before the load), before any error box.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();

    if (end.Shown) {
        FUi.StatusBar1->ShowMessageText(end.Reason);
        const std::unique_ptr<QSettings> settings = OpenViewerSettings();
        AddRecentFile(*settings, QFileInfo(FLog->Path()).absoluteFilePath());
        FRecentFiles->setStringList(RecentFiles(*settings));
    } else if (end.Cancelled) {
        FUi.StatusBar1->ShowMessageText(QStringLiteral("The load was cancelled."));
    } else if (!end.Reason.isEmpty()) {
        // A load that following started: no box; following goes on with the
        // file on screen and tries again at its next look.
        QString why;
        try {
            std::rethrow_exception(end.Error);
        } catch (const Exception& e) {
            why = QString::fromStdU16String(ErrorBoxText(e.Message()));
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        FUi.StatusBar1->ShowMessageText(end.Reason.section(QLatin1Char(':'), 0, 0) +
                                        QStringLiteral(", but it cannot be loaded yet: ") + why);
    } else {
        HandleApplicationException(end.Error);
    }
    ShowFollowing();
    emit LoadEnded();
}

void TMainForm::ShowLoadedFile() {
    const TSessions& sessions = FLog->Sessions();
    const std::vector<std::u16string> summary =
        ApplicationSummaryLines(sessions, FLog->Version(), std::locale());

    // The new registry replaces the old one; the views let go of the old.
    FEvents->SetEvents(nullptr);
    FSessionList->SetSessions(nullptr);
    SetLines(*FUi.Memo2, summary);

    FillSessionList();
    // Loaded again: the session selected before, where it still exists.
    const bool sameFile = !FKept.Path.isEmpty() && FKept.Path == FLog->Path();
    const std::int32_t kept = sameFile && !FKept.Id.empty() ? sessions.IndexOf(FKept.Id) : -1;
    const bool keptShown = kept >= 0 && kept < FSessionList->rowCount();
    if (FSessionList->rowCount() > 0) {
        SelectEntry(keptShown ? kept : 0);
        FUi.ListBox1->setFocus(Qt::OtherFocusReason);
    }
    ListBox1Click();
    if (keptShown && FKept.Row >= 0 && FKept.Row < FEvents->rowCount() && FKept.Column >= 0) {
        const QModelIndex cell = FEvents->index(FKept.Row, FKept.Column);
        FUi.StringGrid1->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        FUi.StringGrid1->scrollTo(cell);
    }
    FKept = TKeptSelection{};

    const QString path = FLog->Path();
    FShownFile = TShownFile{};
    FShownFile.Path = path;
    FShownFile.Paths = FLog->Paths();
    FShownFile.LoadSeconds = FLog->LoadSeconds();
    FShownFile.DroppedBytes = FLog->DroppedBytes();
    FShownFile.StreamDamage = FLog->StreamDamage();
    UpdateShownFileFigures();
    FUi.StatusBar1->ShowMessageText(QString());
    FUi.StatusBar1->FollowBox->setEnabled(true);
}

void TMainForm::UpdateShownFileFigures() {
    const TSessions& sessions = FLog->Sessions();
    FShownFile.Paths = FLog->Paths(); // a set's rotation adds a file
    FShownFile.Size = sessions.FileSize();
    FShownFile.Records = sessions.RecordsFiled();
    FShownFile.Sessions = sessions.Count();
    FShownFile.DroppedBytes = FLog->DroppedBytes();
    FShownFile.StreamDamage = FLog->StreamDamage();
    FUi.StatusBar1->ShowFile(FShownFile);
    // Of a set: the first file and how many more.
    const qsizetype more = FShownFile.Paths.size() - 1;
    const QString first = FShownFile.Paths.isEmpty() ? FShownFile.Path : FShownFile.Paths.first();
    setWindowTitle(QString::fromLatin1(kCaption) + QStringLiteral(" - ") + QFileInfo(first).fileName() +
                   (more > 0 ? QStringLiteral(" +%1").arg(more) : QString()));
}

QString TMainForm::DialogStartFile() const {
    const QStringList recent = FRecentFiles->stringList();
    return recent.isEmpty() ? QString() : recent.first();
}

void TMainForm::ButtonedEdit1RightButtonClick() {
    QString fileName = DialogStartFile();
    if (FileOpenDialog1->Execute(this, fileName))
        FUi.ButtonedEdit1->setText(fileName);
}

void TMainForm::OpenWithDialog() {
    // In the folder of the file loaded last.
    QStringList fileNames{DialogStartFile()};
    if (FileOpenDialog1->ExecuteMany(this, fileNames))
        OpenFiles(fileNames);
}

void TMainForm::FillSessionList() {
    FSessionList->SetSessions(&FLog->Sessions());
}

int TMainForm::SelectedEntry() const {
    const QModelIndexList selected = FUi.ListBox1->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

const TSession* TMainForm::SessionOfEntry(int entry) const {
    if (entry < 0 || entry >= FSessionList->rowCount())
        return nullptr;
    const TSession* session = FLog->Sessions().Session(entry);
    return session->IdText().Length() == 0 ? nullptr : session;
}

void TMainForm::SelectEntry(int row) {
    const QModelIndex index = FSessionList->index(row, 0);
    FSelectingEntry = true;
    FUi.ListBox1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    FSelectingEntry = false;
    FUi.ListBox1->scrollTo(index);
}

// --- Detail view ------------------------------------------------------------

void TMainForm::ListBox1Click() {
    const QModelIndex current = FUi.StringGrid1->currentIndex();
    const int currentColumn = current.isValid() ? current.column() : -1;

    FUi.Memo1->clear();
    const TSession* session = SessionOfEntry(SelectedEntry());
    if (session != nullptr) {
        ShowSessionSummary(*session, false);
        FEvents->SetEvents(&session->Events(), std::locale());
    } else {
        FEvents->SetEvents(nullptr);
    }
    FitRowNumbers();
    SelectFirstCell(currentColumn);
    StartEventStrip();

    FitGridColumn(*FUi.StringGrid1, FittedColumn(*FUi.StringGrid1->horizontalHeader()));
    FGridFitted = true;
}

void TMainForm::ShowSessionSummary(const TSession& session, bool keepScroll) {
    QString text;
    try {
        std::vector<std::u16string> lines = SessionSummary(FLog->Sessions(), session, std::locale()).Lines;
        // Of a set, the files that hold the session, after the designed lines.
        if (std::u16string files = SessionFilesLine(FLog->Sessions(), session); !files.empty())
            lines.push_back(std::move(files));
        text = JoinLines(lines);
    } catch (const Exception& e) {
        // The file changed on disk since the load: say so in its place.
        text = QString::fromStdU16String(e.Message());
    }
    if (keepScroll)
        UpdateText(*FUi.Memo1, text);
    else
        FUi.Memo1->setPlainText(text);
}

void TMainForm::FitRowNumbers() {
    const int width = FUi.RowNumbers->RequiredWidth();
    if (width == FUi.RowNumbers->width())
        return;
    FUi.RowNumbers->setFixedWidth(width);
    // The grid places its viewport beside the new width now, so that the
    // fit of the last column sees it.
    FUi.StringGrid1->doItemsLayout();
}

void TMainForm::SelectFirstCell(int previousColumn) {
    const QHeaderView* columns = FUi.StringGrid1->horizontalHeader();
    const int column = previousColumn >= 0 ? previousColumn : columns->logicalIndex(0);
    const QModelIndex first = FEvents->index(0, column);
    FUi.StringGrid1->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

int TMainForm::FittedColumn(const QHeaderView& columns) {
    for (int visual = columns.count() - 1; visual >= 0; --visual) {
        const int logical = columns.logicalIndex(visual);
        if (logical < TEventTableModel::kDesignedColumnCount)
            return logical;
    }
    return -1;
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
    for (int logical = 0; logical < columns->count(); ++logical)
        if (logical != Column && !columns->isSectionHidden(logical))
            others += columns->sectionSize(logical);
    columns->resizeSection(Column, std::max(inner - others, columns->minimumSectionSize()));
}

void TMainForm::SelectRows(const QList<int>& rows) {
    if (!FEvents->HasEvents())
        return;
    QItemSelectionModel* selection = FUi.StringGrid1->selectionModel();
    const QModelIndex current = FUi.StringGrid1->currentIndex();
    const int column = current.isValid() ? current.column() : FUi.StringGrid1->horizontalHeader()->logicalIndex(0);
    bool first = true;
    for (const int row : rows) {
        if (row < 0 || row >= FEvents->rowCount())
            continue;
        const QModelIndex cell = FEvents->index(row, column);
        if (first) {
            selection->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            FUi.StringGrid1->scrollTo(cell, QAbstractItemView::PositionAtCenter);
            first = false;
        } else {
            selection->select(cell, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

void TMainForm::StartEventStrip() {
    // Rows waiting for the strip of another session are dropped.
    FRowsAwaitingStrip.reset();
    const TSession* session = SessionOfEntry(SelectedEntry());
    const std::shared_ptr<const TSessions> sessions = FLog->Shared();
    if (session == nullptr || sessions == nullptr || FEvents->Events() != &session->Events()) {
        FStripJob->Cancel();
        FUi.EventStrip->SetData({});
        return;
    }
    const TEventList* events = &session->Events();
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    FStripJob->Start([this, sessions, gate, events](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        GiveWayToWindow();
        std::optional<TSessionStripData> gathered;
        try {
            TRegistryGate::TReadPass pass(*gate);
            gathered = GatherSessionStrip(*events, cancel);
        } catch (const Exception&) {
            // The file changed on disk: the grid says so in its cells.
            gathered = TSessionStripData{};
        } catch (const std::exception&) {
            gathered = TSessionStripData{};
        }
        if (!gathered || cancel.load())
            return {};
        return [this, data = std::move(*gathered)]() mutable {
            if (FRowsAwaitingStrip) {
                QList<int> rows = *std::exchange(FRowsAwaitingStrip, std::nullopt);
                for (const int row : data.ChangeRows())
                    if (!rows.contains(row))
                        rows.append(row);
                std::sort(rows.begin(), rows.end());
                SelectRows(rows);
            }
            FUi.EventStrip->SetData(std::move(data));
        };
    });
}

// --- Lookup and clipboard -----------------------------------------------------

void TMainForm::ButtonedEdit2RightButtonClick() {
    LookUpSession(0);
}

void TMainForm::ButtonedEdit2Enter() {
    const bool again = FLookupFound >= 0 && FLookupFound == SelectedEntry() &&
                       FLookupText == FUi.ButtonedEdit2->text();
    LookUpSession(again ? FLookupFound + 1 : 0);
}

void TMainForm::FindNextSession() {
    LookUpSession(SelectedEntry() + 1);
}

void TMainForm::LookUpSession(std::int32_t from) {
    const QString wanted = FUi.ButtonedEdit2->text();
    const std::u16string part = wanted.toStdU16String();
    // A row of the list is the registry's index; only a row the list
    // shows can be selected.
    const std::int32_t shown = FSessionList->rowCount();
    std::int32_t row = from < shown ? FindSessionByIdPart(FLog->Sessions(), part, from) : -1;
    bool wrapped = false;
    if ((row < 0 || row >= shown) && from > 0) {
        row = FindSessionByIdPart(FLog->Sessions(), part, 0);
        wrapped = true;
    }
    FLookupText = wanted;
    if (row < 0 || row >= shown) {
        FLookupFound = -1;
        FUi.StatusBar1->ShowMessageText(
            wanted.isEmpty() ? QStringLiteral("Lookup: type a part of a session id first.")
                             : QStringLiteral("Lookup: no session id contains \"%1\".").arg(wanted));
        return;
    }
    FLookupFound = row;
    SelectEntry(row);
    ListBox1Click();
    FUi.StatusBar1->ShowMessageText(
        wrapped ? QStringLiteral("Lookup: past the last match, back at the first session id containing \"%1\".")
                      .arg(wanted)
                : QString());
}

void TMainForm::Copyselectedcells1Click() {
    // The selected rectangle in screen positions: rows top to bottom and the
    // columns in the order shown.
    const QHeaderView* columns = FUi.StringGrid1->horizontalHeader();
    int top = INT_MAX;
    int bottom = -1;
    int left = INT_MAX;
    int right = -1;
    QItemSelection selection = FUi.StringGrid1->selectionModel()->selection();
    if (selection.isEmpty() && FUi.StringGrid1->currentIndex().isValid())
        selection.select(FUi.StringGrid1->currentIndex(), FUi.StringGrid1->currentIndex());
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

void TMainForm::ShowMainWindow() {
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TMainForm::PlaceExploreWindow() {
    if (FExplorePlaced)
        return;
    FExplorePlaced = true;
    // Its designed size where the screen has room for it, else the room
    // there is (a laptop's 1366 x 768), centred; the frame the window
    // manager adds is left free.
    QWidget& explore = *FUi.ExploreWindow;
    const QScreen* where = screen();
    if (where == nullptr)
        return;
    const QRect room = where->availableGeometry();
    QSize frame = frameGeometry().size() - size();
    if (frame.height() <= 0)
        frame = QSize(0, kFrameAllowance);
    const QSize fitted = explore.size().boundedTo(room.size() - frame);
    explore.resize(fitted);
    explore.move(room.left() + (room.width() - fitted.width() - frame.width()) / 2,
                 room.top() + (room.height() - fitted.height() - frame.height()) / 2);
}

void TMainForm::ExploreButtonClick() {
    PlaceExploreWindow();
    FUi.ExploreWindow->show();
    FUi.ExploreWindow->raise();
    FUi.ExploreWindow->activateWindow();
}

// --- Following a growing file -------------------------------------------------

void TMainForm::SetFollowing(bool on) {
    FLog->SetFollowing(on);
    FUi.StatusBar1->ShowMessageText(QString());
    ShowFollowing();
}

void TMainForm::ShowKeys() {
    QDialog* dialog = NewKeysDialog(QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : this);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TMainForm::ShowFollowing() {
    FUi.FollowAction->setEnabled(FUi.StatusBar1->FollowBox->isEnabled());
    FUi.FollowAction->setChecked(FLog->IsFollowing());
    QCheckBox* box = FUi.StatusBar1->FollowBox;
    if (box->isChecked() != FLog->IsFollowing()) {
        const QSignalBlocker quiet(box);
        box->setChecked(FLog->IsFollowing());
    }
}

void TMainForm::ShowAppendedRecords() {
    const std::locale loc;
    FSessionList->SessionsAppended();
    const TSessions& sessions = FLog->Sessions();
    UpdateText(*FUi.Memo2, JoinLines(ApplicationSummaryLines(sessions, sessions.Version(), loc)));

    // The session on screen: its summary (the file's last write moved on)
    // and its new events, with selection, current cell and scroll position
    // kept.
    const TSession* session = SessionOfEntry(SelectedEntry());
    if (session != nullptr && FEvents->Events() == &session->Events()) {
        ShowSessionSummary(*session, true);
        const auto needsScrollBar = [this] {
            return FUi.RowNumbers->length() > FUi.StringGrid1->maximumViewportSize().height();
        };
        const int numbersBefore = FUi.RowNumbers->width();
        const bool barBefore = needsScrollBar();
        FEvents->EventsAppended();
        StartEventStrip();
        FitRowNumbers();
        // The last column is fitted again only when the room for it changed.
        if (FUi.RowNumbers->width() != numbersBefore || needsScrollBar() != barBefore) {
            FitGridColumn(*FUi.StringGrid1, FittedColumn(*FUi.StringGrid1->horizontalHeader()));
        }
    }
    UpdateShownFileFigures();
}

// --- Drops -------------------------------------------------------------------

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!IsLoading() && !DraggedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
    if (!IsLoading() && !DraggedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    // Several files dropped at once are one log.
    const QStringList files = DraggedFiles(event->mimeData());
    if (IsLoading() || files.isEmpty())
        return;
    event->acceptProposedAction();
    RunGuarded([&] { OpenFiles(files); });
}

// --- Right clicks -------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FUi.ButtonedEdit1 || watched == FUi.ButtonedEdit2) {
        // A dragged file is the window's, not text for the box.
        switch (event->type()) {
        case QEvent::KeyPress: {
            // Down in the path box: the recent files.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (watched == FUi.ButtonedEdit1 && key->key() == Qt::Key_Down &&
                (key->modifiers() & ~(Qt::AltModifier | Qt::KeypadModifier)) == Qt::NoModifier) {
                ShowRecentFiles();
                return true;
            }
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DraggedFiles(drop->mimeData()).isEmpty())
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
    if (watched == FUi.ListBox1 || watched == FUi.ListBox1->viewport())
        menu = FUi.PopupMenu2;
    else if (watched == FUi.StringGrid1 || watched == FUi.StringGrid1->viewport())
        menu = FUi.PopupMenu1;
    if (menu == nullptr)
        return QWidget::eventFilter(watched, event);

    const bool isList = menu == FUi.PopupMenu2;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        // The right button selects what is under it (the menu's command
        // then copies what the user pointed at) and opens the menu; the
        // views would otherwise start a drag selection.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            break;
        if (event->type() == QEvent::MouseButtonPress && watched != FUi.ListBox1 && watched != FUi.StringGrid1) {
            QAbstractItemView* view = isList ? static_cast<QAbstractItemView*>(FUi.ListBox1)
                                             : static_cast<QAbstractItemView*>(FUi.StringGrid1);
            RunGuarded([&] { SelectUnderMouse(*view, mouse->position().toPoint()); });
        }
        return true;
    }
    case QEvent::ContextMenu:
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::KeyPress:
        // The copy key runs the menu's command (the item views would copy
        // their current item's text only).
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            RunGuarded([&] { isList ? MenuItem1Click() : Copyselectedcells1Click(); });
            return true;
        }
        break;
    case QEvent::Resize:
        if (watched == FUi.StringGrid1 && FGridFitted) {
            // The last column fills the grid at every size (once it was
            // fitted: before, the designed widths stand).
            FitGridColumn(*FUi.StringGrid1, FittedColumn(*FUi.StringGrid1->horizontalHeader()));
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::SelectUnderMouse(QAbstractItemView& view, const QPoint& pos) {
    const QModelIndex index = view.indexAt(pos);
    if (!index.isValid() || view.selectionModel()->isSelected(index))
        return;
    // The list's selection handler shows the session, as a left click does.
    view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}
