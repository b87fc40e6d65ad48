/*
 * Computes the findings of the shown log on a worker and lays them out as a tree of rules and
 * their subjects. Start gives the worker copies of the configuration and the suppressions; what
 * comes back is a closure that calls Show, which keeps the list in FFindings and rebuilds the tree
 * from it. Tree rows hold indexes into FFindings or FSuppressed instead of pointers, and the
 * activation and menu handlers go through FindingAt and ConditionOf to turn a row into a filter. A
 * replaced log starts a run at once, while a growing one waits for the quiet timer.
 */
#include "viewer/FindingsPane.h"

#include "findings/RuleSql.h"
#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"
#include "viewer/RegistryGate.h"
#include "viewer/WorkerJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

// The order is that of the header labels set in the constructor, so a column added here needs its
// label at the same place there. kColumnCount stays last to be the count.
enum TColumn { cFinding, cSeverity, cSessions, cAddresses, cFirst, cLast, cEvidence, kColumnCount };

// Where a row keeps its finding: the rule, and for a subject row its index;
// a row of the suppressed list keeps the suppression's index.
constexpr int kRuleRole = Qt::UserRole;
constexpr int kFindingRole = Qt::UserRole + 1;
constexpr int kSuppressionRole = Qt::UserRole + 2;

// The subjects a rule shows at most (highest severity first).
constexpr std::size_t kMaxSubjectRows = 500;
// How long the log stays unchanged before findings are computed again.
constexpr int kQuietMs = 1000;

QIcon SeverityIcon(TSeverity severity) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TFindingsPane::SeverityColor(severity));
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

// A stamp without a text form gives an empty cell.
QString TimeText(TDateTime stamp) {
    return QString::fromStdString(QueryTimeText(stamp).value_or(""));
}

QString Number(std::int64_t value) {
    return QLocale().toString(static_cast<qlonglong>(value));
}

// Severity decides first and the count only breaks ties: High with 1 comes before Medium with 500.
// This relies on TSeverity being declared from mildest to gravest. Equal pairs give false both
// ways, as std::stable_sort requires, and so keep their earlier order.
bool MoreSevereOrMore(TSeverity a, std::int64_t countA, TSeverity b, std::int64_t countB) {
    return a != b ? a > b : countA > countB;
}

// The configuration file at path without its "suppress = ..." lines; every
// other line (comments too) stays as it was.
void RemoveSuppressLines(const QString& path, QString& error) {
    QFile in(path);
    // A file that cannot be opened for reading is left alone, and error is not set.
    if (!in.open(QIODevice::ReadOnly))
        return;
    // Matches "suppress = x", indented or not, but neither "# suppress = x" nor "suppressed = x":
    // only blanks may stand before the word and between it and the equals sign.
    static const QRegularExpression suppressLine(QStringLiteral("^\\s*suppress\\s*="));
    QByteArray kept;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        // The line is decoded for the match only. The bytes kept are the ones read, line end
        // included, so the file's encoding and line ends survive.
        if (!suppressLine.match(QString::fromUtf8(line)).hasMatch())
            kept += line;
    }
    in.close();
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the old file whole. The reading handle is closed before that because Windows may
    // refuse to replace an open file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(kept) != kept.size() || !file.commit())
        error = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
}

} // namespace

