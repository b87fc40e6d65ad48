#include "viewer/ExploreWindow.h"

#include "platform/Exceptions.h"
#include "query/LogQuery.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kRowHeight = 21;

// Widths of the session table's columns, in the order of `sessions`.
constexpr std::array<int, kSessionColumnCount> kSessionColumnWidths = {
    170, 62, 150, 150, 150, 110, 110, 58, 66, 110, 80, 260, 150, 78, 80,
};

const char* const kTopTitles[kTopKindCount] = {"Remote addresses", "User agents", "Paths"};

QTableView* NewTable(QWidget* parent, const char* name) {
    auto* view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(1);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* columns = view->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setSortIndicatorShown(true);
    return view;
}

QString Grouped(std::int64_t value) {
    return QString::fromStdString(GroupedNumber(value));
}

} // namespace

// ---------------------------------------------------------------------------
// TExploreJob

void TExploreJob::Start(std::function<void(const std::atomic<bool>& cancel)> work) {
    Stop();
    FCancel.store(false);
    FRunning.store(true);
    FThread = std::thread([this, work = std::move(work)] {
        work(FCancel);
        FRunning.store(false);
    });
}

bool TExploreJob::Stop() {
    if (!FThread.joinable())
        return false;
    const bool wasRunning = FRunning.load();
    FCancel.store(true);
    FThread.join();
    FRunning.store(false);
    return wasRunning;
}

// ---------------------------------------------------------------------------
// TExploreWindow

QStringList TExploreWindow::ExampleConditions() {
    return {
        QStringLiteral("requests > 100 AND remote_addr LIKE '10.%'"),
        QStringLiteral("state = 'expired'"),
        QStringLiteral("state = 'id changed'"),
        QStringLiteral("duration_s > 3600"),
        QStringLiteral("user_agent LIKE '%Firefox%'"),
        QStringLiteral("created >= '2024-03-05 14:05' AND created < '2024-03-05 14:10'"),
        QStringLiteral("id IN (SELECT session_id FROM events WHERE path LIKE '/admin%')"),
    };
}

TExploreWindow::TExploreWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ExploreWindow"));
    setWindowTitle(QStringLiteral("Explore"));
    resize(1280, 820);
    CreateComponents();
    ShowCount();
    ShowRange();
}

TExploreWindow::~TExploreWindow() {
    // The widgets outlive this part of the window by a little: what they
    // signal while they are taken down (a focus lost on hiding) must not
    // reach it any more.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // No thread may read the registry once the window is gone.
    FFilterJob.Stop();
    FTopJob.Stop();
    FKeysJob.Stop();
}

