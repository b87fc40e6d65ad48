// The main window of the viewer: the load command, the session list, the
// session detail view, the session lookup and the clipboard commands; the
// status bar with the load's progress and the following of a growing file.
//
// Components keep their designer names (Panel1, ListBox1, StringGrid1, ...)
// and the handlers are named component plus event (Button1Click, ...).
#pragma once

#include "session_log/Loader.h"
#include "session_log/Sessions.h"
#include "viewer/ButtonedEdit.h"
#include "viewer/ExploreWindow.h"
#include "viewer/LogLoad.h"
#include "viewer/LogStatusBar.h"
#include "viewer/ViewerModels.h"
#include "viewer/ViewerWidgets.h"

#include <QFileSystemWatcher>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

// The file-open dialog of the path box, behind a seam that tests replace.
class IFileDialogSeam {
public:
    IFileDialogSeam() = default;
    IFileDialogSeam(const IFileDialogSeam&) = delete;
    IFileDialogSeam& operator=(const IFileDialogSeam&) = delete;
    virtual ~IFileDialogSeam() = default;

    // Shows the dialog and waits until the user closes it. True when the user
    // confirmed a file, whose full path is then in fileName.
    virtual bool Execute(QWidget* parent, QString& fileName) = 0;
};

// The platform's file-open dialog with the one file type
// "Kestrix Session Log Files" (*.log) and no further options.
class TStandardFileDialog final : public IFileDialogSeam {
public:
    static QString Filter() { return QStringLiteral("Kestrix Session Log Files (*.log)"); }
    bool Execute(QWidget* parent, QString& fileName) override;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Components, top to bottom as they stack in their parents.
    QFrame* Panel1;
    QLabel* Label4;
    TButtonedEdit* ButtonedEdit1; // the path box
    QPushButton* Button1;         // "Load"
    QPushButton* ExploreButton;   // "Explore...", right of "Load"
    TExploreWindow* ExploreWindow; // a window of its own, hidden until opened
    QShortcut* ExploreShortcut;   // Ctrl+E, as ExploreButton
    QSplitter* Splitter2;         // between the left column and the right area
    QFrame* Panel2;               // the left column
    QLabel* Label3;
    QSplitter* Splitter3;         // drags the height of Memo2
    QPlainTextEdit* Memo2;        // the application summary
    QFrame* Panel4;
    QFrame* Panel5;               // the lookup bar
    QLabel* Label6;
    TButtonedEdit* ButtonedEdit2; // the lookup box
    QLabel* Label5;
    TSessionListBox* ListBox1;    // the session list
    QFrame* Panel3;               // the right area
    QLabel* Label1;
    QSplitter* Splitter1;         // drags the height of Memo1
    QPlainTextEdit* Memo1;        // the session summary
    QLabel* Label2;
    QTableView* StringGrid1;      // the events grid
    TRowNumberHeader* RowNumbers; // its row numbers, as wide as the widest
    TLogStatusBar* StatusBar1;    // file, load progress, messages, Follow
    std::array<QIcon, 2> ImageList1;
    QMenu* PopupMenu1;
    QAction* Copyselectedcells1;
    QMenu* PopupMenu2;
    QAction* MenuItem1;

    // Keys of the window: Ctrl+O the file dialog, Ctrl+F the lookup box, F5
    // the shown file loaded again, Ctrl+T Follow on or off. Esc cancels a
    // load (see TBusyInputFilter).
    QShortcut* OpenShortcut;
    QShortcut* LookupShortcut;
    QShortcut* ReloadShortcut;
    QShortcut* FollowShortcut;

    // Event handlers. The window connects them to their events; they are
    // public so that callers can run them as the events do.
    //
    // Button1Click starts the load of the path box's file and returns; the
    // load runs on a thread of its own and LoadEnded says when it is over.
    void Button1Click();
    void ButtonedEdit1RightButtonClick();
    void ListBox1Click();
    void ButtonedEdit2RightButtonClick();
    void Copyselectedcells1Click();
    void MenuItem1Click();
    // Shows the Explore window (ExploreButton, Ctrl+E).
    void ExploreButtonClick();