TFindingsPane::TFindingsPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    MessageLabel = new QLabel(this);
    MessageLabel->setObjectName(QStringLiteral("FindingsMessage"));
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setWordWrap(true);
    layout->addWidget(MessageLabel);
    Tree = new QTreeWidget(this);
    Tree->setObjectName(QStringLiteral("FindingsTree"));
    Tree->setColumnCount(kColumnCount);
    Tree->setHeaderLabels({QStringLiteral("Finding"), QStringLiteral("Severity"), QStringLiteral("Sessions"),
                           QStringLiteral("Addresses"), QStringLiteral("First"), QStringLiteral("Last"),
                           QStringLiteral("Evidence")});
    Tree->header()->resizeSection(cFinding, 380);
    Tree->header()->resizeSection(cSeverity, 70);
    Tree->header()->resizeSection(cSessions, 70);
    Tree->header()->resizeSection(cAddresses, 75);
    Tree->header()->resizeSection(cFirst, 160);
    Tree->header()->resizeSection(cLast, 160);
    Tree->setUniformRowHeights(true);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    Tree->setToolTip(QStringLiteral("Double-click to filter the sessions and select the rows in the main window; "
                                    "right-click for the rule's SQL or to suppress a subject. Times are the "
                                    "server's local time as written in the log."));
    Tree->headerItem()->setToolTip(cFirst, QStringLiteral("Times are the server's local time as written in the log"));
    Tree->headerItem()->setToolTip(cLast, QStringLiteral("Times are the server's local time as written in the log"));
    Tree->headerItem()->setToolTip(cEvidence, QStringLiteral("What the rule saw, and the rows of the events grid "
                                                             "it means (double-click selects them)"));
    layout->addWidget(Tree, 1);
    // The job and the timer must exist before SetConfigPath below, which ends in Start and uses
    // both. The same goes for the label and the tree, which Show fills.
    FJob = new TWorkerJob(this);
    FQuiet = new QTimer(this);
    FQuiet->setSingleShot(true);
    FQuiet->setInterval(kQuietMs);
    connect(FQuiet, &QTimer::timeout, this, [this] { Start(); });
    SetConfigPath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/findings.conf"));

    connect(Tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item == FSuppressedRow || (item != nullptr && item->parent() == FSuppressedRow))
            return;
        const QString condition = ConditionOf(item);
        if (condition.isEmpty())
            return;
        // A row without a finding of its own has a condition, but no span to mark and no session
        // to open.
        const TFinding* f = FindingAt(item);
        if (f != nullptr)
            emit SpanRequested(f->First, f->Last);
        std::optional<TSessionRows> rows;
        if (f != nullptr && !f->Sessions.empty())
            rows = RowsOf(f->Sessions.front());
        emit FilterRequested(condition, true);
        // Only the finding's first session is opened in the main window, and only while the
        // registry holds it; otherwise Entry is -1. Rows can be empty here, when the session is
        // there but the record was not found in it.
        if (rows && rows->Entry >= 0)
            emit RowsRequested(rows->Entry, rows->Rows,
                               f->Rule == TRule::SeveralNetworks || f->Rule == TRule::FamilySwitch);
    });
    connect(Tree, &QWidget::customContextMenuRequested, this, &TFindingsPane::ShowContextMenu);
}

QColor TFindingsPane::SeverityColor(TSeverity severity) {
    switch (severity) {
    case TSeverity::Info:
        return QColor(0x80, 0x80, 0x80);
    case TSeverity::Low:
        return QColor(0x2E, 0x6D, 0xB4);
    case TSeverity::Medium:
        return QColor(0xE0, 0x8A, 0x00);
    case TSeverity::High:
        return QColor(0xC6, 0x28, 0x28);
    }
    // Reached only by a value outside the enumeration, which gets an invalid colour. The switch
    // has no default, so a compiler can warn when a new severity lacks its case.
    return {};
}

// The old log is disconnected first, or its changes would go on starting runs here. Null is
// allowed: Start then cancels the job and empties the tree.
void TFindingsPane::SetLog(TShownLog* log) {
    if (FLog != nullptr)
        disconnect(FLog, nullptr, this, nullptr);
    FLog = log;
    if (log != nullptr) {
        connect(log, &TShownLog::Replaced, this, [this] {
            FJob->Cancel();
            FAgain = false;
            Start();
        });
        // Starting a running timer begins its wait anew: with changes at 0, 600 and 1200 ms the
        // run begins at about 2200 ms. While a job runs only the flag is set, and the delivery
        // made in Start arms the timer after showing the results.
        connect(log, &TShownLog::Changed, this, [this] {
            if (FJob->Running())
                FAgain = true;
            else
                FQuiet->start();
        });
    }
    Start();
}

void TFindingsPane::SetConfigPath(const QString& path) {
    FConfigPath = path;
    // Both are reset before reading, so nothing of an earlier path lingers when the new file is
    // absent or fails to load.
    FConfig = TFindingConfig();
    FConfigError.clear();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        try {
            FConfig = LoadFindingConfig(path.toStdString());
        } catch (const EFindingConfigError& e) {
            // The defaults stand in for a file that cannot be used.
            FConfigError = QString::fromUtf8(e.what());
        }
    }
    LoadSuppressions();
    Start();
}

