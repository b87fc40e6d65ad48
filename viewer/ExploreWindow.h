// The Explore window: questions across the sessions of the shown log. A
// sortable table of every session with an SQL filter, a timeline of requests
// and live sessions whose dragged range filters the table too, and top tables
// of remote addresses, user agents and paths. Double-click or Enter on a
// session asks the main window to show it.
//
// The window subscribes to the shown log (ShownLog.h). Everything it shows
// that grows with the log is computed on workers (explore/ExploreWork.h,
// the SQL filter, the top tables) and swapped in whole; the workers read the
// registry inside a pass of the log's gate, so following goes on while they
// run, and stopping one never waits for it.
#pragma once

#include "explore/ExploreData.h"
#include "explore/ExploreWork.h"
#include "viewer/ExploreModels.h"
#include "viewer/ExploreTimeline.h"
#include "viewer/FindingsPane.h"
#include "viewer/ShownLog.h"
#include "viewer/WorkerJob.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class TExploreWindow final : public QWidget {
    Q_OBJECT
public:
    // A window of its own; parent (the main window) owns it.
    explicit TExploreWindow(QWidget* parent = nullptr);
    ~TExploreWindow() override;

    TExploreWindow(const TExploreWindow&) = delete;
    TExploreWindow& operator=(const TExploreWindow&) = delete;

    // Conditions offered in the filter box's drop-down.
    static QStringList ExampleConditions();

    // Components.
    QComboBox* FilterBox;      // an SQL condition over `sessions`; Ctrl+F
    QPushButton* FilterButton; // "Filter"
    QLabel* FilterMessage;     // the filter's error, or that it runs
    QLabel* CountLabel;        // "1,234 of 213,867 sessions"
    QLabel* TimelineLabel;     // what the timeline counts
    TTimelineWidget* Timeline;
    QLabel* RangeLabel;
    QPushButton* ClearRangeButton;
    QTableView* SessionTable;  // greyed ("stale") while a failed condition's error shows
    QSplitter* Splitter;        // the session table over the top tables
    QLabel* ExportMessage;      // what the last export or copy did
    QPushButton* ExportButton;  // "Export CSV..." 
    QPushButton* ReportButton;  // "Save Report..."
    std::array<QLabel*, kTopKindCount> TopLabels{};
    std::array<QTableView*, kTopKindCount> TopTables{};
    QTabWidget* LowerTabs;  // the top tables, the findings
    TFindingsPane* Findings;

    TSessionTableModel& SessionModel() const { return *FSessionModel; }
    TTopTableModel& TopModel(TTopKind kind) const { return *FTopModels[static_cast<std::size_t>(kind)]; }

    // The log to show (null: none). The window follows its loads and what
    // following adds.
    void SetLog(TShownLog* log);

    // Filters the table by condition (empty: no filter). The condition runs
    // off the GUI thread; a new one stops the one running.
    void ApplyFilter(const QString& condition);
    // The condition whose result the table shows, and whether one runs.
    const QString& AppliedCondition() const { return FAppliedCondition; }
    bool FilterRunning() const { return FFilterJob->Running() || FFilterQueued || FFilterShowing || FFilterAgain; }
    // A view is being computed (the table shows the one before).
    bool ViewPending() const { return FComposeJob->Running() || FComposeAgain || FDirty; }
    // Whether the top tables show every event of the registry.
    bool TopTablesComplete() const { return FTopComplete; }

    // Shows the window with its Findings tab.
    void ShowFindings();

    // The session (its place in the list) of the current row, or -1.
    std::int32_t CurrentSession() const;

    // The table as shown (its rows in their order, the columns shown, in
    // their order, headers first) to a CSV file at path; the selected rows,
    // tab-separated, to the clipboard (Ctrl+C in the table). Both run on a
    // worker; RowsWritten says when they are done (ExportMessage says how).
    void ExportCsv(const QString& path);
    void CopySelectedRows();
    bool RowsJobRunning() const { return FExportJob->Running(); }

    // The report of the part of the log the table shows (the filter applied
    // and the timeline's range), as kxlog report writes it (report/), to an
    // HTML file at path, on a worker; ReportSaved says when it is done
    // (ExportMessage says how).
    void SaveReport(const QString& path);
    bool ReportJobRunning() const { return FReportJob->Running(); }

    // What is remembered between runs: the window's place, its splitter,
    // the table's columns and the recent conditions (offered first in the
    // filter box's list). A condition that ran is added when it runs.
    void SaveSettings(QSettings& settings) const;
    // True when the window's place was kept from the last run.
    bool RestoreSettings(QSettings& settings);

    // The session table's columns as they first show: id, state, created,
    // last_access, duration, events, requests, remote_addr, browser,
    // user_agent, new_id, destroyed, list_row; the raw stamps hidden.
    void SetDefaultColumns();
    // The menu of the table's header: a box per column, shown or hidden, in
    // the order shown, and "Default Columns". It deletes itself on closing.
    QMenu* ColumnMenu();

