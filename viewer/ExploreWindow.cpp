/*
 * Drives a window that filters, charts, lists and exports the sessions of one log. Slow work runs
 * in jobs that capture shared pointers on the GUI thread, read the registry under a read pass of
 * the log's gate, and return a closure that puts the result into the widgets; an empty closure
 * means the run was stopped. A filter run turns the typed condition into a byte per session,
 * StartCompose combines that with the time range and the sort order, and ShowView puts the outcome
 * on screen. LogReplaced drops whatever belongs to the previous registry, while LogChanged asks
 * for another round when records were added. While the window is hidden, work is only noted in
 * FDirty and FFilterQueued, and showEvent catches up.
 */
#include "viewer/ExploreWindow.h"

#include "platform/Exceptions.h"
#include "query/LogQuery.h"
#include "report/ReportData.h"
#include "report/ReportHtml.h"
#include "viewer/ViewerSettings.h"
#include "viewer/WorkerJob.h"

#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int kRowHeight = 21;
// The longest a filter may run; it holds following back meanwhile (the
// status bar says so).
constexpr double kFilterTimeLimitS = 60.0;

// Widths of the session table's columns, in the order of `sessions`.
constexpr std::array<int, kSessionColumnCount> kSessionColumnWidths = {
    170, 62, 150, 150, 150, 110, 110, 58, 66, 110, 80, 260, 150, 78, 190, 160,
};

// The order an operator reads a session in: who and how it ended, when and
// how long, how busy, from where; the raw day-number stamps last and hidden.
constexpr std::array<int, kSessionColumnCount> kSessionColumnOrder = {
    scId,     scState,      scCreated, scLastAccess, scDurationS,    scEvents,     scRequests, scRemoteAddr,
    scBrowser, scUserAgent, scNewId,   scDestroyed,  scListRow,      scFile,       scCreatedStamp, scLastStamp,
};
// They still need a place in the order above, because the check below wants each column there.
// SetDefaultColumns hides them, and the header's menu can bring them back.
constexpr std::array<int, 2> kHiddenColumns = {scCreatedStamp, scLastStamp};

// Every column once: a column added to `sessions` must find its place here.
constexpr bool EveryColumnOnce(const std::array<int, kSessionColumnCount>& order) {
    std::array<bool, kSessionColumnCount> seen{};
    for (const int column : order) {
        // With the array's length fixed at the column count, no value out of range and none
        // repeated, the list must hold each column exactly once. A column listed twice is caught
        // at its second place, which also reveals that another one is missing.
        if (column < 0 || column >= kSessionColumnCount || seen[static_cast<std::size_t>(column)])
            return false;
        seen[static_cast<std::size_t>(column)] = true;
    }
    return true;
}
// Breaks the build rather than the table. A list left one entry short is padded with 0 by the
// language, so column 0, when it is listed already, stands there twice and the check fails.
static_assert(EveryColumnOnce(kSessionColumnOrder));

// Indexed by the same number that CreateComponents casts to TTopKind, so the titles have to follow
// the order of that enumeration.
const char* const kTopTitles[kTopKindCount] = {"Remote addresses", "User agents", "Paths"};

// The setup the session table and the top tables share. The parent owns the view. The caller sets
// the model, the column widths and the sort column, and turns sorting on last.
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
    // A header's smallest section size comes from the font unless it is set; at 1 it cannot stand
    // above kRowHeight.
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
// TExploreWindow

QStringList TExploreWindow::ExampleConditions() {
    // Offered in the box from the start, and by RestoreSettings after the remembered conditions.
    // StartFilter puts such a text into the WHERE of a SELECT over sessions, so the columns of
    // that table can be used, and subqueries over other tables such as events as in the last
    // example.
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

// The jobs and the work objects exist before the widgets, since signals raised while the widgets
// are set up can already reach StartCompose. ShowCount and ShowRange read the session model and
// the timeline, so they have to follow CreateComponents. The work objects are shared pointers so
// that a run can hold on to one the window has already let go.
TExploreWindow::TExploreWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ExploreWindow"));
    FComposeJob = new TWorkerJob(this);
    FFilterJob = new TWorkerJob(this);
    FTopJob = new TWorkerJob(this);
    FExportJob = new TWorkerJob(this);
    FReportJob = new TWorkerJob(this);
    FWork = std::make_shared<TExploreWork>();
    FTopWork = std::make_shared<TTopWork>();
    setWindowTitle(QStringLiteral("Explore"));
    resize(1280, 820);
    CreateComponents();
    ShowCount();
    ShowRange();
}

// The log is not a child of the window, so the loop over the children does not cut its signals;
// SetLog(nullptr) does that. It also goes through LogReplaced, which cancels the compose, filter
// and top runs and hands their large results to the background.
TExploreWindow::~TExploreWindow() {
    // The widgets outlive this part of the window by a little: what they
    // signal while they are taken down (a focus lost on hiding) must not
    // reach it any more.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // The jobs, children of the window, wait for their runs as they go;
    // what the runs read they hold themselves.
    SetLog(nullptr);
}