// Reads the settings, then merges in what the configuration file holds, skipping pairs already
// known. The settings are written before the lines leave the file: should the removal fail, the
// entries are in both places and the next load skips the duplicates, whereas the other order could
// lose them.
void TFindingsPane::LoadSuppressions() {
    const std::unique_ptr<QSettings> settings = OpenViewerSettings();
    FSuppressed = Suppressions(*settings);
    if (FConfig.Suppressed.empty())
        return;
    // Suppressions an older version kept in the configuration file move to
    // the settings, beside the others.
    for (const auto& [rule, subject] : FConfig.Suppressed)
        if (!IsSuppressedIn(FSuppressed, rule, subject))
            FSuppressed.emplace_back(rule, subject);
    SetSuppressions(*settings, FSuppressed);
    FConfig.Suppressed.clear();
    if (!FConfigPath.isEmpty())
        RemoveSuppressLines(FConfigPath, FConfigError);
}

void TFindingsPane::SaveSuppressions() {
    const std::unique_ptr<QSettings> settings = OpenViewerSettings();
    SetSuppressions(*settings, FSuppressed);
}

// The rule must be equal too: a subject suppressed for one rule still counts as a finding of
// another. "ABC" matches "abc", but letters outside ASCII must be the same.
bool TFindingsPane::IsSuppressedIn(const TSuppressions& suppressions, TRule rule, const std::string& subject) {
    return std::any_of(suppressions.begin(), suppressions.end(), [&](const auto& s) {
        return s.first == rule && EqualIgnoringAsciiCase(s.second, subject);
    });
}

