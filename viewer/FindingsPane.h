// The Explore window's Findings tab: the findings of the shown log
// (findings/Findings.h) as a tree by rule, each rule expanding to its
// subjects with their evidence, rules and subjects ordered by severity, then
// count. Computed on a worker inside a pass of the log's gate, again when the
// log is replaced or grows. A subject's evidence names the rows of the events
// grid it means (ID@RECORD of the finding, found in the session's events).
// A double-click asks for the session table to show a finding's sessions and
// for the main window to select those rows; the context menu puts a rule's
// SQL into the filter box or suppresses a subject.
//
// Suppressed subjects are kept in the viewer's settings (ViewerSettings.h),
// compared with findings ignoring the case of ASCII letters, and listed at
// the end of the tree, where each can be brought back. The configuration
// file (thresholds, rules turned off) is read as before; suppressions an
// older version wrote into it are moved to the settings.
#pragma once

#include "findings/Findings.h"
#include "viewer/ShownLog.h"
#include "viewer/ViewerSettings.h"
#include "viewer/WorkerJob.h"

#include <QColor>
#include <QLabel>
#include <QTreeWidget>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class TFindingsPane final : public QWidget {
    Q_OBJECT
public:
    explicit TFindingsPane(QWidget* parent = nullptr);

    // The colour a severity shows in: grey, blue, orange, red.
    static QColor SeverityColor(TSeverity severity);

    // Components.
    QLabel* MessageLabel; // what runs, the count, or the configuration's error
    QTreeWidget* Tree;    // a row per rule found, a child per subject

    // The log to compute for (null: none).
    void SetLog(TShownLog* log);
    // The configuration file to read and to keep suppressions in (empty:
    // the defaults, nothing kept). Computes again.
    void SetConfigPath(const QString& path);
    const QString& ConfigPath() const { return FConfigPath; }
    const TFindingConfig& Config() const { return FConfig; }

    // The findings shown, and whether a computation runs.
    const std::vector<TFinding>& Findings() const { return FFindings; }
    bool Running() const { return FJob->Running() || FAgain || FQuiet->isActive(); }
    std::optional<TSeverity> Highest() const { return HighestSeverity(FFindings); }

    // The finding of a subject row; null for a rule row or none.
    const TFinding* FindingAt(const QTreeWidgetItem* item) const;
    // The condition over `sessions` for a row: a subject's sessions, or a
    // rule's SQL as a filter.
    QString ConditionOf(const QTreeWidgetItem* item) const;
    // Suppresses the subject of a finding: kept in the settings, gone from
    // the tree, listed under "Suppressed".
    void Suppress(const TFinding& finding);
    // Brings back the suppression at index of Suppressed(): its findings
    // show again (computed anew).
    void BringBack(std::size_t index);
    const TSuppressions& Suppressed() const { return FSuppressed; }
    // The row of the tree that lists the suppressions (null: none).
    QTreeWidgetItem* SuppressedRow() const { return FSuppressedRow; }
    // Whether suppressions holds rule and subject, ignoring ASCII case.
    static bool IsSuppressedIn(const TSuppressions& suppressions, TRule rule, const std::string& subject);

    // The rows (0-based) of the events grid that a finding's session means:
    // its list entry (-1 when the registry no longer holds it) and the row
    // of its record.
    struct TSessionRows {
        int Entry = -1;
        QList<int> Rows;
    };
    TSessionRows RowsOf(const TFindingSession& session) const;
    // The evidence as the tree shows it: numbers with the locale's group
    // separators, "1 record" for "1 records", and the rows it means.
    QString EvidenceText(const TFinding& finding) const;

signals:
    // The session table should filter by condition (apply) or take it into
    // its filter box only; with a span (stamps), the timeline should mark it.
    void FilterRequested(const QString& condition, bool apply);
    void SpanRequested(double first, double last);
    // The main window should show the session of entry with rows selected;
    // withNetworkChanges (a rule about the session's networks): also every
    // row whose network differs from the row before.
    void RowsRequested(int entry, const QList<int>& rows, bool withNetworkChanges);
    // New findings are shown.
    void FindingsChanged();

private:
    void Start();
    void Show(std::vector<TFinding> findings, const QString& error);
    void ShowContextMenu(const QPoint& at);
    // The settings' suppressions, with those of the configuration file moved
    // there.
    void LoadSuppressions();
    void SaveSuppressions();
    void ShowSuppressed();

    TShownLog* FLog = nullptr;
    QString FConfigPath;
    TFindingConfig FConfig;
    QString FConfigError;
    std::vector<TFinding> FFindings;
    TSuppressions FSuppressed;
    QTreeWidgetItem* FSuppressedRow = nullptr;
    TWorkerJob* FJob = nullptr;
    bool FAgain = false; // the log grew while a run went on
    // A run gives way to every write of a follow, and starts again once the
    // log has stayed unchanged for a moment: a log that keeps growing keeps
    // the findings of its last complete run.
    QTimer* FQuiet = nullptr;
};
