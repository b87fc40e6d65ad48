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
#include "viewer/ViewerModels.h"
#include "viewer/ViewerWidgets.h"

#include <QAction>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QWidget>
#include <array>

struct TMainFormUi {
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