// Clearing the flag and stopping the timer first drops requests that this run already covers, so
// one change does not lead to two runs.
void TFindingsPane::Start() {
    FAgain = false;
    FQuiet->stop();
    const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
    if (sessions == nullptr) {
        FJob->Cancel();
        Show({}, {});
        return;
    }
    MessageLabel->setText(QStringLiteral("Looking for findings..."));
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    // Copies for the worker, which runs while the window's thread may change the members. The
    // shared pointers keep the sessions and the gate alive even if the log is replaced meanwhile.
    const TFindingConfig config = FConfig;
    const TSuppressions suppressed = FSuppressed;
    FJob->Start([this, sessions, gate, config, suppressed](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        // The longest pass of the window: the tables and the timeline
        // beside it are filled first.
        GiveWayToOtherWorkers();
        std::vector<TFinding> findings;
        QString error;
        try {
            // A follow that waits to write goes first: this run ends, and
            // another starts once the log is quiet again.
            TRegistryGate::TReadPass pass(*gate);
            // The callback is how the computation learns that it should stop; a result without a
            // value means it did. The read pass ends with the try block, so the gate is held for
            // the search and the suppression filter, but not while the results are shown.
            std::optional<std::vector<TFinding>> found = FindFindings(
                *sessions, config, [&] { return !cancel.load() && !gate->WriterWaiting(); });
            if (!found) {
                // After a cancel there is nothing to deliver. When a writer was waiting, the
                // delivery only arms the timer, and the tree keeps the findings it has. That
                // happens in the delivery because a QTimer must be started from the thread it
                // lives in.
                if (cancel.load())
                    return {};
                return [this] { FQuiet->start(); };
            }
            findings = std::move(*found);
            std::erase_if(findings,
                          [&](const TFinding& f) { return IsSuppressedIn(suppressed, f.Rule, f.Subject); });
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Catches a cancel that came after the search had finished, so results nobody wants are
        // not shown.
        if (cancel.load())
            return {};
        // The closure is mutable so that the list can be moved on into Show, not copied. After an
        // exception the list is empty and error holds the text. FAgain is tested last: the log
        // grew during this run, so another one is due.
        return [this, findings = std::move(findings), error]() mutable {
            Show(std::move(findings), error);
            if (FAgain)
                FQuiet->start();
        };
    });
}

void TFindingsPane::Show(std::vector<TFinding> findings, const QString& error) {
    // The list shown before may hold tens of thousands of findings.
    FreeInBackground(std::exchange(FFindings, std::move(findings)));
    // clear() deletes the items, the suppressed row among them, so the pointer to it must be
    // dropped here. ShowSuppressed sets it again if there is anything to list.
    Tree->clear();
    FSuppressedRow = nullptr;
    const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
    const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;

    // Each rule's findings, by severity then count; the rules by their
    // highest severity, then how many findings they have.
    struct TRuleGroup {
        TRule Rule;
        std::vector<std::size_t> Members;
        std::int64_t Sessions = 0;
        TSeverity Highest = TSeverity::Info;
    };
    std::vector<TRuleGroup> groups;
    for (std::size_t i = 0; i < FFindings.size(); ++i) {
        const TFinding& f = FFindings[i];
        // Only the last group is compared, so the findings of a rule must stand next to each other
        // in the list: rules A, A, B give two groups, but A, B, A would give three.
        if (groups.empty() || groups.back().Rule != f.Rule)
            groups.push_back({f.Rule, {}, 0, f.Severity});
        TRuleGroup& group = groups.back();
        group.Members.push_back(i);
        group.Sessions += f.SessionCount;
        group.Highest = std::max(group.Highest, f.Severity);
    }
    // The groups sort indexes and leave FFindings in its order, so the index stored in each
    // subject row still leads to its finding.
    for (TRuleGroup& group : groups)
        std::stable_sort(group.Members.begin(), group.Members.end(), [this](std::size_t a, std::size_t b) {
            return MoreSevereOrMore(FFindings[a].Severity, FFindings[a].Count, FFindings[b].Severity,
                                    FFindings[b].Count);
        });
    std::stable_sort(groups.begin(), groups.end(), [](const TRuleGroup& a, const TRuleGroup& b) {
        return MoreSevereOrMore(a.Highest, static_cast<std::int64_t>(a.Members.size()), b.Highest,
                                static_cast<std::int64_t>(b.Members.size()));
    });

    for (const TRuleGroup& group : groups) {
        const TRule rule = group.Rule;
        const TRuleInfo& info = RuleInfo(rule);
        const auto count = static_cast<std::int64_t>(group.Members.size());
        auto* ruleItem = new QTreeWidgetItem(Tree);
        const QString title = QStringLiteral("%1 (%2): %3")
                                  .arg(QString::fromUtf8(info.Title), QString::fromUtf8(info.Id), Number(count));
        ruleItem->setText(cFinding, title);
        ruleItem->setIcon(cFinding, SeverityIcon(group.Highest));
        ruleItem->setText(cSeverity, QString::fromUtf8(SeverityText(group.Highest)));
        // A sum over the rule's findings: a session that belongs to two of them counts twice.
        ruleItem->setText(cSessions, Number(group.Sessions));
        ruleItem->setText(cAddresses, info.Subject == TSubjectKind::Address ? Number(count) : QString());
        ruleItem->setData(cFinding, kRuleRole, static_cast<int>(rule));
        // The -1 is needed because a role that was never set reads as 0, which FindingAt would
        // take for the first finding.
        ruleItem->setData(cFinding, kFindingRole, -1);
        ruleItem->setToolTip(cFinding, title + QStringLiteral("\n\n") +
                                           QString::fromStdString(RuleSql(rule, FConfig, timeout)));
        TDateTime first = FFindings[group.Members.front()].First, last = FFindings[group.Members.front()].Last;
        // The loop runs through the whole group even past the limit, since the rule's first and
        // last times must cover the subjects without a row. With 503 members, 0 to 499 get rows,
        // 500 adds the "... and 3 more" row, and 501 and 502 only widen the span.
        for (std::size_t shown = 0; shown < group.Members.size(); ++shown) {
            const std::size_t i = group.Members[shown];
            const TFinding& f = FFindings[i];
            first = std::min(first, f.First);
            last = std::max(last, f.Last);
            if (shown == kMaxSubjectRows) {
                // A rule with very many subjects shows the first ones: the
                // tree stays quick to fill on the window's thread.
                auto* more = new QTreeWidgetItem(ruleItem);
                more->setText(cFinding, QStringLiteral("... and %1 more (kxlog findings lists them all)")
                                            .arg(Number(count - static_cast<std::int64_t>(kMaxSubjectRows))));
                more->setData(cFinding, kRuleRole, static_cast<int>(rule));
                more->setData(cFinding, kFindingRole, -1);
            }
            if (shown >= kMaxSubjectRows)
                continue;
            auto* item = new QTreeWidgetItem(ruleItem);
            const QString subject = QString::fromStdString(f.Subject);
            const QString evidence = EvidenceText(f);
            item->setText(cFinding, subject);
            item->setToolTip(cFinding, subject);
            item->setIcon(cFinding, SeverityIcon(f.Severity));
            item->setText(cSeverity, QString::fromUtf8(SeverityText(f.Severity)));
            item->setText(cSessions, Number(f.SessionCount));
            item->setTextAlignment(cSessions, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(cFirst, TimeText(f.First));
            item->setText(cLast, TimeText(f.Last));
            item->setText(cEvidence, evidence);
            item->setToolTip(cEvidence, evidence);
            item->setData(cFinding, kRuleRole, static_cast<int>(rule));
            item->setData(cFinding, kFindingRole, static_cast<int>(i));
        }
        ruleItem->setText(cFirst, TimeText(first));
        ruleItem->setText(cLast, TimeText(last));
    }
    for (int column : {cSessions, cAddresses})
        for (int row = 0; row < Tree->topLevelItemCount(); ++row)
            Tree->topLevelItem(row)->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    ShowSuppressed();

    // An error takes precedence over the count. Highest() is dereferenced only in the last branch,
    // where the list holds at least one finding.
    QString text;
    if (!error.isEmpty())
        text = error;
    else if (sessions == nullptr)
        text = QString();
    else if (FFindings.empty())
        text = QStringLiteral("No findings.");
    else
        text = QStringLiteral("%1 %2; the highest severity is %3.")
                   .arg(Number(static_cast<std::int64_t>(FFindings.size())),
                        FFindings.size() == 1 ? QStringLiteral("finding") : QStringLiteral("findings"),
                        QString::fromUtf8(SeverityText(*Highest())));
    if (!FSuppressed.empty())
        text += QStringLiteral(" %1 suppressed (listed last).").arg(Number(static_cast<std::int64_t>(FSuppressed.size())));
    if (!FConfigError.isEmpty())
        text += QStringLiteral(" The configuration was not used: ") + FConfigError;
    // The suffixes above begin with a blank, which would lead the text when no log is shown.
    MessageLabel->setText(text.trimmed());
    emit FindingsChanged();
}

void TFindingsPane::ShowSuppressed() {
    if (FSuppressed.empty())
        return;
    FSuppressedRow = new QTreeWidgetItem(Tree);
    FSuppressedRow->setText(cFinding, QStringLiteral("Suppressed: %1").arg(Number(static_cast<std::int64_t>(FSuppressed.size()))));
    FSuppressedRow->setToolTip(cFinding, QStringLiteral("Subjects left out of the findings; right-click one to "
                                                        "bring it back. Kept in the viewer's settings and read "
                                                        "by kxlog findings too."));
    FSuppressedRow->setForeground(cFinding, palette().brush(QPalette::Disabled, QPalette::Text));
    // The rows of this list carry no kRuleRole, and reading it gives 0, which casts to a TRule
    // without complaint. Code that needs a row's rule has to rule these rows out first by
    // comparing with FSuppressedRow.
    FSuppressedRow->setData(cFinding, kFindingRole, -1);
    FSuppressedRow->setData(cFinding, kSuppressionRole, -1);
    for (std::size_t i = 0; i < FSuppressed.size(); ++i) {
        const auto& [rule, subject] = FSuppressed[i];
        auto* item = new QTreeWidgetItem(FSuppressedRow);
        item->setText(cFinding, QString::fromStdString(subject));
        item->setToolTip(cFinding, QString::fromStdString(subject));
        item->setText(cEvidence, QStringLiteral("%1 (%2)").arg(QString::fromUtf8(RuleInfo(rule).Title),
                                                              QString::fromUtf8(RuleInfo(rule).Id)));
        item->setData(cFinding, kFindingRole, -1);
        item->setData(cFinding, kSuppressionRole, static_cast<int>(i));
    }
}

// Has three outcomes: Entry -1 when the log or the session is gone or the id is not valid UTF-8,
// an entry with no rows when the record is not among the events, or an entry with one row.
TFindingsPane::TSessionRows TFindingsPane::RowsOf(const TFindingSession& session) const {
    TSessionRows rows;
    if (FLog == nullptr || FLog->Shared() == nullptr)
        return rows;
    const TSessions& sessions = FLog->Sessions();
    std::u16string id;
    if (!TryAppendUtf8AsUtf16(id, session.Id))
        return rows;
    const std::int32_t entry = sessions.IndexOf(id);
    if (entry < 0)
        return rows;
    rows.Entry = entry;
    // The events hold their records in file order: the record's row is
    // found by halves.
    const TEventList& events = sessions.Session(entry)->Events();
    // Seq counts from 1 and RecordAt from 0. For records 4, 9, 12, 20 and Seq 13 the search is for
    // 12: middle 2 holds 12, so high becomes 2; middle 1 holds 9, so low becomes 2 and the loop
    // ends. Row 2 is the match, which EvidenceText shows as row 3.
    const std::int64_t record = session.Seq - 1;
    std::size_t low = 0, high = events.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (static_cast<std::int64_t>(events.RecordAt(middle)) < record)
            low = middle + 1;
        else
            high = middle;
    }
    // The search ends at the first record not below the one sought, which may be a later one or
    // the end of the list, so equality is checked before the row is used.
    if (low < events.size() && static_cast<std::int64_t>(events.RecordAt(low)) == record)
        rows.Rows.append(static_cast<int>(low));
    return rows;
}

QString TFindingsPane::EvidenceText(const TFinding& finding) const {
    QString text = QString::fromStdString(finding.Evidence);
    // "1 records", "1 requests": the singular.
    static const QRegularExpression one(
        QStringLiteral("(?<![\\w.:/-])1 (record|request|session|network|user agent|Reset Id|login request)s\\b"));
    text.replace(one, QStringLiteral("1 \\1"));
    // Numbers of four digits or more, not part of an address, a time or a
    // name, grouped as the locale groups them.
    static const QRegularExpression number(QStringLiteral("(?<![\\w.:/-])\\d{4,}(?![\\w.:/-])"));
    // The result is built apart because the match offsets refer to the unchanged text. With an
    // English locale "12345 requests" becomes "12,345 requests". "12345:80" stays whole: the colon
    // blocks the full match, and the next digit blocks a shorter one.
    QString grouped;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = number.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        grouped += text.mid(from, match.capturedStart() - from);
        grouped += Number(match.captured().toLongLong());
        from = match.capturedEnd();
    }
    grouped += text.mid(from);
    text = grouped;
    // The rows are added after the grouping, so that a session id made of digits is not grouped as
    // if it were a number. Sessions whose record was not found are left out.
    QStringList rows;
    for (const TFindingSession& session : finding.Sessions) {
        const TSessionRows found = RowsOf(session);
        if (found.Rows.isEmpty())
            continue;
        rows.append(QStringLiteral("row %1 of %2").arg(Number(found.Rows.front() + 1),
                                                       QString::fromStdString(session.Id)));
    }
    if (!rows.isEmpty())
        text += QStringLiteral(" (%1)").arg(rows.join(QStringLiteral(", ")));
    return text;
}