    // Gives column Column (a logical column of Grid's model) the width that
    // all columns but the one shown last leave over of the grid's inner
    // width: the viewport's width, less a vertical scroll bar when the rows
    // need one. A width below the header's minimum section size is raised
    // to that minimum, so the column stays in reach.
    static void FitGridColumn(QTableView& Grid, int Column);

    // The file dialog used by ButtonedEdit1RightButtonClick; the window owns
    // it. Null restores the standard dialog.
    void SetFileDialog(std::unique_ptr<IFileDialogSeam> dialog);
    // What reads a file for the load command (empty: LoadLogFile).
    void SetLoadFunction(TLoadFunction load) { FLoadFunction = std::move(load); }

    // Puts path in the path box and runs the load command, as when it is
    // typed and "Load" is pressed (a file given at start, a dropped file).
    void OpenFile(const QString& path);
    // Loads the file on screen again (F5); nothing when none is shown.
    void ReloadShownFile();
    // The path of the file on screen (empty before the first load).
    QString ShownFile() const { return FShownFile.Path; }

    // A load running: the window paints but takes no input except Cancel
    // and Esc.
    bool IsLoading() const { return FLoad != nullptr; }
    // Asks the running load to stop; the screen keeps what it shows.
    void CancelLoad();

    // Follow: watches the file on screen and shows the records appended to
    // it. It stops by itself, with a message in the status bar, when the
    // file shrinks, is replaced or can no longer be read.
    void SetFollowing(bool on);
    bool IsFollowing() const;

    // The registry and the models, for inspection.
    const TSessions& Sessions() const { return *FSessions; }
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
    void CreateComponents();
    void CreateStatusBar();
    void FormCreate();
    void FormDestroy();
    // Starts reading the file at path into a new registry on a thread of
    // its own. Only when that succeeds does LoadFinished replace FSessions
    // and the screen; a failure or a cancel changes nothing.
    void LoadLogFile(const std::u16string& path);
    void LoadProgressed(const TLoadProgress& progress, double seconds);
    void LoadFinished();
    // The successful load's registry on screen: Memo2, the list, the first
    // session, the caption and the status bar.
    void ShowLoadedFile(TLoadOutcome& outcome);
    void SetLoadingState(bool loading);
    // Replaces the entries of ListBox1 by the registry's session ids; no
    // entry is selected afterwards.
    void FillSessionList();
    // Makes row the selected entry of ListBox1 without running the
    // selection handler.
    void SelectEntry(int row);
    // After the grid's rows were replaced: one selected cell in the first
    // row, in the column that was current before (else the first shown).
    void SelectFirstCell(int previousColumn);
    // Gives the row numbers the width of the widest one.
    void FitRowNumbers();
    // The session summary of session in Memo1; a text that can no longer
    // be read shows its error instead.
    void ShowSessionSummary(const TSession& session, bool keepScroll);

    // Following.
    void StartWatching();
    void StopWatching();
    void FollowStep();
    void StopFollowing(const QString& message);
    // The records a follow filed, on screen: list, summaries, grid, status.
    void ShowAppendedRecords();
    void UpdateShownFileFigures();

    std::unique_ptr<TSessions> FSessions;
    TSessionListModel* FSessionList = nullptr;
    TEventTableModel* FEvents = nullptr;
    std::unique_ptr<IFileDialogSeam> FileOpenDialog1;
    bool FSelectingEntry = false;

    TLoadFunction FLoadFunction;
    TLogLoadJob* FLoad = nullptr; // the running load, a child of the window
    TBusyInputFilter* FBusyInput = nullptr;
    TShownFile FShownFile;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FFollowSoon = nullptr;  // a look soon after change notices
    QTimer* FFollowTimer = nullptr; // the regular look
};