void TExploreWindow::CreateComponents() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    // The filter row: the condition, its button, its message and the count.
    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(6);
    auto* filterLabel = new QLabel(QStringLiteral("Filter (SQL over sessions):"), this);
    filterRow->addWidget(filterLabel);
    FilterBox = new QComboBox(this);
    FilterBox->setObjectName(QStringLiteral("FilterBox"));
    FilterBox->setEditable(true);
    FilterBox->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the examples: a condition is typed as it is meant.
    FilterBox->setCompleter(nullptr);
    FilterBox->addItems(ExampleConditions());
    FilterBox->setCurrentIndex(-1);
    FilterBox->setEditText(QString());
    FilterBox->lineEdit()->setPlaceholderText(
        QStringLiteral("a condition, e.g. requests > 100 AND remote_addr LIKE '10.%'"));
    FilterBox->lineEdit()->setClearButtonEnabled(true);
    FilterBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FilterBox->setMinimumContentsLength(40);
    filterLabel->setBuddy(FilterBox);
    filterRow->addWidget(FilterBox, 3);
    FilterButton = new QPushButton(QStringLiteral("Filter"), this);
    FilterButton->setObjectName(QStringLiteral("FilterButton"));
    FilterButton->setAutoDefault(false);
    filterRow->addWidget(FilterButton);
    FilterMessage = new QLabel(this);
    FilterMessage->setObjectName(QStringLiteral("FilterMessage"));
    FilterMessage->setTextFormat(Qt::PlainText);
    FilterMessage->setWordWrap(true);
    FilterMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FilterMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    filterRow->addWidget(FilterMessage, 2);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    filterRow->addWidget(CountLabel);
    layout->addLayout(filterRow);

    // The timeline with its range.
    Timeline = new TTimelineWidget(this);
    Timeline->setObjectName(QStringLiteral("Timeline"));
    Timeline->setMinimumHeight(130);
    layout->addWidget(Timeline);
    auto* rangeRow = new QHBoxLayout;
    RangeLabel = new QLabel(this);
    RangeLabel->setObjectName(QStringLiteral("RangeLabel"));
    RangeLabel->setTextFormat(Qt::PlainText);
    rangeRow->addWidget(RangeLabel, 1);
    ClearRangeButton = new QPushButton(QStringLiteral("Clear Range"), this);
    ClearRangeButton->setObjectName(QStringLiteral("ClearRangeButton"));
    ClearRangeButton->setAutoDefault(false);
    rangeRow->addWidget(ClearRangeButton);
    layout->addLayout(rangeRow);

    // The session table over the top tables.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    SessionTable = NewTable(splitter, "SessionTable");
    FSessionModel = new TSessionTableModel(this);
    FSessionModel->SetTable(&FTable);
    SessionTable->setModel(FSessionModel);
    for (int column = 0; column < kSessionColumnCount; ++column)
        SessionTable->horizontalHeader()->resizeSection(column,
                                                        kSessionColumnWidths[static_cast<std::size_t>(column)]);
    SessionTable->horizontalHeader()->setSortIndicator(scListRow, Qt::AscendingOrder);
    SessionTable->setSortingEnabled(true);

    auto* tops = new QWidget(splitter);
    auto* topsLayout = new QHBoxLayout(tops);
    topsLayout->setContentsMargins(0, 0, 0, 0);
    topsLayout->setSpacing(6);
    for (int kind = 0; kind < kTopKindCount; ++kind) {
        auto* column = new QWidget(tops);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(2);
        QLabel* label = new QLabel(QString::fromLatin1(kTopTitles[kind]), column);
        label->setObjectName(QStringLiteral("TopLabel%1").arg(kind));
        columnLayout->addWidget(label);
        QTableView* view = NewTable(column, "TopTable");
        view->setObjectName(QStringLiteral("TopTable%1").arg(kind));
        auto* model = new TTopTableModel(static_cast<TTopKind>(kind), this);
        view->setModel(model);
        view->horizontalHeader()->setStretchLastSection(false);
        view->horizontalHeader()->setSectionResizeMode(TTopTableModel::ValueColumn, QHeaderView::Stretch);
        view->horizontalHeader()->resizeSection(TTopTableModel::RequestsColumn, 70);
        view->horizontalHeader()->resizeSection(TTopTableModel::SessionsColumn, 70);
        view->horizontalHeader()->setSortIndicator(TTopTableModel::RequestsColumn, Qt::DescendingOrder);
        view->setSortingEnabled(true);
        view->setToolTip(QStringLiteral("Double-click a row to filter the sessions by it"));
        columnLayout->addWidget(view, 1);
        topsLayout->addWidget(column, 1);
        TopLabels[static_cast<std::size_t>(kind)] = label;
        TopTables[static_cast<std::size_t>(kind)] = view;
        FTopModels[static_cast<std::size_t>(kind)] = model;

        connect(view, &QAbstractItemView::activated, this, [this, model](const QModelIndex& index) {
            const TTopEntry* entry = model->EntryAt(index.row());
            if (entry == nullptr)
                return;
            const QString condition = QString::fromStdString(TopFilterCondition(model->Kind(), entry->Value));
            FilterBox->setEditText(condition);
            ApplyFilter(condition);
        });
    }
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    // Events.
    connect(FilterButton, &QPushButton::clicked, this, [this] { ApplyFilter(FilterBox->currentText()); });
    connect(FilterBox->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { ApplyFilter(FilterBox->currentText()); });
    connect(FilterBox, &QComboBox::textActivated, this, [this](const QString& text) { ApplyFilter(text); });
    connect(SessionTable, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        const std::int32_t session = FSessionModel->SessionAt(index.row());
        if (session >= 0)
            emit SessionActivated(session);
    });
    connect(Timeline, &TTimelineWidget::RangeSelected, this, [this](qint64 fromMs, qint64 toMs) {
        ShowRange();
        // While the registry is written, the next fill applies the range.
        if (FSuspended)
            return;
        FRangePass = FSessions != nullptr ? SessionsActiveBetween(*FSessions, fromMs, toMs)
                                          : std::vector<std::uint8_t>();
        ApplyPasses();
    });
    const auto clearRange = [this] {
        Timeline->SetRange(std::nullopt);
        FRangePass.clear();
        ShowRange();
        ApplyPasses();
    };
    connect(Timeline, &TTimelineWidget::RangeCleared, this, clearRange);
    connect(ClearRangeButton, &QPushButton::clicked, this, clearRange);

    setTabOrder(FilterBox, FilterButton);
    setTabOrder(FilterButton, Timeline);
    setTabOrder(Timeline, ClearRangeButton);
    setTabOrder(ClearRangeButton, SessionTable);
    setTabOrder(SessionTable, TopTables[0]);
    setTabOrder(TopTables[0], TopTables[1]);
    setTabOrder(TopTables[1], TopTables[2]);
}