// The pointer leads into FFindings and holds only until the list changes, which Show and Suppress
// both do. Rule rows, the "more" row and the suppressed list store -1 and give null.
const TFinding* TFindingsPane::FindingAt(const QTreeWidgetItem* item) const {
    if (item == nullptr)
        return nullptr;
    const int index = item->data(cFinding, kFindingRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= FFindings.size())
        return nullptr;
    return &FFindings[static_cast<std::size_t>(index)];
}

QString TFindingsPane::ConditionOf(const QTreeWidgetItem* item) const {
    if (item == nullptr)
        return {};
    if (const TFinding* f = FindingAt(item)) {
        std::vector<std::string> ids;
        for (const TFindingSession& s : f->Sessions)
            ids.push_back(s.Id);
        return QString::fromStdString(SubjectFilterSql(f->Rule, f->Subject, ids));
    }
    // No finding, so the row stands for its rule. The "... and n more" row comes here too and gets
    // the same condition as the rule row above it. Without a log the timeout is 0.
    const auto rule = static_cast<TRule>(item->data(cFinding, kRuleRole).toInt());
    const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
    const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;
    return QString::fromStdString(RuleFilterSql(rule, RuleSql(rule, FConfig, timeout)));
}

void TFindingsPane::Suppress(const TFinding& finding) {
    if (!IsSuppressedIn(FSuppressed, finding.Rule, finding.Subject))
        FSuppressed.emplace_back(finding.Rule, finding.Subject);
    SaveSuppressions();
    // The rule and subject are copied because finding may refer to an element of FFindings, which
    // erase_if moves or destroys while it still compares.
    const TRule rule = finding.Rule;
    const std::string subject = finding.Subject;
    std::erase_if(FFindings,
                  [&](const TFinding& f) { return f.Rule == rule && EqualIgnoringAsciiCase(f.Subject, subject); });
    // No new run is needed, as taking findings out is enough. The move into the parameter leaves
    // FFindings empty before Show exchanges it, so the list is not freed in the background but
    // shown again.
    Show(std::move(FFindings), {});
}