signals:
    // Double-click or Enter on a session: the entry of the main window's
    // list to select.
    void SessionActivated(int entry);
    // A filter finished: applied (its sessions shown), failed or cleared.
    void FilterFinished();
    // A view computed on a worker is shown.
    void ViewShown();
    // The top tables were counted up to the registry's last event.
    void TopTablesCounted();
    // An export or a copy is done (or failed).
    void RowsWritten();
    // A report is saved (or failed).
    void ReportSaved();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    // The log's signals.
    void LogReplaced();
    void LogChanged();
    // Starts again what the log or a change asks for: the view, the filter
    // when one waits, the top tables.
    void Refresh();
    // Computes the view for the current sort, filter and range on a worker;
    // reorder: only the order changes (a sort).
    void StartCompose(bool reorder);
    void ShowView(const std::shared_ptr<const TExploreView>& view, bool reorder);
    void StartFilter();
    void StartTopCount();
    void ShowRange();
    void ShowCount();
    void ShowFilterMessage(const QString& text, bool error);
    void ShowStale(bool stale);
    void RememberCondition(const QString& condition);
    // The logical columns shown, in their order on screen.
    std::vector<int> ShownColumns() const;
    // Writes the rows of ranges (all shown rows when path is given) on a
    // worker: to the CSV file at path, else to the clipboard.
    void StartRowsJob(const QString& path, std::vector<std::pair<int, int>> ranges);
    void SelectSession(std::int32_t session);
    void ShowColumnMenu(const QPoint& globalPos);

    TShownLog* FLog = nullptr;
    std::shared_ptr<const TSessions> FSessions;
    bool FDirty = false; // to compute when shown
    TSessionTableModel* FSessionModel = nullptr;
    std::array<TTopTableModel*, kTopKindCount> FTopModels{};

    // The view: what its worker keeps between runs, and the run.
    std::shared_ptr<TExploreWork> FWork;
    TWorkerJob* FComposeJob = nullptr;
    // Work asked for again by a follow while it ran: started once it is
    // done.
    bool FComposeAgain = false;
    bool FFilterAgain = false;
    bool FTopAgain = false;

    // The filter: the condition asked for, the one shown and its result
    // (null: all pass).
    QString FCondition;
    // The conditions of the files shown before, and the file FCondition is
    // for.
    std::map<QString, QString> FConditions;
    QString FConditionFile;
    QString FAppliedCondition;
    std::shared_ptr<const std::vector<std::uint8_t>> FSqlPass;
    bool FFilterQueued = false;  // to run when the window shows
    bool FFilterShowing = false; // its result is being composed
    TWorkerJob* FFilterJob = nullptr;

    // The top tables.
    std::shared_ptr<TTopWork> FTopWork;
    bool FTopComplete = false;
    TWorkerJob* FTopJob = nullptr;
    TWorkerJob* FExportJob = nullptr;
    TWorkerJob* FReportJob = nullptr;
};
