// The components of the main window and the builder that makes them: every
// position, size, text, font and the tab order of the window are set here,
// and nowhere else. The window (TMainForm, MainForm.h) holds one TMainFormUi
// and wires the components' events to its handlers; the builder connects
// nothing.
//
// Components keep their designer names (Panel1, ListBox1, StringGrid1, ...).
// Qt owns them: each is a child of the window, freed with it.
#pragma once

#include "viewer/ButtonedEdit.h"
#include "viewer/ExploreWindow.h"
#include "viewer/LogStatusBar.h"
#include "viewer/SessionStrip.h"
#include "viewer/ViewerModels.h"
#include "viewer/ViewerWidgets.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QWidget>
#include <array>
#include <vector>

// A key of the windows as Help lists it.
struct TKeyHelp {
    QKeySequence Keys; // empty for a key that needs more words (Where says)
    QString Text;      // the key as written in the list
    QString Where;     // the window or the box it works in
    QString What;
};
// What the application summary's tooltip says its "Active sessions" counts,
// against the state column of Explore and kxlog sql.
QString ApplicationSummaryToolTip();
// Every key of both windows, in the order Help lists them.
const std::vector<TKeyHelp>& KeyHelp();

struct TMainFormUi {
    // The menu bar above the designed window: File, View, Help. Its items
    // run what the window's keys run; they show the keys but do not hold
    // them (the keys are the QShortcuts below, which the busy filter stops).
    QMenuBar* MenuBar = nullptr;
    QMenu* FileMenu = nullptr;
    QAction* OpenAction = nullptr;   // Ctrl+O
    QAction* ReloadAction = nullptr; // F5
    // The report of the part Explore shows (Explore's "Save Report...").
    QAction* SaveReportAction = nullptr;
    // Further File items (an export) go before this separator.
    QAction* FileEndSeparator = nullptr;
    QAction* QuitAction = nullptr; // Ctrl+Q
    QMenu* ViewMenu = nullptr;
    QAction* ExploreAction = nullptr;  // Ctrl+E
    QAction* FindingsAction = nullptr; // Explore's Findings tab
    QAction* LookupAction = nullptr;   // Ctrl+F
    QAction* FindNextAction = nullptr; // F3
    QAction* FollowAction = nullptr;   // Ctrl+T, checkable
    QMenu* HelpMenu = nullptr;
    QAction* KeysAction = nullptr; // F1
    QAction* AboutAction = nullptr;

    // Components, top to bottom as they stack in their parents.
    QFrame* Panel1 = nullptr;
    QLabel* Label4 = nullptr;
    TButtonedEdit* ButtonedEdit1 = nullptr;  // the path box
    QPushButton* Button1 = nullptr;          // "Load"
    QPushButton* ExploreButton = nullptr;    // "Explore...", right of "Load"
    TExploreWindow* ExploreWindow = nullptr; // a window of its own, hidden until opened
    QShortcut* ExploreShortcut = nullptr;    // Ctrl+E, as ExploreButton
    QSplitter* Splitter2 = nullptr;          // between the left column and the right area
    QFrame* Panel2 = nullptr;                // the left column
    QLabel* Label3 = nullptr;
    QSplitter* Splitter3 = nullptr;  // drags the height of Memo2
    QPlainTextEdit* Memo2 = nullptr; // the application summary
    QFrame* Panel4 = nullptr;
    QFrame* Panel5 = nullptr; // the lookup bar
    QLabel* Label6 = nullptr;
    TButtonedEdit* ButtonedEdit2 = nullptr; // the lookup box
    QLabel* Label5 = nullptr;
    TSessionListBox* ListBox1 = nullptr; // the session list
    QFrame* Panel3 = nullptr;            // the right area
    QLabel* Label1 = nullptr;
    QSplitter* Splitter1 = nullptr;  // drags the height of Memo1
    QPlainTextEdit* Memo1 = nullptr; // the session summary
    QLabel* Label2 = nullptr;
    TSessionStrip* EventStrip = nullptr;    // the session's events along time, above the grid
    QTableView* StringGrid1 = nullptr;      // the events grid
    TRowNumberHeader* RowNumbers = nullptr; // its row numbers, as wide as the widest
    TLogStatusBar* StatusBar1 = nullptr;    // file, load progress, messages, Follow
    std::array<QIcon, 2> ImageList1;        // the path box's and the lookup box's button
    QMenu* PopupMenu1 = nullptr;            // the grid's
    QAction* Copyselectedcells1 = nullptr;
    QMenu* PopupMenu2 = nullptr; // the session list's
    QAction* MenuItem1 = nullptr;

    // Keys of the window: Ctrl+O the file dialog (the file picked loads),
    // Ctrl+F the lookup box, F3 the next session the lookup finds, F5 the
    // shown file loaded again, Ctrl+T Follow on or off. They work wherever
    // the focus is: the edit boxes leave them to the window (WindowKeys).
    // While a load runs, the window's busy filter keeps them from firing;
    // Esc cancels the load (see TBusyInputFilter).
    QShortcut* OpenShortcut = nullptr;
    QShortcut* LookupShortcut = nullptr;
    QShortcut* FindNextShortcut = nullptr;
    QShortcut* ReloadShortcut = nullptr;
    QShortcut* FollowShortcut = nullptr;
    // Ctrl+Q ends the program (in both windows); F1 lists the keys.
    QShortcut* QuitShortcut = nullptr;
    QShortcut* KeysShortcut = nullptr;
    QShortcut* ExploreQuitShortcut = nullptr;
    QShortcut* ExploreKeysShortcut = nullptr;
    // The same Ctrl+O, F5 and Ctrl+T in the Explore window, and its Ctrl+E,
    // which brings this window back to the front.
    QShortcut* ExploreOpenShortcut = nullptr;
    QShortcut* ExploreReloadShortcut = nullptr;
    QShortcut* ExploreFollowShortcut = nullptr;
    QShortcut* ExploreBackShortcut = nullptr;
    TWindowKeysFilter* WindowKeys = nullptr;

    // Makes the components as children of form and lays them out: the
    // form's name, font and size, every component's name, text, position,
    // size and settings, and the keyboard focus order. The models are the
    // window's: Setup puts them in their views, so that it can give the
    // grid's columns their designed widths.
    void Setup(QWidget& form, TSessionListModel& sessionList, TEventTableModel& events);
};

// The Help list of the keys (KeyHelp) as a dialog of parent; it deletes
// itself on closing.
QDialog* NewKeysDialog(QWidget* parent);