// --- The registry -------------------------------------------------------------

void TExploreWindow::SetSessions(const TSessions* sessions) {
    FFilterJob.Stop();
    FTopJob.Stop();
    FKeysJob.Stop();
    ++FFilterGeneration;
    ++FTopGeneration;
    ++FKeysGeneration;
    FNewRegistry = true;
    FFilterBusy = false;
    FSuspended = false;
    FSessions = sessions;
    FTopWork.reset();
    FKeysWork.clear();
    FTopComplete = false;
    FSqlPass.clear();
    FAppliedCondition.clear();
    FRangePass.clear();
    Timeline->SetRange(std::nullopt);
    for (TTopTableModel* model : FTopModels)
        model->SetSnapshot(nullptr);
    FFilterQueued = !FCondition.isEmpty();
    if (sessions != nullptr) {
        const QString file = QString::fromStdU16String(sessions->FileName());
        setWindowTitle(file.isEmpty() ? QStringLiteral("Explore")
                                      : QStringLiteral("Explore - ") + QFileInfo(file).fileName());
    } else {
        setWindowTitle(QStringLiteral("Explore"));
    }
    if (isVisible()) {
        Fill();
    } else {
        // Let go of what belongs to the old registry now; fill when shown.
        FTable.Reset(nullptr);
        FSessionModel->Reload();
        Timeline->SetTimeline({});
        FDirty = true;
    }
}

void TExploreWindow::SessionsAboutToChange() {
    FSuspended = true;
    ++FFilterGeneration;
    ++FTopGeneration;
    FFilterJob.Stop();
    if (FFilterBusy)
        FFilterQueued = true;
    FFilterBusy = false;
    FTopJob.Stop();
    ++FKeysGeneration;
    FKeysJob.Stop();
}

void TExploreWindow::SessionsChanged() {
    FSuspended = false;
    const bool grew = FSessions != nullptr && FSessions->RecordsFiled() != FRecordsSeen;
    if (!grew) {
        // Nothing was filed: the work goes on from where it stopped (when
        // the window shows, if it is hidden).
        if (!FDirty && isVisible())
            Resume();
        return;
    }
    // New sessions may match the condition too; a Reset Id record may have
    // given a session a new id.
    if (!FCondition.isEmpty())
        FFilterQueued = true;
    FKeysWork.erase(scNewId);
    if (isVisible())
        Fill();
    else
        FDirty = true;
}

void TExploreWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FDirty)
        Fill();
    else
        Resume();
}

void TExploreWindow::Resume() {
    if (FFilterQueued)
        StartFilter();
    if (!FTopComplete && !FTopJob.Running())
        StartTopCount();
    if (!FKeysJob.Running())
        StartKeys();
}

void TExploreWindow::Fill() {
    FDirty = false;
    const std::int32_t current = CurrentSession();

    if (FNewRegistry)
        FTable.Reset(FSessions);
    else
        FTable.Refresh();
    FNewRegistry = false;
    FRecordsSeen = FSessions != nullptr ? FSessions->RecordsFiled() : -1;
    Timeline->SetTimeline(BuildTimeline(FTable));
    const std::size_t count = static_cast<std::size_t>(FTable.Count());
    // New sessions wait for the filter's next run.
    if (!FSqlPass.empty())
        FSqlPass.resize(count, 0);
    if (const auto& range = Timeline->Range(); range && FSessions != nullptr)
        FRangePass = SessionsActiveBetween(*FSessions, range->FromMs, range->ToMs);
    FSessionModel->Reload(ComposedPass());
    SelectSession(current);
    ShowCount();
    ShowRange();

    if (FFilterQueued)
        StartFilter();
    StartTopCount();
    StartKeys();
}