// Builds the widgets from top to bottom and connects them. Nothing is loaded here: until SetLog
// gives the window a log, StartCompose only marks it dirty.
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
    // Pressing Enter must not add the typed text to the list by itself. RememberCondition adds it
    // once the condition has run without an error.
    FilterBox->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the examples: a condition is typed as it is meant.
    FilterBox->setCompleter(nullptr);
    FilterBox->addItems(ExampleConditions());
    // Adding items to an empty combo box selects the first of them and copies it into the edit
    // field. Without these two lines the window would open with the first example standing there
    // as if it had been typed.
    FilterBox->setCurrentIndex(-1);
    FilterBox->setEditText(QString());
    FilterBox->lineEdit()->setPlaceholderText(
        QStringLiteral("a condition, e.g. requests > 100 AND remote_addr LIKE '10.%'"));
    FilterBox->lineEdit()->setClearButtonEnabled(true);
    // The box takes its width from the 24 characters below and not from its longest item, so a
    // long remembered condition cannot widen the window.
    FilterBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FilterBox->setMinimumContentsLength(24);
    filterLabel->setBuddy(FilterBox);
    filterRow->addWidget(FilterBox, 3);
    FilterButton = new QPushButton(QStringLiteral("Filter"), this);
    FilterButton->setObjectName(QStringLiteral("FilterButton"));
    FilterButton->setAutoDefault(false);
    filterRow->addWidget(FilterButton);
    FilterMessage = new QLabel(this);
    FilterMessage->setObjectName(QStringLiteral("FilterMessage"));
    // Messages can quote the condition, and a text such as "requests < 5" must not be taken for
    // rich text.
    FilterMessage->setTextFormat(Qt::PlainText);
    FilterMessage->setWordWrap(true);
    FilterMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FilterMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    filterRow->addWidget(FilterMessage, 2);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CountLabel->setToolTip(QStringLiteral("Sessions in the table (those that pass the filter and, when one is "
                                          "chosen, have an event in the time range) of all sessions in the file"));
    filterRow->addWidget(CountLabel);
    layout->addLayout(filterRow);

    // The timeline with its range. It counts the whole file: it is where a
    // range is chosen, so the table's range and filter do not thin it.
    TimelineLabel = new QLabel(
        QStringLiteral("Timeline of the whole file: requests (bars) and live sessions (line); the filter does "
                       "not apply. Drag over it to show only the sessions of a time range."),
        this);
    TimelineLabel->setObjectName(QStringLiteral("TimelineLabel"));
    TimelineLabel->setTextFormat(Qt::PlainText);
    // Long captions wrap: the window fits a laptop's screen.
    TimelineLabel->setWordWrap(true);
    TimelineLabel->setToolTip(QStringLiteral("Times here and in the table are the server's local time as "
                                             "written in the log, to the millisecond."));
    layout->addWidget(TimelineLabel);
    Timeline = new TTimelineWidget(this);
    Timeline->setObjectName(QStringLiteral("Timeline"));
    Timeline->setMinimumHeight(130);
    layout->addWidget(Timeline);
    auto* rangeRow = new QHBoxLayout;
    RangeLabel = new QLabel(this);
    RangeLabel->setObjectName(QStringLiteral("RangeLabel"));
    RangeLabel->setTextFormat(Qt::PlainText);
    RangeLabel->setWordWrap(true);
    rangeRow->addWidget(RangeLabel, 1);
    ClearRangeButton = new QPushButton(QStringLiteral("Clear Range"), this);
    ClearRangeButton->setObjectName(QStringLiteral("ClearRangeButton"));
    ClearRangeButton->setAutoDefault(false);
    rangeRow->addWidget(ClearRangeButton);
    // The table as shown (its rows, in its order, its columns shown) to a
    // CSV file; Ctrl+C in the table copies the selected rows.
    ExportMessage = new QLabel(this);
    ExportMessage->setObjectName(QStringLiteral("ExportMessage"));
    ExportMessage->setTextFormat(Qt::PlainText);
    ExportMessage->setWordWrap(true);
    rangeRow->addWidget(ExportMessage);
    ExportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    ExportButton->setAutoDefault(false);
    rangeRow->addWidget(ExportButton);
    connect(ExportButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the table"), QString(),
                                                          QStringLiteral("CSV files (*.csv);;All files (*)"));
        // The dialog returns an empty path when it is cancelled. It must stop here, because
        // StartRowsJob reads an empty path as a request to copy to the clipboard.
        if (!path.isEmpty())
            ExportCsv(path);
    });
    ReportButton = new QPushButton(QStringLiteral("Save Report..."), this);
    ReportButton->setObjectName(QStringLiteral("ReportButton"));
    ReportButton->setAutoDefault(false);
    rangeRow->addWidget(ReportButton);
    connect(ReportButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the report"), QString(),
                                                          QStringLiteral("HTML files (*.html);;All files (*)"));
        if (!path.isEmpty())
            SaveReport(path);
    });
    layout->addLayout(rangeRow);

    // The session table over the top tables.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("ExploreSplitter"));
    Splitter = splitter;
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    SessionTable = NewTable(splitter, "SessionTable");
    SessionTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SessionTable->installEventFilter(this);
    FSessionModel = new TSessionTableModel(this);
    SessionTable->setModel(FSessionModel);
    // The view is not sorted in place: the model's sort column and order are read by StartCompose,
    // and a background run delivers the rows in their new order. The argument true says that the
    // set of rows stays the same.
    connect(FSessionModel, &TSessionTableModel::SortRequested, this, [this] { StartCompose(true); });
    // Columns: moved by dragging their headers, shown and hidden from the
    // header's menu.
    QHeaderView* sessionColumns = SessionTable->horizontalHeader();
    sessionColumns->setSectionsMovable(true);
    sessionColumns->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sessionColumns, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowColumnMenu(SessionTable->horizontalHeader()->mapToGlobal(pos)); });
    SetDefaultColumns();
    // Must come before sorting is enabled, because setSortingEnabled sorts at once by the column
    // the header marks.
    sessionColumns->setSortIndicator(scListRow, Qt::AscendingOrder);
    SessionTable->setSortingEnabled(true);

    LowerTabs = new QTabWidget(splitter);
    LowerTabs->setObjectName(QStringLiteral("LowerTabs"));
    auto* tops = new QWidget(LowerTabs);
    LowerTabs->addTab(tops, QStringLiteral("Top Tables"));
    Findings = new TFindingsPane(LowerTabs);
    LowerTabs->addTab(Findings, QStringLiteral("Findings"));
    connect(Findings, &TFindingsPane::SpanRequested, this, [this](double first, double last) {
        // The timeline's range excludes its end while a finding names its last moment, hence the
        // one millisecond added below: first 1000 and last 5000 become [1000, 5001), which still
        // holds an event at 5000. A span with an invalid stamp at either end, or with its ends
        // reversed, leaves the range as it is.
        const std::int64_t from = ValidMillisecondStamp(first), to = ValidMillisecondStamp(last);
        if (from != kNoStamp && to != kNoStamp && from <= to)
            Timeline->SetRange(TTimelineWidget::TRange{from, to + 1});
        ShowRange();
    });
    // With apply false the condition is only placed in the box, for the user to change or run.
    connect(Findings, &TFindingsPane::FilterRequested, this, [this](const QString& condition, bool apply) {
        FilterBox->setEditText(condition);
        if (apply)
            ApplyFilter(condition);
    });
    auto* topsLayout = new QHBoxLayout(tops);
    topsLayout->setContentsMargins(0, 0, 0, 0);
    topsLayout->setSpacing(6);
    // One number ties a top table together: it picks the title, the TTopKind of the model, the
    // object names and the slots in TopLabels, TopTables and FTopModels. StartTopCount relies on
    // the same numbering when it fills them from a snapshot.
    for (int kind = 0; kind < kTopKindCount; ++kind) {
        auto* column = new QWidget(tops);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(2);
        QLabel* label = new QLabel(QString::fromLatin1(kTopTitles[kind]), column);
        label->setObjectName(QStringLiteral("TopLabel%1").arg(kind));
        // What a table counts can be long: it wraps in its column.
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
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
            // The value of the row becomes a condition over sessions and takes the path of a typed
            // filter. It replaces the condition in the box and is not added to it.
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
    // The stamps the signal carries are not needed: ShowRange and StartCompose both ask the
    // timeline for its current range.
    connect(Timeline, &TTimelineWidget::RangeSelected, this, [this] {
        ShowRange();
        StartCompose(false);
    });
    // Serves both the button and the timeline's own signal. SetRange does not signal, so clearing
    // the range here cannot come back as another RangeCleared.
    const auto clearRange = [this] {
        Timeline->SetRange(std::nullopt);
        ShowRange();
        StartCompose(false);
    };
    connect(Timeline, &TTimelineWidget::RangeCleared, this, clearRange);
    connect(ClearRangeButton, &QPushButton::clicked, this, clearRange);

    // Ctrl+F: the filter box, its text selected, wherever the focus is.
    auto* filterKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    filterKey->setObjectName(QStringLiteral("FilterShortcut"));
    filterKey->setContext(Qt::WindowShortcut);
    connect(filterKey, &QShortcut::activated, this, [this] {
        FilterBox->setFocus(Qt::ShortcutFocusReason);
        FilterBox->lineEdit()->selectAll();
    });

    setTabOrder(FilterBox, FilterButton);
    setTabOrder(FilterButton, Timeline);
    setTabOrder(Timeline, ClearRangeButton);
    setTabOrder(ClearRangeButton, SessionTable);
    setTabOrder(SessionTable, TopTables[0]);
    setTabOrder(TopTables[0], TopTables[1]);
    setTabOrder(TopTables[1], TopTables[2]);
}

