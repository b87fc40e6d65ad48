// The main window of the viewer: the load command, the session list, the
// session detail view, the session lookup and the clipboard commands; the
// status bar with the load's progress and the following of a growing file.
// The log on screen, its loads and its following belong to TShownLog
// (ShownLog.h); the window shows what it signals.
//
// The components keep their designer names (Panel1, ListBox1, StringGrid1,
// ...) and live in the form object TMainFormUi, which also lays them out;
// the handlers are named component plus event (Button1Click, ...).
#pragma once

#include "session_log/Loader.h"
#include "session_log/Sessions.h"
#include "viewer/LogLoad.h"
#include "viewer/MainFormUi.h"
#include "viewer/ShownLog.h"
#include "viewer/ViewerModels.h"
#include "viewer/WorkerJob.h"

#include <QStringListModel>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

// The file-open dialog of the path box, behind a seam that tests replace.
class IFileDialogSeam {
public:
    IFileDialogSeam() = default;
    IFileDialogSeam(const IFileDialogSeam&) = delete;
    IFileDialogSeam& operator=(const IFileDialogSeam&) = delete;
    virtual ~IFileDialogSeam() = default;

    // Shows the dialog and waits until the user closes it, in the folder of
    // fileName when it names a file. True when the user confirmed a file,
    // whose full path is then in fileName.
    virtual bool Execute(QWidget* parent, QString& fileName) = 0;
    // The same where several files may be picked, to be read as one log;
    // the dialog opens in the folder of the first of fileNames.
    virtual bool ExecuteMany(QWidget* parent, QStringList& fileNames) {
        QString fileName = fileNames.isEmpty() ? QString() : fileNames.first();
        if (!Execute(parent, fileName))
            return false;
        fileNames = {fileName};
        return true;
    }
};

// The platform's file-open dialog with the file type "Kestrix Session Log
// Files" (*.log), chosen first, and "All files (*)" for rotated logs
// (app.log.1) and other names; no further options.
class TStandardFileDialog final : public IFileDialogSeam {
public:
    static QString Filter() { return QStringLiteral("Kestrix Session Log Files (*.log)"); }
    static QStringList Filters() { return {Filter(), QStringLiteral("All files (*)")}; }
    bool Execute(QWidget* parent, QString& fileName) override;
    // Existing files only, one or more.
    bool ExecuteMany(QWidget* parent, QStringList& fileNames) override;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The components (MainFormUi.h), for callers that drive the window as
    // the user does and look at what it shows.
    const TMainFormUi& Ui() const { return FUi; }

    // Event handlers. The window connects them to their events; they are
    // public so that callers can run them as the events do.
    //
    // Button1Click starts the load of the path box's file and returns; the
    // load runs on a thread of its own and LoadEnded says when it is over.
    void Button1Click();
    void ButtonedEdit1RightButtonClick();
    void ListBox1Click();
    void ButtonedEdit2RightButtonClick();
    // Ctrl+O: the file dialog; the file picked loads.
    void OpenWithDialog();
    // Enter in the lookup box: the first session whose id holds the box's
    // text, as the lookup button finds it; pressed again on the session it
    // found, the next one (F3 too). A lookup that finds nothing says so in
    // the status bar.
    void ButtonedEdit2Enter();
    void FindNextSession();
    void Copyselectedcells1Click();
    void MenuItem1Click();
    // Shows the Explore window (ExploreButton, Ctrl+E).
    void ExploreButtonClick();
    // Brings this window to the front and gives it the keyboard (Ctrl+E in
    // the Explore window, a session chosen there).
    void ShowMainWindow();
    // F1, Help > Keys: the list of every key, over the active window.
    void ShowKeys();
    // Selects rows (0-based) of the grid whole, the first current and in
    // view; rows outside the grid are left out (a click on the strip, a
    // finding double-clicked in the Findings tab).
    void SelectRows(const QList<int>& rows);

    // Gives column Column (a logical column of Grid's model) the width that
    // all other shown columns leave over of the grid's inner width: the
    // viewport's width, less a vertical scroll bar when the rows need one. A
    // width below the header's minimum section size is raised to that
    // minimum, so the column stays in reach.
    static void FitGridColumn(QTableView& Grid, int Column);
    // The column the window fits: of the designed columns, the one shown
    // last (the Remote Address after them keeps its width).
    static int FittedColumn(const QHeaderView& columns);

    // The file dialog used by ButtonedEdit1RightButtonClick; the window owns
    // it. Null restores the standard dialog.
    void SetFileDialog(std::unique_ptr<IFileDialogSeam> dialog);
    // What reads a file for the load command (empty: LoadLogFile).
    void SetLoadFunction(TLoadFunction load) { FLog->SetLoadFunction(std::move(load)); }

    // Puts path in the path box and runs the load command, as when it is
    // typed and "Load" is pressed (a file given at start, a dropped file).
    void OpenFile(const QString& path);
    // The same for several files read as one log (one: OpenFile); the path
    // box shows the first.
    void OpenFiles(const QStringList& paths);
    // Loads the file on screen again (F5); nothing when none is shown. The
    // selected session (by id) and the grid's current cell stay selected
    // where they still exist.
    void ReloadShownFile();
    // The path of the file on screen (empty before the first load).
    QString ShownFile() const { return FLog->Path(); }