void TExploreWindow::StartKeys() {
    FKeysJob.Stop();
    const std::uint64_t generation = ++FKeysGeneration;
    if (FSessions == nullptr || FSuspended)
        return;
    std::vector<std::shared_ptr<TTextKeys>> missing;
    for (const int column : {scUserAgent, scRemoteAddr, scBrowser, scId, scNewId}) {
        if (FTable.HasTextKeys(column)) {
            FKeysWork.erase(column);
            continue;
        }
        std::shared_ptr<TTextKeys>& work = FKeysWork[column];
        if (!work)
            work = std::make_shared<TTextKeys>(column);
        missing.push_back(work);
    }
    if (missing.empty())
        return;
    const TSessions* sessions = FSessions;
    FKeysJob.Start([this, sessions, missing, generation](const std::atomic<bool>& cancel) {
        for (const std::shared_ptr<TTextKeys>& keys : missing) {
            try {
                if (!keys->Extend(*sessions, &cancel))
                    return;
            } catch (const std::exception&) {
                // A text that cannot be read: the sort reads it again and
                // the cells say why.
                return;
            }
            keys->Ranks();
            QMetaObject::invokeMethod(
                this,
                [this, keys, generation] {
                    if (generation != FKeysGeneration)
                        return;
                    FKeysWork.erase(keys->Column());
                    FTable.SetTextKeys(std::make_unique<TTextKeys>(std::move(*keys)));
                },
                Qt::QueuedConnection);
        }
    });
}

// --- Filter -------------------------------------------------------------------

void TExploreWindow::ApplyFilter(const QString& condition) {
    const QString trimmed = condition.trimmed();
    // The box shows the condition applied, also when it came from elsewhere.
    if (FilterBox->currentText().trimmed() != trimmed)
        FilterBox->setEditText(condition);
    if (trimmed == FCondition && (FilterRunning() || trimmed == FAppliedCondition))
        return;
    FCondition = trimmed;
    FFilterQueued = true;
    if (!FDirty && !FSuspended)
        StartFilter();
}

void TExploreWindow::StartFilter() {
    FFilterJob.Stop();
    const std::uint64_t generation = ++FFilterGeneration;
    FFilterQueued = false;
    FFilterBusy = false;
    if (FCondition.isEmpty() || FSessions == nullptr) {
        FSqlPass.clear();
        FAppliedCondition = FCondition;
        ShowFilterMessage({}, false);
        ApplyPasses();
        emit FilterFinished();
        return;
    }

    struct TOutcome {
        std::vector<std::uint8_t> Pass;
        QString Error;
    };
    const TSessions* sessions = FSessions;
    const std::int32_t count = sessions->Count();
    const QString condition = FCondition;
    // The condition on a line of its own, so that a comment at its end
    // cannot swallow the closing parenthesis.
    const std::string sql = "SELECT list_row FROM sessions WHERE (\n" + condition.toStdString() + "\n)";
    ShowFilterMessage(QStringLiteral("Filtering..."), false);
    FFilterBusy = true;
    FFilterJob.Start([this, sessions, count, sql, generation, condition](const std::atomic<bool>& cancel) {
        auto outcome = std::make_shared<TOutcome>();
        try {
            TLogQuery query(*sessions);
            TQueryStatement statement = query.Prepare(sql, &cancel);
            outcome->Pass.assign(static_cast<std::size_t>(count), 0);
            while (statement.Step()) {
                const std::int64_t row = statement.Integer(0);
                if (row >= 1 && row <= count)
                    outcome->Pass[static_cast<std::size_t>(row - 1)] = 1;
            }
        } catch (const EQueryInterrupted&) {
            return;
        } catch (const Exception& e) {
            outcome->Error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            outcome->Error = QString::fromUtf8(e.what());
        }
        if (cancel.load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, outcome, generation, condition] {
                if (generation != FFilterGeneration)
                    return;
                FFilterBusy = false;
                if (!outcome->Error.isEmpty()) {
                    // The table keeps the last filter that worked.
                    ShowFilterMessage(outcome->Error, true);
                } else {
                    FSqlPass = std::move(outcome->Pass);
                    FAppliedCondition = condition;
                    ShowFilterMessage({}, false);
                    ApplyPasses();
                }
                emit FilterFinished();
            },
            Qt::QueuedConnection);
    });
}

void TExploreWindow::ShowFilterMessage(const QString& text, bool error) {
    FilterMessage->setText(text);
    FilterMessage->setToolTip(error ? text : QString());
    FilterMessage->setStyleSheet(error ? QStringLiteral("color: #ff6b6b;") : QString());
    FilterMessage->setProperty("error", error);
}

