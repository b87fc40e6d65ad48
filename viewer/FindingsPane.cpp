#include "viewer/FindingsPane.h"

#include "findings/RuleSql.h"
#include "query/LogQuery.h"
#include "viewer/RegistryGate.h"
#include "viewer/WorkerJob.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

enum TColumn { cFinding, cSeverity, cSessions, cAddresses, cFirst, cLast, cEvidence, kColumnCount };

// Where a row keeps its finding: the rule, and for a subject row its index.
constexpr int kRuleRole = Qt::UserRole;
constexpr int kFindingRole = Qt::UserRole + 1;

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

QString TimeText(TDateTime stamp) {
    return QString::fromStdString(QueryTimeText(stamp).value_or(""));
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
    Tree->header()->resizeSection(cFinding, 330);
    Tree->header()->resizeSection(cSeverity, 70);
    Tree->header()->resizeSection(cSessions, 70);
    Tree->header()->resizeSection(cAddresses, 75);
    Tree->header()->resizeSection(cFirst, 160);
    Tree->header()->resizeSection(cLast, 160);
    Tree->setUniformRowHeights(true);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    Tree->setToolTip(QStringLiteral("Double-click to filter the sessions; right-click for the rule's SQL"));
    layout->addWidget(Tree, 1);
    FJob = new TWorkerJob(this);
    FQuiet = new QTimer(this);
    FQuiet->setSingleShot(true);
    FQuiet->setInterval(kQuietMs);
    connect(FQuiet, &QTimer::timeout, this, [this] { Start(); });
    SetConfigPath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/findings.conf"));

    connect(Tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QString condition = ConditionOf(item);
        if (condition.isEmpty())
            return;
        if (const TFinding* f = FindingAt(item))
            emit SpanRequested(f->First, f->Last);
        emit FilterRequested(condition, true);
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
    return {};
}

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
    Start();
}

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
    const TFindingConfig config = FConfig;
    FJob->Start([this, sessions, gate, config](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        // The longest pass of the window: the tables and the timeline
        // beside it are filled first.
        GiveWayToOtherWorkers();
        std::vector<TFinding> findings;
        QString error;
        try {
            // A follow that waits to write goes first: this run ends, and
            // another starts once the log is quiet again.
            TRegistryGate::TReadPass pass(*gate);
            std::optional<std::vector<TFinding>> found = FindFindings(
                *sessions, config, [&] { return !cancel.load() && !gate->WriterWaiting(); });
            if (!found) {
                if (cancel.load())
                    return {};
                return [this] { FQuiet->start(); };
            }
            findings = std::move(*found);
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (cancel.load())
            return {};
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
    Tree->clear();
    const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
    const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;
    for (std::size_t begin = 0; begin < FFindings.size();) {
        const TRule rule = FFindings[begin].Rule;
        std::size_t end = begin;
        std::int64_t sessionCount = 0;
        while (end < FFindings.size() && FFindings[end].Rule == rule)
            sessionCount += FFindings[end++].SessionCount;
        const TRuleInfo& info = RuleInfo(rule);
        // Findings come ordered by rule, then severity: the first is the highest.
        const TSeverity highest = FFindings[begin].Severity;
        auto* ruleItem = new QTreeWidgetItem(Tree);
        ruleItem->setText(cFinding, QStringLiteral("%1 (%2): %3").arg(QString::fromUtf8(info.Title),
                                                                     QString::fromUtf8(info.Id))
                                        .arg(end - begin));
        ruleItem->setIcon(cFinding, SeverityIcon(highest));
        ruleItem->setText(cSeverity, QString::fromUtf8(SeverityText(highest)));
        ruleItem->setText(cSessions, QString::number(sessionCount));
        ruleItem->setText(cAddresses,
                          info.Subject == TSubjectKind::Address ? QString::number(end - begin) : QString());
        ruleItem->setData(cFinding, kRuleRole, static_cast<int>(rule));
        ruleItem->setData(cFinding, kFindingRole, -1);
        ruleItem->setToolTip(cFinding, QString::fromStdString(RuleSql(rule, FConfig, timeout)));
        TDateTime first = FFindings[begin].First, last = FFindings[begin].Last;
        for (std::size_t i = begin; i < end; ++i) {
            const TFinding& f = FFindings[i];
            first = std::min(first, f.First);
            last = std::max(last, f.Last);
            if (i - begin == kMaxSubjectRows) {
                // A rule with very many subjects shows the first ones: the
                // tree stays quick to fill on the window's thread.
                auto* more = new QTreeWidgetItem(ruleItem);
                more->setText(cFinding, QStringLiteral("... and %1 more (kxlog findings lists them all)")
                                            .arg(end - begin - kMaxSubjectRows));
                more->setData(cFinding, kRuleRole, static_cast<int>(rule));
                more->setData(cFinding, kFindingRole, -1);
            }
            if (i - begin >= kMaxSubjectRows)
                continue;
            auto* item = new QTreeWidgetItem(ruleItem);
            item->setText(cFinding, QString::fromStdString(f.Subject));
            item->setIcon(cFinding, SeverityIcon(f.Severity));
            item->setText(cSeverity, QString::fromUtf8(SeverityText(f.Severity)));
            item->setText(cSessions, QString::number(f.SessionCount));
            item->setText(cFirst, TimeText(f.First));
            item->setText(cLast, TimeText(f.Last));
            item->setText(cEvidence, QString::fromStdString(f.Evidence));
            item->setData(cFinding, kRuleRole, static_cast<int>(rule));
            item->setData(cFinding, kFindingRole, static_cast<int>(i));
        }
        ruleItem->setText(cFirst, TimeText(first));
        ruleItem->setText(cLast, TimeText(last));
        begin = end;
    }
    QString text;
    if (!error.isEmpty())
        text = error;
    else if (sessions == nullptr)
        text = QString();
    else if (FFindings.empty())
        text = QStringLiteral("No findings.");
    else
        text = QStringLiteral("%1 %2; the highest severity is %3.")
                   .arg(FFindings.size())
                   .arg(FFindings.size() == 1 ? QStringLiteral("finding") : QStringLiteral("findings"))
                   .arg(QString::fromUtf8(SeverityText(*Highest())));
    if (!FConfigError.isEmpty())
        text += QStringLiteral(" The configuration was not used: ") + FConfigError;
    MessageLabel->setText(text.trimmed());
    emit FindingsChanged();
}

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
    const auto rule = static_cast<TRule>(item->data(cFinding, kRuleRole).toInt());
    const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
    const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;
    return QString::fromStdString(RuleFilterSql(rule, RuleSql(rule, FConfig, timeout)));
}

void TFindingsPane::Suppress(const TFinding& finding) {
    FConfig.Suppressed.emplace_back(finding.Rule, finding.Subject);
    if (!FConfigPath.isEmpty()) {
        QDir().mkpath(QFileInfo(FConfigPath).absolutePath());
        QSaveFile file(FConfigPath);
        const std::string text = FormatFindingConfig(FConfig);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file.commit())
            FConfigError = QStringLiteral("%1 could not be written: %2").arg(FConfigPath, file.errorString());
    }
    const TRule rule = finding.Rule;
    const std::string subject = finding.Subject;
    std::erase_if(FFindings, [&](const TFinding& f) { return f.Rule == rule && f.Subject == subject; });
    Show(std::move(FFindings), {});
}