    // A load running: the window paints but takes no input except Cancel
    // and Esc.
    bool IsLoading() const { return FLog->IsLoading(); }
    // Asks the running load to stop; the screen keeps what it shows.
    void CancelLoad();

    // Follow: watches the file on screen and shows the records appended to
    // it, as tail -F does (ShownLog.h); a rotated, truncated or rewritten
    // file is loaded again with a word in the status bar. It stops by
    // itself, with a message there, when the file can no longer be read.
    void SetFollowing(bool on);
    bool IsFollowing() const { return FLog->IsFollowing(); }

    // Whether the place of the window was restored from the last run (else
    // the program maximizes it).
    bool RestoredGeometry() const { return FRestoredGeometry; }
    // Opens the path box's drop-down of the files loaded last (Down).
    void ShowRecentFiles();
    QStringList RecentFileList() const { return FRecentFiles->stringList(); }

    // The log on screen, the registry and the models, for inspection.
    TShownLog& Log() const { return *FLog; }
    const TSessions& Sessions() const { return FLog->Sessions(); }
    TSessionListModel& SessionListModel() const { return *FSessionList; }
    TEventTableModel& EventModel() const { return *FEvents; }
    // The selected entry of the session list, or -1.
    int SelectedEntry() const;

signals:
    // A load has ended: shown, failed (after its error box) or cancelled.
    void LoadEnded();
    // Following has looked at the file once (whether or not it had grown).
    void FileFollowed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Connects the components' events to the handlers, and the load's and
    // following's helpers to the window.
    void ConnectComponents();
    void FormCreate();
    void FormDestroy();
    // The log's signals, on screen.
    void LoadStarted(const QString& path);
    void LoadFinished(const TLoadEnd& end);
    // The new registry on screen: Memo2, the list, the session selected
    // before when the same file was loaded again (else the first), the
    // caption and the status bar.
    void ShowLoadedFile();
    void SetLoadingState(bool loading);
    // Replaces the entries of ListBox1 by the registry's session ids; no
    // entry is selected afterwards.
    void FillSessionList();
    // Makes row the selected entry of ListBox1 without running the
    // selection handler.
    void SelectEntry(int row);
    // The session of the list's entry (the entry is the registry's index),
    // or null for none (-1) and for an entry with an empty id, which
    // selects nothing.
    const TSession* SessionOfEntry(int entry) const;
    // After the grid's rows were replaced: one selected cell in the first
    // row, in the column that was current before (else the first shown).
    void SelectFirstCell(int previousColumn);
    // Gives the row numbers the width of the widest one.
    void FitRowNumbers();
    // The session summary of session in Memo1; a text that can no longer
    // be read shows its error instead.
    void ShowSessionSummary(const TSession& session, bool keepScroll);
    // Selects the first session from entry from on whose id holds the
    // lookup box's text; past the last one, the first of the list again.
    void LookUpSession(std::int32_t from);
    // A press of the right mouse button on a view at pos: the entry or cell
    // under it is selected, unless it is selected already.
    void SelectUnderMouse(QAbstractItemView& view, const QPoint& pos);

    // The follow box shows whether the log is followed.
    void ShowFollowing();
    // The records a follow filed, on screen: list, summaries, grid, status.
    void ShowAppendedRecords();
    void UpdateShownFileFigures();
    // Before the Explore window first shows: unless the last run left its
    // place, its size fitted to the screen's room and centred.
    void PlaceExploreWindow();
    // The strip above the grid for the session shown, gathered on a worker
    // (again after a follow added events to it); empty for none.
    void StartEventStrip();

    TMainFormUi FUi;
    TShownLog* FLog = nullptr;
    TSessionListModel* FSessionList = nullptr;
    TEventTableModel* FEvents = nullptr;
    std::unique_ptr<IFileDialogSeam> FileOpenDialog1;
    bool FSelectingEntry = false;
    // The files loaded last, newest first (the path box's drop-down).
    QStringListModel* FRecentFiles = nullptr;
    bool FRestoredGeometry = false;
    bool FExplorePlaced = false;
    // The file whose folder the file dialog starts in.
    QString DialogStartFile() const;
    // The grid's last column was fitted once: from then on at every resize.
    bool FGridFitted = false;
    // The entry the last lookup found, and for what text (Enter again finds
    // the next).
    QString FLookupText;
    int FLookupFound = -1;

    TWorkerJob* FStripJob = nullptr;
    // Rows of a finding to select, with the changes of network, once the
    // strip of the session shown is gathered.
    std::optional<QList<int>> FRowsAwaitingStrip;
    TBusyInputFilter* FBusyInput = nullptr;
    TShownFile FShownFile;
    // What was selected when the shown file was loaded again: the session's
    // id and the grid's current cell.
    struct TKeptSelection {
        QString Path;
        std::u16string Id;
        int Row = -1;
        int Column = -1;
    };
    TKeptSelection FKept;
};