// --- The session table's columns ----------------------------------------------------

void TExploreWindow::SetDefaultColumns() {
    QHeaderView* columns = SessionTable->horizontalHeader();
    for (int visual = 0; visual < kSessionColumnCount; ++visual) {
        const int logical = kSessionColumnOrder[static_cast<std::size_t>(visual)];
        // The positions left of this one are settled already, so the wanted column stands here or
        // further right. Its place is looked up anew each time, because earlier moves have shifted
        // the columns in between.
        columns->moveSection(columns->visualIndex(logical), visual);
        // The order table is indexed by position but the width table by logical column, so a
        // change to the order leaves the widths alone.
        columns->resizeSection(logical, kSessionColumnWidths[static_cast<std::size_t>(logical)]);
        columns->setSectionHidden(logical, false);
    }
    // Hidden after they were given their widths: the header keeps the size of a hidden section and
    // uses it when the menu shows the column again.
    for (const int hidden : kHiddenColumns)
        columns->setSectionHidden(hidden, true);
}

// Builds a new menu for each call, with the columns in their present order from left to right. It
// is returned without being shown; once shown, it deletes itself on closing.
QMenu* TExploreWindow::ColumnMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ColumnMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QHeaderView* columns = SessionTable->horizontalHeader();
    // Counted once for the whole menu. That is enough, because choosing an entry closes the menu
    // and the next one counts again.
    int shown = 0;
    for (int logical = 0; logical < kSessionColumnCount; ++logical)
        shown += columns->isSectionHidden(logical) ? 0 : 1;
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int logical = columns->logicalIndex(visual);
        QAction* action = menu->addAction(SessionHeaderText(logical));
        action->setCheckable(true);
        action->setChecked(!columns->isSectionHidden(logical));
        // The last column shown stays.
        action->setEnabled(!action->isChecked() || shown > 1);
        // Connected after setChecked, so that setting the first tick does not already count as a
        // change by the user.
        connect(action, &QAction::toggled, this, [this, logical](bool on) {
            QHeaderView* header = SessionTable->horizontalHeader();
            header->setSectionHidden(logical, !on);
            // A column may come back too narrow to read, so below twice the header's minimum it
            // gets its default width. With a minimum of 30 pixels, a column returning at 50 is
            // widened, while one returning at 60 keeps its size.
            if (on && header->sectionSize(logical) < header->minimumSectionSize() * 2)
                header->resizeSection(logical, kSessionColumnWidths[static_cast<std::size_t>(logical)]);
        });
    }
    menu->addSeparator();
    QAction* defaults = menu->addAction(QStringLiteral("Default Columns"));
    defaults->setObjectName(QStringLiteral("DefaultColumnsAction"));
    connect(defaults, &QAction::triggered, this, [this] { SetDefaultColumns(); });
    return menu;
}

void TExploreWindow::ShowColumnMenu(const QPoint& globalPos) {
    ColumnMenu()->popup(globalPos);
}

// --- Export and copy ------------------------------------------------------------------