void TFindingsPane::ShowContextMenu(const QPoint& at) {
    QTreeWidgetItem* item = Tree->itemAt(at);
    if (item == nullptr)
        return;
    Tree->setCurrentItem(item);
    QMenu menu(this);
    const auto rule = static_cast<TRule>(item->data(cFinding, kRuleRole).toInt());
    QAction* copy = menu.addAction(QStringLiteral("Copy the Rule's SQL to the Filter"));
    copy->setObjectName(QStringLiteral("CopyRuleSql"));
    connect(copy, &QAction::triggered, this, [this, rule] {
        const std::shared_ptr<const TSessions> sessions = FLog != nullptr ? FLog->Shared() : nullptr;
        const std::int32_t timeout = sessions != nullptr ? sessions->SessionTimeout() : 0;
        emit FilterRequested(QString::fromStdString(RuleFilterSql(rule, RuleSql(rule, FConfig, timeout))), false);
    });
    if (const TFinding* f = FindingAt(item)) {
        const TFinding finding = *f;
        QAction* suppress = menu.addAction(QStringLiteral("Suppress %1 for this Rule").arg(QString::fromStdString(f->Subject)));
        suppress->setObjectName(QStringLiteral("SuppressSubject"));
        connect(suppress, &QAction::triggered, this, [this, finding] { Suppress(finding); });
    }
    menu.exec(Tree->viewport()->mapToGlobal(at));
}