// An index out of range is ignored, and so is -1, which becomes a huge value as std::size_t. A new
// run is needed here because the findings of a suppressed subject are not kept in FFindings.
void TFindingsPane::BringBack(std::size_t index) {
    if (index >= FSuppressed.size())
        return;
    FSuppressed.erase(FSuppressed.begin() + static_cast<std::ptrdiff_t>(index));
    SaveSuppressions();
    Start();
}

void TFindingsPane::ShowContextMenu(const QPoint& at) {
    // The position is in the coordinates of the tree's viewport, which is why the menu is placed
    // through the viewport as well.
    QTreeWidgetItem* item = Tree->itemAt(at);
    if (item == nullptr || item == FSuppressedRow)
        return;
    Tree->setCurrentItem(item);
    QMenu menu(this);
    // The parent is tested for null because a rule row has none and FSuppressedRow is null while
    // nothing is suppressed; the two would compare equal and the rule row would get the wrong
    // menu.
    if (item->parent() != nullptr && item->parent() == FSuppressedRow) {
        const int index = item->data(cFinding, kSuppressionRole).toInt();
        QAction* back = menu.addAction(QStringLiteral("Bring Back %1").arg(item->text(cFinding)));
        back->setObjectName(QStringLiteral("BringBackSubject"));
        connect(back, &QAction::triggered, this, [this, index] { BringBack(static_cast<std::size_t>(index)); });
        menu.exec(Tree->viewport()->mapToGlobal(at));
        return;
    }
    const auto rule = static_cast<TRule>(item->data(cFinding, kRuleRole).toInt());
    QAction* copy = menu.addAction(QStringLiteral("Copy the Rule's SQL to the Filter"));
    copy->setObjectName(QStringLiteral("CopyRuleSql"));
    // Sends apply as false, so the SQL only goes into the filter box. The timeout and
    // configuration are read when the action is chosen, not when the menu opens.
    connect(copy, &QAction::triggered, this, [this, rule] {
        const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
        const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;
        emit FilterRequested(QString::fromStdString(RuleFilterSql(rule, RuleSql(rule, FConfig, timeout))), false);
    });
    if (const TFinding* f = FindingAt(item)) {
        // A copy, because exec() below runs an event loop in which a finished run can replace
        // FFindings and leave f dangling before the action is triggered.
        const TFinding finding = *f;
        QAction* suppress = menu.addAction(QStringLiteral("Suppress %1 for this Rule").arg(QString::fromStdString(f->Subject)));
        suppress->setObjectName(QStringLiteral("SuppressSubject"));
        connect(suppress, &QAction::triggered, this, [this, finding] { Suppress(finding); });
    }
    menu.exec(Tree->viewport()->mapToGlobal(at));
}