void TExploreWindow::ApplyPasses() {
    const std::int32_t current = CurrentSession();
    FSessionModel->SetFilter(ComposedPass());
    SelectSession(current);
    ShowCount();
}

std::vector<std::uint8_t> TExploreWindow::ComposedPass() const {
    std::vector<std::uint8_t> pass;
    const std::size_t count = static_cast<std::size_t>(FTable.Count());
    const bool sql = FSqlPass.size() == count && count > 0;
    const bool range = FRangePass.size() == count && count > 0;
    if (sql && range) {
        pass.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            pass[i] = static_cast<std::uint8_t>(FSqlPass[i] & FRangePass[i]);
    } else if (sql) {
        pass = FSqlPass;
    } else if (range) {
        pass = FRangePass;
    }
    return pass;
}

void TExploreWindow::ShowCount() {
    CountLabel->setText(QStringLiteral("%1 of %2 sessions")
                            .arg(Grouped(FSessionModel->ShownCount()), Grouped(FSessionModel->TotalCount())));
}

void TExploreWindow::ShowRange() {
    const auto& range = Timeline->Range();
    ClearRangeButton->setEnabled(range.has_value());
    if (!range) {
        RangeLabel->setText(QStringLiteral("Time range: the whole file (drag over the timeline to choose one)"));
        return;
    }
    RangeLabel->setText(QStringLiteral("Time range: sessions with an event from %1 to %2")
                            .arg(QString::fromStdString(TimeText(DateTimeOfStamp(range->FromMs))),
                                 QString::fromStdString(TimeText(DateTimeOfStamp(range->ToMs)))));
}

// --- Sessions -------------------------------------------------------------------

std::int32_t TExploreWindow::CurrentSession() const {
    const QModelIndex current = SessionTable->currentIndex();
    return current.isValid() ? FSessionModel->SessionAt(current.row()) : -1;
}

void TExploreWindow::SelectSession(std::int32_t session) {
    if (session < 0)
        return;
    const int row = FSessionModel->RowOf(session);
    if (row < 0)
        return;
    const QModelIndex index = FSessionModel->index(row, 0);
    SessionTable->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    SessionTable->scrollTo(index);
}

// --- Top tables -------------------------------------------------------------------

void TExploreWindow::StartTopCount() {
    FTopJob.Stop();
    const std::uint64_t generation = ++FTopGeneration;
    if (FSessions == nullptr) {
        for (TTopTableModel* model : FTopModels)
            model->SetSnapshot(nullptr);
        return;
    }
    if (FSuspended)
        return;
    if (!FTopWork)
        FTopWork = std::make_shared<TTopTables>();
    FTopComplete = false;
    for (std::size_t kind = 0; kind < FTopModels.size(); ++kind)
        TopLabels[kind]->setText(QString::fromLatin1(kTopTitles[kind]) + QStringLiteral(" (counting...)"));

    const TSessions* sessions = FSessions;
    std::shared_ptr<TTopTables> work = FTopWork;
    FTopJob.Start([this, sessions, work, generation](const std::atomic<bool>& cancel) {
        std::shared_ptr<const TTopSnapshot> snapshot;
        QString error;
        try {
            if (!work->Update(*sessions, cancel))
                return;
            snapshot = std::make_shared<const TTopSnapshot>(work->Snapshot());
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, snapshot, error, generation] {
                if (generation != FTopGeneration)
                    return;
                for (std::size_t kind = 0; kind < FTopModels.size(); ++kind) {
                    const QString title = QString::fromLatin1(kTopTitles[kind]);
                    if (!snapshot) {
                        TopLabels[kind]->setText(title + QStringLiteral(": ") + error);
                        continue;
                    }
                    FTopModels[kind]->SetSnapshot(snapshot);
                    const TTopSnapshot::TTable& table = snapshot->Tables[kind];
                    QString text = title + QStringLiteral(" (%1)").arg(Grouped(table.Distinct));
                    if (static_cast<std::int64_t>(table.Entries.size()) < table.Distinct)
                        text = title + QStringLiteral(" (%1, the %2 with the most requests shown)")
                                           .arg(Grouped(table.Distinct), Grouped(static_cast<std::int64_t>(table.Entries.size())));
                    TopLabels[kind]->setText(text);
                }
                FTopComplete = snapshot != nullptr;
                if (FTopComplete)
                    emit TopTablesCounted();
            },
            Qt::QueuedConnection);
    });
}
