// The Explore window: questions across the sessions of the loaded log. A
// sortable table of every session with an SQL filter, a timeline of requests
// and live sessions whose dragged range filters the table too, and top tables
// of remote addresses, user agents and paths. Double-click or Enter on a
// session asks the main window to show it.
//
// The window reads the registry that the main window owns. The main window
// tells it of every change: SetSessions before a registry is freed or
// replaced, SessionsAboutToChange before it writes to the registry (a
// follow) and SessionsChanged afterwards. The SQL filter and the counting of
// the top tables run on threads of their own, stopped and waited for by
// those calls, so that no thread reads a registry being written or freed.
#pragma once

#include "viewer/ExploreData.h"
#include "viewer/ExploreModels.h"
#include "viewer/ExploreTimeline.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// Work on a thread of its own that can be told to stop and waited for.
class TExploreJob {
public:
    TExploreJob() = default;
    TExploreJob(const TExploreJob&) = delete;
    TExploreJob& operator=(const TExploreJob&) = delete;
    ~TExploreJob() { Stop(); }

    // Stops the running work, then starts work; it should return soon after
    // cancel reads true.
    void Start(std::function<void(const std::atomic<bool>& cancel)> work);
    // Asks the work to stop and waits until it has. True when it was still
    // running.
    bool Stop();
    bool Running() const { return FRunning.load(); }

private:
    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FRunning{false};
};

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
    QComboBox* FilterBox;      // an SQL condition over `sessions`
    QPushButton* FilterButton; // "Filter"
    QLabel* FilterMessage;     // the filter's error, or that it runs
    QLabel* CountLabel;        // "1,234 of 213,867 sessions"
    TTimelineWidget* Timeline;
    QLabel* RangeLabel;
    QPushButton* ClearRangeButton;
    QTableView* SessionTable;
    std::array<QLabel*, kTopKindCount> TopLabels{};
    std::array<QTableView*, kTopKindCount> TopTables{};

    TSessionTableModel& SessionModel() const { return *FSessionModel; }
    TTopTableModel& TopModel(TTopKind kind) const { return *FTopModels[static_cast<std::size_t>(kind)]; }

    // The registry to show (null: none). Stops the work that reads the one
    // shown before; call it before that registry is freed. The filter's
    // condition stays and runs on the new registry; the time range is
    // cleared. While the window is hidden the filling waits until it shows.
    void SetSessions(const TSessions* sessions);
    // Stops the work that reads the registry; call it before writing to it
    // (a follow), and SessionsChanged afterwards, also when nothing was
    // filed. The counting stops where it is and goes on afterwards; a
    // filter that runs is stopped and run again, so a writer that can wait
    // (a follow's poll) should skip its turn while ReadingSessions().
    void SessionsAboutToChange();
    // After SessionsAboutToChange: when the registry grew (new sessions at
    // the end, more events), shows the new figures, keeping the sort, the
    // selection, the range and the filter's condition (run again);
    // otherwise only resumes the work.
    void SessionsChanged();
    // A filter is reading the registry now.
    bool ReadingSessions() const { return FFilterJob.Running(); }

    // Filters the table by condition (empty: no filter). The condition runs
    // off the GUI thread; a new one stops the one running.
    void ApplyFilter(const QString& condition);
    // The condition whose result the table shows, and whether one runs.
    const QString& AppliedCondition() const { return FAppliedCondition; }
    bool FilterRunning() const { return FFilterBusy || FFilterQueued; }
    // Whether the top tables show every event of the registry.
    bool TopTablesComplete() const { return FTopComplete; }

    // The session (its place in the list) of the current row, or -1.
    std::int32_t CurrentSession() const;

signals:
    // Double-click or Enter on a session: the entry of the main window's
    // list to select.
    void SessionActivated(int entry);
    // A filter finished: applied, failed or cleared.
    void FilterFinished();
    // The top tables were counted up to the registry's last event.
    void TopTablesCounted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateComponents();
    // Computes what needs no text of the file and restarts the work that
    // does; keeps the current session when it is still shown.
    void Fill();
    // Starts again the work that a change stopped or that waited.
    void Resume();
    void StartFilter();
    void StartTopCount();
    void StartKeys();
    // The model shows the sessions that pass the condition and the range.
    void ApplyPasses();
    std::vector<std::uint8_t> ComposedPass() const;
    void ShowRange();
    void ShowCount();
    void ShowFilterMessage(const QString& text, bool error);
    void SelectSession(std::int32_t session);

    const TSessions* FSessions = nullptr;
    bool FDirty = false;     // to fill when shown
    bool FNewRegistry = false; // the next fill starts afresh
    // What the last fill saw of the registry, to tell whether it grew.
    std::int64_t FRecordsSeen = -1;
    bool FSuspended = false; // the registry is being written
    TSessionTable FTable;
    TSessionTableModel* FSessionModel = nullptr;
    std::array<TTopTableModel*, kTopKindCount> FTopModels{};

    // The filter: the condition asked for, the one shown and its result
    // (one entry per session; empty: all pass), and the time range's.
    QString FCondition;
    QString FAppliedCondition;
    std::vector<std::uint8_t> FSqlPass;
    std::vector<std::uint8_t> FRangePass;
    bool FFilterQueued = false; // to run once the registry may be read
    bool FFilterBusy = false;   // a run whose result has not been shown
    std::uint64_t FFilterGeneration = 0;
    TExploreJob FFilterJob;

    // The top tables: counted on a job, which alone touches FTopWork while it
    // runs.
    std::shared_ptr<TTopTables> FTopWork;
    bool FTopComplete = false;
    std::uint64_t FTopGeneration = 0;
    TExploreJob FTopJob;

    // The sort keys of the file text columns, read on a job; what it read
    // so far stays in FKeysWork, which only the job touches while it runs.
    std::uint64_t FKeysGeneration = 0;
    std::map<int, std::shared_ptr<TTextKeys>> FKeysWork;
    TExploreJob FKeysJob;
};