std::vector<int> TExploreWindow::ShownColumns() const {
    // Logical column numbers in the order they stand on screen, without the hidden ones. Export
    // and copy both use this list, so what they write follows the columns as the user arranged
    // them.
    std::vector<int> columns;
    const QHeaderView* header = SessionTable->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            columns.push_back(logical);
    }
    return columns;
}

void TExploreWindow::ExportCsv(const QString& path) {
    // The empty list is only a filler: for a file, StartRowsJob puts the full span of shown rows
    // in its place.
    StartRowsJob(path, {});
}

void TExploreWindow::CopySelectedRows() {
    // The selected rows as ranges: a handful even when all are selected.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : SessionTable->selectionModel()->selection())
        ranges.emplace_back(range.top(), range.bottom());
    // The selection does not promise its ranges in table order. If rows 7 to 9 were selected first
    // and row 2 later, sorting gives (2,2), (7,9), and the copy reads from top to bottom as the
    // table does.
    std::sort(ranges.begin(), ranges.end());
    if (ranges.empty())
        return;
    StartRowsJob(QString(), std::move(ranges));
}

// Writes rows of the shown view to a CSV file or, when the path is empty, to the clipboard
// separated by tabs. Ranges are pairs of first and last row, both included. Columns, header line
// and ranges are fixed here on the GUI thread, because the run must not touch widgets; the view is
// held by a shared pointer, so a table composed later does not change what is written.
void TExploreWindow::StartRowsJob(const QString& path, std::vector<std::pair<int, int>> ranges) {
    const std::shared_ptr<const TExploreView> view = FSessionModel->View();
    if (!view || !view->Table || !view->Rows || FLog == nullptr) {
        ExportMessage->setText(QStringLiteral("Nothing to export: no file is shown."));
        emit RowsWritten();
        return;
    }
    const bool toFile = !path.isEmpty();
    const std::vector<int> columns = ShownColumns();
    QStringList headers;
    for (const int column : columns)
        headers.append(CsvField(SessionHeaderText(column)));
    const QString headerLine = headers.join(QLatin1Char(','));
    // The rows the table shows (those revealed so far are all of them).
    const int shown = FSessionModel->rowCount();
    // With no rows this is {0, -1}: the loop below does not run, and the file holds the header
    // line alone.
    if (toFile)
        ranges = {{0, shown - 1}};
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    ExportMessage->setText(toFile ? QStringLiteral("Exporting...") : QStringLiteral("Copying..."));
    FExportJob->Start([this, view, columns, headerLine, ranges, path, toFile,
                       gate](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        QString text;
        QString error;
        std::int64_t written = 0;
        try {
            // QSaveFile writes beside the target and puts the result in its place only on
            // commit(). A run that is stopped or fails therefore leaves an existing file of that
            // name as it was. When copying, the object is made but not opened.
            QSaveFile file(path);
            if (toFile && !file.open(QIODevice::WriteOnly))
                throw Exception(u"cannot write " + path.toStdU16String() + u": " + file.errorString().toStdU16String());
            if (toFile)
                text = headerLine + QStringLiteral("\r\n");
            // Held while cells are read, since their texts come from the registry, which a
            // followed log may extend.
            TRegistryGate::TReadPass pass(*gate);
            const std::vector<std::int32_t>& rows = view->Rows->Rows;
            for (const auto& [top, bottom] : ranges) {
                for (int row = std::max(top, 0); row <= bottom && row < static_cast<int>(rows.size()); ++row) {
                    const std::int32_t session = rows[static_cast<std::size_t>(row)];
                    for (std::size_t i = 0; i < columns.size(); ++i) {
                        const QString cell = SessionCellText(*view->Table, session, columns[i]);
                        text += toFile ? CsvField(cell) : cell;
                        text += i + 1 < columns.size() ? (toFile ? QStringLiteral(",") : QStringLiteral("\t"))
                                                       : QStringLiteral("\r\n");
                    }
                    ++written;
                    // Every 4096 rows the run looks for a cancel, lets others in through the gate
                    // and, for a file, empties its buffer. For 10000 rows that happens at 4096 and
                    // 8192, and the last 1808 are written after the loops. For the clipboard the
                    // text has to grow to the end, as it is handed over in one piece.
                    if (written % 4096 == 0) {
                        if (cancel.load() || !pass.Yield())
                            return {};
                        if (toFile) {
                            file.write(text.toUtf8());
                            text.clear();
                        }
                    }
                }
            }
            if (toFile) {
                file.write(text.toUtf8());
                text.clear();
                // The results of the writes above are not looked at one by one: QSaveFile
                // remembers a failed write and commit() then returns false.
                if (!file.commit())
                    throw Exception(u"cannot write " + path.toStdU16String() + u": " +
                                    file.errorString().toStdU16String());
            } else {
                // Takes off the last "\r\n", so that pasting does not add an empty row. Two rows
                // "a\tb\r\nc\td\r\n" end as "a\tb\r\nc\td".
                text.chop(2);
            }
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // The clipboard and the label belong to the GUI thread, so they are touched only in this
        // closure. An error replaces the message and leaves the clipboard as it was.
        return [this, text, error, written, path, toFile] {
            if (!error.isEmpty())
                ExportMessage->setText(error);
            else if (toFile)
                ExportMessage->setText(QStringLiteral("%1 sessions exported to %2")
                                           .arg(Grouped(written), QFileInfo(path).fileName()));
            else {
                QGuiApplication::clipboard()->setText(text);
                ExportMessage->setText(QStringLiteral("%1 sessions copied").arg(Grouped(written)));
            }
            emit RowsWritten();
        };
    });
}

// Computes the report from the sessions rather than from the table's rows, with the same filter
// and range as its scope. The sort order and the choice of columns play no part.
void TExploreWindow::SaveReport(const QString& path) {
    if (FLog == nullptr || FSessions == nullptr) {
        ExportMessage->setText(QStringLiteral("Nothing to report: no file is shown."));
        emit ReportSaved();
        return;
    }
    // The part of the log the table shows.
    TReportRequest request;
    for (const QString& file : FLog->Paths())
        request.Files.push_back(file.toStdString());
    std::shared_ptr<const std::vector<std::uint8_t>> pass;
    // The condition applied, not the text in the box: after a failed filter the table still shows
    // the last one that worked, and the report has to agree with the table. The pass computed for
    // it goes along.
    if (!FAppliedCondition.isEmpty()) {
        request.Scope.Where = FAppliedCondition.toStdString();
        pass = FSqlPass;
    }
    if (const auto& range = Timeline->Range()) {
        request.Scope.FromMs = range->FromMs;
        request.Scope.ToMs = range->ToMs;
    }
    const TReportPage page{"kxlogviewer " KX_VERSION,
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()};
    const std::shared_ptr<const TSessions> sessions = FSessions;
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    ExportMessage->setText(QStringLiteral("Writing the report..."));
    // The lambda is mutable because the request is completed inside the run. WherePass is a plain
    // pointer; the captured shared pointer keeps the bytes alive for as long as the run needs
    // them, and it is null when there is no filter.
    FReportJob->Start([this, request, pass, page, sessions, gate,
                       path](const std::atomic<bool>& cancel) mutable -> TWorkerJob::TDelivery {
        QString error;
        try {
            std::optional<TReportData> report;
            {
                // The inner block ends the read pass once the figures are computed, so building
                // the HTML and writing the file do not hold back a followed log. A cancel or a
                // refused Yield leaves the report empty, and nothing is written.
                TRegistryGate::TReadPass readPass(*gate);
                request.WherePass = pass.get();
                report = ComputeReport(*sessions, request, [&] { return !cancel.load() && readPass.Yield(); });
            }
            if (!report)
                return {};
            const std::string html = ReportHtml(*report, page);
            QSaveFile file(path);
            // The order matters: commit() is reached only when the file was opened and the full
            // number of bytes was taken, so a partial report does not replace an earlier file.
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(html.data(), static_cast<qint64>(html.size())) != static_cast<qint64>(html.size()) ||
                !file.commit())
                error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        return [this, error, path] {
            ExportMessage->setText(error.isEmpty() ? QStringLiteral("Report saved to %1").arg(QFileInfo(path).fileName())
                                                   : error);
            emit ReportSaved();
        };
    });
}

bool TExploreWindow::eventFilter(QObject* watched, QEvent* event) {
    // Caught before the table sees it, because a Qt item view answers the copy key itself with the
    // text of the current cell only. Returning true keeps that from happening after the rows were
    // copied.
    if (watched == SessionTable && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        CopySelectedRows();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- What is remembered ---------------------------------------------------------------

void TExploreWindow::RememberCondition(const QString& condition) {
    AddRecentCondition(*OpenViewerSettings(), condition);
    // Offered in the box from now on, first; a condition offered already
    // keeps its place.
    if (FilterBox->findText(condition) < 0) {
        // This is called when a filter run ends, and the user may have typed on in the meantime.
        // Adding an item can change the selection and the edit text, so the text is put back
        // afterwards.
        const QString text = FilterBox->currentText();
        FilterBox->insertItem(0, condition);
        FilterBox->setCurrentIndex(-1);
        FilterBox->setEditText(text);
    }
}

void TExploreWindow::SaveSettings(QSettings& settings) const {
    SaveWindowState(settings, QStringLiteral("explore"), *this, {Splitter});
    SaveHeaderState(settings, QStringLiteral("explore/columns"), *SessionTable->horizontalHeader());
}

// The return value tells the caller whether a window placement was restored; the columns and the
// conditions are restored either way. The keys must match those in SaveSettings.
bool TExploreWindow::RestoreSettings(QSettings& settings) {
    const bool placed = RestoreWindowState(settings, QStringLiteral("explore"), *this, {Splitter});
    RestoreHeaderState(settings, QStringLiteral("explore/columns"), *SessionTable->horizontalHeader());
    // The recent conditions, then the examples not among them.
    QStringList offered = RecentConditions(settings);
    for (const QString& example : ExampleConditions())
        if (!offered.contains(example))
            offered.append(example);
    // clear() empties the edit field as well, so a condition already typed is carried over the
    // rebuilding of the list.
    const QString text = FilterBox->currentText();
    FilterBox->clear();
    FilterBox->addItems(offered);
    FilterBox->setCurrentIndex(-1);
    FilterBox->setEditText(text);
    return placed;
}

// --- The log ------------------------------------------------------------------

void TExploreWindow::SetLog(TShownLog* log) {
    // The old log is disconnected first, so that its signals no longer reach this window. Null is
    // allowed: LogReplaced, called directly below, then empties the view.
    if (FLog != nullptr)
        disconnect(FLog, nullptr, this, nullptr);
    FLog = log;
    Findings->SetLog(log);
    if (log != nullptr) {
        connect(log, &TShownLog::Replaced, this, &TExploreWindow::LogReplaced);
        connect(log, &TShownLog::Changed, this, &TExploreWindow::LogChanged);
    }
    LogReplaced();
}

void TExploreWindow::ShowFindings() {
    LowerTabs->setCurrentWidget(Findings);
    show();
    raise();
    activateWindow();
}

// Starts over for another registry: stop the runs, drop their results, empty the widgets, choose
// the condition, and refresh if the window is visible. Export and report runs are not cancelled,
// as they hold the view or sessions they read through their own shared pointers.
void TExploreWindow::LogReplaced() {
    // What was computed for the registry before is let go; runs still going
    // end by themselves.
    FComposeJob->Cancel();
    FFilterJob->Cancel();
    FTopJob->Cancel();
    FComposeAgain = FTopAgain = FFilterAgain = false;
    FSessions = FLog != nullptr ? FLog->Shared() : nullptr;
    // The facts and top tables of the registry before hold hundreds of
    // megabytes on a large log: freed on a pool thread (or by the run that
    // still reads them, when it ends).
    FreeInBackground(std::exchange(FWork, std::make_shared<TExploreWork>()));
    // The exchange puts a new object in place at once. A run that has not ended yet still holds
    // the old one, so what it counts cannot get into the figures of the new registry.
    FreeInBackground(std::exchange(FTopWork, std::make_shared<TTopWork>()));
    FSqlPass.reset();
    FAppliedCondition.clear();
    FFilterShowing = false;
    FTopComplete = false;
    Timeline->SetRange(std::nullopt);
    for (TTopTableModel* model : FTopModels)
        model->SetSnapshot(nullptr);
    FSessionModel->SetView(nullptr);
    Timeline->SetTimeline({});
    // The condition is kept per file: the file loaded again runs it again,
    // another file runs its own (none before it had one).
    const QString file = FSessions != nullptr ? QString::fromStdU16String(FSessions->FileName()) : QString();
    // A condition typed before the first file is that file's.
    if (!file.isEmpty() && !FConditionFile.isEmpty() && file != FConditionFile) {
        // With "requests > 100" set for a.log, loading b.log stores it under a.log and empties the
        // box; going back to a.log brings it back. When no file is shown FConditionFile stays, so
        // closing a.log and opening it again keeps its condition too.
        FConditions[FConditionFile] = FCondition;
        const auto kept = FConditions.find(file);
        FCondition = kept != FConditions.end() ? kept->second : QString();
        FilterBox->setEditText(FCondition);
    }
    if (!file.isEmpty())
        FConditionFile = file;
    // The pass was dropped above with the rows it was made for, so the condition has to run again
    // on the new registry before it can filter anything.
    FFilterQueued = !FCondition.isEmpty();
    ShowFilterMessage({}, false);
    ShowStale(false);
    setWindowTitle(file.isEmpty() ? QStringLiteral("Explore") : QStringLiteral("Explore - ") + QFileInfo(file).fileName());
    ShowCount();
    ShowRange();
    FDirty = true;
    if (isVisible())
        Refresh();
}

void TExploreWindow::LogChanged() {
    // New sessions may match the condition too; a Reset Id record may have
    // given a session a new id.
    if (!FCondition.isEmpty())
        FFilterQueued = true;
    if (!isVisible()) {
        // A hidden window does no work for a followed log, however many records arrive. One
        // Refresh on showing makes up for them, and FFilterQueued is kept for it.
        FDirty = true;
        return;
    }
    // A follow may add records several times a second: work that runs goes
    // on (it started from what the registry had then) and runs once more
    // when it is done, so that a long one is not started again and again.
    if (FFilterQueued) {
        if (FFilterJob->Running())
            FFilterAgain = true;
        else
            StartFilter();
    }
    if (FComposeJob->Running())
        FComposeAgain = true;
    else
        StartCompose(false);
    if (FTopJob->Running())
        FTopAgain = true;
    else
        StartTopCount();
}

void TExploreWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window counts as visible by the time it gets its show event. StartCompose depends on
    // that, as it would otherwise only set FDirty again.
    if (FDirty)
        Refresh();
}

void TExploreWindow::Refresh() {
    // Cleared before the work starts and not after, because StartCompose sets it again when it
    // cannot run.
    FDirty = false;
    FComposeAgain = FTopAgain = FFilterAgain = false;
    if (FFilterQueued)
        StartFilter();
    StartCompose(false);
    StartTopCount();
}

// Takes the sort order, the filter's pass and the time range as they are now and computes the view
// in the background. The flag reorder promises that the rows stay the same and only their order
// changes; ShowView then picks ReorderView instead of SetView. With no log or a hidden window the
// wish is only noted in FDirty.
void TExploreWindow::StartCompose(bool reorder) {
    if (FLog == nullptr || !isVisible()) {
        FDirty = true;
        return;
    }
    TExploreRequest request;
    request.SortColumn = FSessionModel->SortColumn();
    request.Descending = FSessionModel->SortOrder() == Qt::DescendingOrder;
    request.SqlPass = FSqlPass;
    if (const auto& range = Timeline->Range())
        request.Range = TExploreRequest::TRange{range->FromMs, range->ToMs};
    // A sort while the rows are about to change otherwise (a filter, a
    // range, a follow) is no mere reorder.
    if (FComposeJob->Running())
        reorder = false;
    // This run starts from the registry as it is now, so it covers the changes for which another
    // round had been asked.
    FComposeAgain = false;
    const std::shared_ptr<TExploreWork> work = FWork;
    const std::shared_ptr<const TSessions> sessions = FSessions;
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    FComposeJob->Start([this, work, sessions, gate, request, reorder](const std::atomic<bool>& cancel) mutable
                       -> TWorkerJob::TDelivery {
        std::shared_ptr<const TExploreView> view;
        // Read access only while the registry is read (not while sorting).
        std::optional<TRegistryGate::TReadPass> pass;
        // Handed to Compute, which switches read access on and off around its phases. If Compute
        // throws while a pass is held, emplace ends that one before it takes the next, so a second
        // attempt does not hold two at once.
        const TReading reading = [&](bool on) {
            if (on)
                pass.emplace(*gate);
            else
                pass.reset();
        };
        // Outside a read phase there is no pass to yield, and only a cancel can stop the run.
        const TProceed proceed = [&] { return !cancel.load() && (!pass || pass->Yield()); };
        try {
            view = work->Compute(sessions, request, proceed, reading);
        } catch (const Exception&) {
            // A text of a sort column could not be read (the file
            // changed): list order; the cells say why.
            request.SortColumn = scListRow;
            request.Descending = false;
            view = work->Compute(sessions, request, proceed, reading);
        }
        if (!view)
            return {};
        return [this, view, reorder] { ShowView(view, reorder); };
    });
}

void TExploreWindow::ShowView(const std::shared_ptr<const TExploreView>& view, bool reorder) {
    // The current row is remembered as a session, not as a row number, and read before the model
    // changes. If session 42 moves from row 3 to row 17, it is selected again at row 17.
    const std::int32_t current = CurrentSession();
    const std::shared_ptr<const TExploreView> before = FSessionModel->View();
    if (reorder)
        FSessionModel->ReorderView(view);
    else
        FSessionModel->SetView(view);
    // Compares the shared pointers and not the counts. A sort or filter that delivers the same
    // timeline object leaves the widget alone.
    if (!before || before->Timeline != view->Timeline)
        Timeline->SetTimeline(*view->Timeline);
    SelectSession(current);
    ShowCount();
    ShowRange();
    emit ViewShown();
    // FilterFinished waits until the filtered rows are on screen. If another round is due,
    // FFilterShowing stays set and the ShowView of that round emits the signal.
    if (FFilterShowing && !FComposeAgain) {
        FFilterShowing = false;
        emit FilterFinished();
    }
    if (FComposeAgain)
        StartCompose(false);
}

// --- Filter -------------------------------------------------------------------

void TExploreWindow::ApplyFilter(const QString& condition) {
    const QString trimmed = condition.trimmed();
    // The box shows the condition applied, also when it came from elsewhere.
    if (FilterBox->currentText().trimmed() != trimmed)
        FilterBox->setEditText(condition);
    // Skips a condition that is running or already applied, for example when the same text arrives
    // twice. One that failed is not the applied one, so entering it again runs it again. Going
    // back from a failed condition to the last good one also runs, as it differs from FCondition,
    // and that clears the message and the grey.
    if (trimmed == FCondition && (FilterRunning() || trimmed == FAppliedCondition))
        return;
    FCondition = trimmed;
    // If the window is hidden or has no log, the condition stays queued, and Refresh starts it
    // later.
    FFilterQueued = true;
    if (isVisible() && FLog != nullptr)
        StartFilter();
}

// Runs FCondition as a query and turns its rows into FSqlPass, one byte per session. The table is
// not touched until the result is there, and then through StartCompose.
void TExploreWindow::StartFilter() {
    FFilterQueued = false;
    FFilterAgain = false;
    FFilterJob->Cancel();
    if (FCondition.isEmpty() || FSessions == nullptr || FLog == nullptr) {
        // No pass at all means no filter, so an empty condition needs no run: the rows are
        // composed at once, and FFilterShowing lets ShowView report the end as for a real filter.
        FSqlPass.reset();
        FAppliedCondition = FCondition;
        ShowFilterMessage({}, false);
        ShowStale(false);
        FFilterShowing = true;
        StartCompose(false);
        return;
    }

    struct TOutcome {
        std::shared_ptr<std::vector<std::uint8_t>> Pass;
        QString Error;
    };
    const std::shared_ptr<const TSessions> sessions = FSessions;
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    const QString condition = FCondition;
    // The condition on a line of its own, so that a comment at its end
    // cannot swallow the closing parenthesis.
    const std::string sql = "SELECT list_row FROM sessions WHERE (\n" + condition.toStdString() + "\n)";
    // Not used to select anything. It is prepared only to get a better error text when the first
    // form complains about the closing parenthesis.
    const std::string bare = "SELECT list_row FROM sessions WHERE\n" + condition.toStdString();
    ShowFilterMessage(QStringLiteral("Filtering..."), false);
    FFilterJob->Start([this, sessions, gate, sql, bare, condition](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        auto outcome = std::make_shared<TOutcome>();
        try {
            TRegistryGate::TReadPass pass(*gate);
            // Read under the pass, so it agrees with the rows the query sees and can serve as the
            // size of the result.
            const std::int32_t count = sessions->Count();
            // A condition that never ends (a recursive query without a
            // limit) ends at the bounds, with their message beside the box.
            TQueryLimits limits;
            limits.TimeLimitS = kFilterTimeLimitS;
            TLogQuery query(*sessions, limits);
            std::optional<TQueryStatement> prepared;
            try {
                prepared.emplace(query.Prepare(sql, &cancel));
            } catch (const EQueryInterrupted&) {
                // An interrupted query is no mistake in the condition. It has to get past the
                // handler below to the outer one, which ends the run without a message.
                throw;
            } catch (const Exception& e) {
                // The error as the user's own text gives it: the condition
                // alone, without the parentheses put around it here (an
                // unfinished condition would read 'near ")"').
                std::u16string message = e.Message();
                if (message.find(u"near \")\"") == std::u16string::npos)
                    throw;
                // For "requests >" the first form fails at the added ")", while the bare form ends
                // too early and gets the plain wording below. If the bare form fails for another
                // reason, its own message is taken; if it prepares without an error, the first
                // message stays.
                try {
                    query.Prepare(bare, &cancel);
                } catch (const EQueryInterrupted&) {
                    throw;
                } catch (const Exception& own) {
                    message = own.Message();
                    if (message.find(u"incomplete input") != std::u16string::npos)
                        message = u"The condition ends too early: something must follow its last word "
                                  u"(incomplete input).";
                }
                throw Exception(message);
            }
            TQueryStatement& statement = *prepared;
            outcome->Pass = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(count), 0);
            while (statement.Step()) {
                // The numbers in list_row count from 1 and the bytes from 0. With three sessions
                // and the rows 1 and 3 returned, the pass is {1, 0, 1}. A row returned twice sets
                // the same byte again, and a number outside the list is ignored.
                const std::int64_t row = statement.Integer(0);
                if (row >= 1 && row <= count)
                    (*outcome->Pass)[static_cast<std::size_t>(row - 1)] = 1;
            }
        } catch (const EQueryInterrupted&) {
            return {};
        } catch (const Exception& e) {
            outcome->Error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            outcome->Error = QString::fromUtf8(e.what());
        }
        return [this, outcome, condition] {
            if (FFilterAgain && outcome->Error.isEmpty()) {
                // The registry grew meanwhile: this result misses the new
                // sessions, which it shows until the next run's.
                FSqlPass = outcome->Pass;
                FAppliedCondition = condition;
                StartCompose(false);
                StartFilter();
                return;
            }
            if (!outcome->Error.isEmpty()) {
                // The table keeps the last filter that worked, greyed, and
                // says so.
                const QString last = FAppliedCondition.isEmpty()
                                         ? QStringLiteral("no filter")
                                         : QStringLiteral("the filter %1").arg(FAppliedCondition);
                // FSqlPass and FAppliedCondition are left alone on an error. Together they
                // describe the rows still shown, which this message and a saved report rely on.
                ShowFilterMessage(outcome->Error + QStringLiteral("\nThe table shows the last good result (%1).")
                                                       .arg(last),
                                  true);
                ShowStale(true);
                emit FilterFinished();
                return;
            }
            FSqlPass = outcome->Pass;
            FAppliedCondition = condition;
            // Reached only by a condition that ran to its end without an error, so a mistyped one
            // does not get into the remembered list.
            RememberCondition(condition);
            ShowFilterMessage(QStringLiteral("Filter active."), false);
            ShowStale(false);
            FFilterShowing = true;
            StartCompose(false);
        };
    });
}

void TExploreWindow::ShowFilterMessage(const QString& text, bool error) {
    FilterMessage->setText(text);
    FilterMessage->setToolTip(error ? text : QString());
    FilterMessage->setStyleSheet(error ? QStringLiteral("color: #ff6b6b;") : QString());
    // Besides the colour, the state is kept as a property, so that it can be read from the label
    // without comparing texts or styles.
    FilterMessage->setProperty("error", error);
}

void TExploreWindow::ShowStale(bool stale) {
    // Grey text: what the table shows is not what the box asks.
    SessionTable->setProperty("stale", stale);
    SessionTable->setStyleSheet(stale ? QStringLiteral("QTableView { color: #808080; }") : QString());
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
    RangeLabel->setText(QStringLiteral("Time range: the table shows only the sessions with an event from %1 to %2")
                            .arg(QString::fromStdString(TimeText(DateTimeOfStamp(range->FromMs))),
                                 QString::fromStdString(TimeText(DateTimeOfStamp(range->ToMs)))));
}

// --- Sessions -------------------------------------------------------------------

std::int32_t TExploreWindow::CurrentSession() const {
    // Gives -1 when no row is current, which SelectSession takes as nothing to select.
    const QModelIndex current = SessionTable->currentIndex();
    return current.isValid() ? FSessionModel->SessionAt(current.row()) : -1;
}

void TExploreWindow::SelectSession(std::int32_t session) {
    if (session < 0)
        return;
    const int row = FSessionModel->RowOf(session);
    // The session may have been filtered out of the new view; then nothing is selected in its
    // place and the table does not scroll.
    if (row < 0 || row >= FSessionModel->ShownCount())
        return;
    const QModelIndex index = FSessionModel->index(row, 0);
    // Sets the current row and reduces the selection to it, so several rows selected before a new
    // view arrives come back as one.
    SessionTable->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    SessionTable->scrollTo(index);
}

// --- Top tables -------------------------------------------------------------------

void TExploreWindow::StartTopCount() {
    if (FSessions == nullptr || FLog == nullptr) {
        for (TTopTableModel* model : FTopModels)
            model->SetSnapshot(nullptr);
        return;
    }
    FTopComplete = false;
    FTopAgain = false;
    // The tables counted so far stay on screen while the count goes on.
    if (FTopModels[0]->rowCount() == 0)
        for (std::size_t kind = 0; kind < FTopModels.size(); ++kind)
            TopLabels[kind]->setText(QString::fromLatin1(kTopTitles[kind]) + QStringLiteral(" (counting...)"));

    const std::shared_ptr<const TSessions> sessions = FSessions;
    const std::shared_ptr<TTopWork> work = FTopWork;
    const std::shared_ptr<TRegistryGate> gate = FLog->Gate();
    FTopJob->Start([this, sessions, work, gate](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        std::shared_ptr<const TTopSnapshot> snapshot;
        QString error;
        try {
            TRegistryGate::TReadPass pass(*gate);
            snapshot = work->Count(sessions, [&] { return !cancel.load() && pass.Yield(); });
            // A stopped run ends here with nothing to show. In the closure below a missing
            // snapshot therefore means that an error was caught.
            if (!snapshot)
                return {};
        } catch (const Exception& e) {
            error = QString::fromStdU16String(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        return [this, snapshot, error] {
            for (std::size_t kind = 0; kind < FTopModels.size(); ++kind) {
                const QString title = QString::fromLatin1(kTopTitles[kind]);
                if (!snapshot) {
                    // Only the title reports the error; the rows counted before stay in the table.
                    TopLabels[kind]->setText(title + QStringLiteral(": ") + error);
                    continue;
                }
                FTopModels[kind]->SetSnapshot(snapshot);
                const TTopSnapshot::TTable& table = snapshot->Tables[kind];
                // What they count, plainly: the whole file, as the timeline.
                QString text = title + QStringLiteral(" (%1 in the whole file; the filter and range do not apply)")
                                           .arg(Grouped(table.Distinct));
                // The table may hold fewer entries than there are distinct values. With 12000
                // addresses and 1000 entries the title names both numbers, so the list is not
                // taken for the complete one.
                if (static_cast<std::int64_t>(table.Entries.size()) < table.Distinct)
                    text = title + QStringLiteral(" (%1 in the whole file, the %2 with the most requests shown; "
                                                  "the filter and range do not apply)")
                                       .arg(Grouped(table.Distinct), Grouped(static_cast<std::int64_t>(table.Entries.size())));
                TopLabels[kind]->setText(text);
                TopLabels[kind]->setToolTip(text);
            }
            if (FTopAgain) {
                // The registry grew meanwhile: count on from here.
                StartTopCount();
                return;
            }
            FTopComplete = snapshot != nullptr;
            if (FTopComplete)
                emit TopTablesCounted();
        };
    });
}
