/*
 * Feeds the session table and the top tables through rows that hold only item numbers, looked up
 * when a cell is asked for. A sort of the session table just raises a signal; the finished view
 * comes back through SetView, which resets the model, or ReorderView, which keeps persistent
 * indexes. After a reset, further rows are revealed in parts from timer callbacks. The top tables
 * sort their own entries at once. FRows is shared by all of this and may be replaced only inside a
 * model reset or a layout change, or attached views would hold rows they were not told about.
 */
#include "viewer/ExploreModels.h"

#include "platform/Exceptions.h"
#include "viewer/WorkerJob.h"

#include <QFont>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// The rows a session table shows more per turn of the event loop: a view
// of this many costs the table's views some 20 ms.
constexpr int kRevealRows = 262'144;

// The range is tested first so that SessionColumnKind is not asked about a column outside the
// table.
bool IsNumberColumn(int column) {
    return column >= 0 && column < kSessionColumnCount && SessionColumnKind(column) == TColumnKind::Number;
}

// NaN stands for a missing value and gives an empty cell. Fifteen digits keep 0.1 as "0.1", where
// seventeen would show 0.10000000000000001.
QString RealText(double value) {
    return std::isnan(value) ? QString() : QString::number(value, 'g', 15);
}

QString TimeCell(TDateTime value, bool shown) {
    return shown ? QString::fromLatin1(TimeText(value)) : QString();
}

} // namespace

QString SessionHeaderText(int column) {
    // The one column whose span could be taken for the session summary's
    // "Duration" says what it measures.
    if (column == scDurationS)
        return QStringLiteral("duration (created to last access)");
    return QString::fromLatin1(SessionColumnName(column));
}

QString SessionHeaderToolTip(int column) {
    const QString sql = QStringLiteral("SQL: sessions.%1").arg(QString::fromLatin1(SessionColumnName(column)));
    if (column == scDurationS)
        return QStringLiteral("From the session's creation to its last access, as h:mm:ss (%1, in seconds).\n"
                              "The session summary's Duration runs to the session's destruction instead, or, "
                              "while it lives, to the file's last write.")
            .arg(sql);
    return sql;
}

// ---------------------------------------------------------------------------
// TItemRowsModel

int TItemRowsModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no rows below them.
    return parent.isValid() ? 0 : static_cast<int>(FRows->size());
}

Qt::ItemFlags TItemRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

std::int32_t TItemRowsModel::ItemAt(int row) const {
    return row >= 0 && row < static_cast<int>(FRows->size()) ? (*FRows)[static_cast<std::size_t>(row)] : -1;
}

// Persistent indexes are carried over by item, not by row. If row 2 shows item 7 and the new order
// puts item 7 in row 0, an index on row 2 moves to row 0 and keeps its column.
void TItemRowsModel::ReorderRows(const std::function<void()>& reorder,
                                 const std::function<int(std::int32_t)>& rowOf) {
    // This must come before the persistent indexes are read, since listeners may create some in
    // answer to the signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::int32_t> items;
    items.reserve(static_cast<std::size_t>(before.size()));
    // The items have to be noted now: reorder replaces FRows, and the old rows can't be looked up
    // afterwards.
    for (const QModelIndex& index : before)
        items.push_back(ItemAt(index.row()));

    reorder();

    QModelIndexList after;
    if (!before.isEmpty()) {
        std::function<int(std::int32_t)> rowOfItem = rowOf;
        std::vector<int> rows;
        if (!rowOfItem) {
            const std::vector<std::int32_t>& shown = *FRows;
            // Without rowOf, the inverse of FRows is built here. For rows showing items 4, 0, 2
            // the table gets five places and becomes 1, -1, 2, -1, 0: item 4 is in row 0, and
            // items 1 and 3 are not shown. With no rows, last is -1 and the table is empty.
            const std::int32_t last = shown.empty() ? -1 : *std::max_element(shown.begin(), shown.end());
            rows.assign(static_cast<std::size_t>(last + 1), -1);
            for (std::size_t row = 0; row < shown.size(); ++row)
                rows[static_cast<std::size_t>(shown[row])] = static_cast<int>(row);
            rowOfItem = [&rows](std::int32_t item) {
                return item >= 0 && static_cast<std::size_t>(item) < rows.size() ? rows[static_cast<std::size_t>(item)]
                                                                                 : -1;
            };
        }
        for (qsizetype i = 0; i < before.size(); ++i) {
            const int row = rowOfItem(items[static_cast<std::size_t>(i)]);
            // A vanished item still adds an entry, an invalid index, because both lists must match
            // place by place.
            after.append(row >= 0 ? index(row, before[i].column()) : QModelIndex());
        }
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// TSessionTableModel

TSessionTableModel::TSessionTableModel(QObject* parent) : TItemRowsModel(parent) {}

// Puts view in place without telling the attached views, so callers must have begun a reset or a
// layout change.
void TSessionTableModel::Take(std::shared_ptr<const TExploreView> view) {
    std::shared_ptr<const TExploreView> oldView = std::exchange(FView, std::move(view));
    // The new FRows shares ownership of the view's rows object while pointing at the vector inside
    // it, so nothing is copied and the vector lives as long as FRows. Without a view or its rows,
    // a fresh empty vector keeps FRows from being null.
    std::shared_ptr<const std::vector<std::int32_t>> oldRows = FView && FView->Rows
        ? std::exchange(FRows, std::shared_ptr<const std::vector<std::int32_t>>(FView->Rows, &FView->Rows->Rows))
        : std::exchange(FRows, std::make_shared<std::vector<std::int32_t>>());
    // A view's rows and keys grow with the log: the old one (both holds on
    // it) is freed off the window's thread.
    FreeInBackground(std::make_pair(std::move(oldView), std::move(oldRows)));
}

void TSessionTableModel::SetView(std::shared_ptr<const TExploreView> view) {
    const int before = FRevealed;
    beginResetModel();
    Take(std::move(view));
    // At least as many rows as before are shown at once, so a refresh doesn't shrink a table
    // already revealed further. Starting from none, a million rows appear as 262,144, then
    // 524,288, 786,432 and 1,000,000.
    FRevealed = std::min(static_cast<int>(FRows->size()), std::max(before, kRevealRows));
    endResetModel();
    // One pending callback is enough even if views follow each other quickly, since RevealMore
    // reads FRows and FRevealed when it runs.
    if (FRevealed < static_cast<int>(FRows->size()) && !FRevealQueued) {
        FRevealQueued = true;
        // Passing this as the context cancels the callback if the model is destroyed first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the call, otherwise RevealMore could not queue the part after the
            // next.
            FRevealQueued = false;
            RevealMore();
        });
    }
}

void TSessionTableModel::RevealMore() {
    const int all = static_cast<int>(FRows->size());
    // The view may have been replaced by a shorter one since the callback was queued, leaving
    // nothing to reveal.
    if (FRevealed >= all)
        return;
    const int next = std::min(all, FRevealed + kRevealRows);
    // Qt takes the last inserted row inclusively, hence next - 1. FRevealed must change between
    // the begin and end calls, as rowCount depends on it.
    beginInsertRows(QModelIndex(), FRevealed, next - 1);
    FRevealed = next;
    endInsertRows();
    if (FRevealed < all && !FRevealQueued) {
        FRevealQueued = true;
        QTimer::singleShot(0, this, [this] {
            FRevealQueued = false;
            RevealMore();
        });
    }
}

int TSessionTableModel::rowCount(const QModelIndex& parent) const {
    // Attached views see the revealed rows only, while ShownCount gives the full number. The
    // minimum also covers the moment in SetView when FRows is already new and FRevealed still old.
    return parent.isValid() ? 0 : std::min(FRevealed, static_cast<int>(FRows->size()));
}

void TSessionTableModel::ReorderView(std::shared_ptr<const TExploreView> view) {
    // A layout change must not alter the number of rows, so a view of another size is shown by a
    // reset. Only the size is compared; that the sessions are the same ones is up to the caller.
    if (!view || !view->Rows || view->Rows->Rows.size() != FRows->size()) {
        SetView(std::move(view));
        return;
    }
    // Kept separately because view is moved away by the first callback before the second one needs
    // its rows.
    const std::shared_ptr<const TSessionRows> rows = view->Rows;
    ReorderRows([&] { Take(std::move(view)); },
                [this, &rows](std::int32_t session) {
                    const int row = session >= 0 && static_cast<std::size_t>(session) < rows->RowOf.size()
                                        ? rows->RowOf[static_cast<std::size_t>(session)]
                                        : -1;
                    // A session sorted past the revealed part has no row the views know of, so its
                    // index becomes invalid: with 262,144 rows revealed, row 300,000 gives -1.
                    return row < FRevealed ? row : -1;
                });
}

int TSessionTableModel::TotalCount() const {
    return FView && FView->Table ? FView->Table->Count() : 0;
}

std::int32_t TSessionTableModel::SessionAt(int row) const { return ItemAt(row); }

int TSessionTableModel::RowOf(std::int32_t session) const {
    if (!FView || !FView->Rows || session < 0 || static_cast<std::size_t>(session) >= FView->Rows->RowOf.size())
        return -1;
    const int row = FView->Rows->RowOf[static_cast<std::size_t>(session)];
    // A session in a row not revealed yet is reported as not shown; the same call may find it a
    // few event loop turns later.
    return row < rowCount() ? row : -1;
}

QString TSessionTableModel::CellText(int row, int column) const {
    // A session of 0 or more also means FView is set, since FRows is empty without a view.
    const std::int32_t session = SessionAt(row);
    if (session < 0)
        return {};
    return SessionCellText(*FView->Table, session, column);
}

QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too. The
    // text a"b,c becomes "a""b,c".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// An unknown session or column gives an empty text, the same as a missing value. Columns with a
// case here are formatted in the window's own way; the rest use the table's text.
QString SessionCellText(const TSessionTable& table, std::int32_t session, int column) {
    if (session < 0 || session >= table.Count() || column < 0 || column >= kSessionColumnCount)
        return {};
    const TSessionFacts& f = table.Facts(session);
    switch (column) {
    case scId:
        return QString::fromStdU16String(table.Sessions()->Strings(session));
    // Sessions count from 0, list rows from 1.
    case scListRow:
        return QString::number(session + 1);
    case scCreated:
        return TimeCell(f.Created, true);
    case scDestroyed:
        return TimeCell(f.Destroyed, f.HasDestroyed());
    case scLastAccess:
        return TimeCell(f.LastAccess, f.HasLastAccess());
    case scCreatedStamp:
        return RealText(f.Created);
    case scLastStamp:
        return f.HasLastAccess() ? RealText(f.LastAccess) : QString();
    case scEvents:
        return QString::number(f.Events);
    case scRequests:
        return QString::number(f.Requests);
    case scState:
        return QString::fromLatin1(SessionStateText(f.State));
    case scDurationS:
        // SQL's seconds as a clock reads.
        return QString::fromStdString(DurationClockText(f.DurationS));
    default:
        return QString::fromStdString(table.Text(session, column));
    }
}

int TSessionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSessionColumnCount;
}

QVariant TSessionTableModel::data(const QModelIndex& index, int role) const {
    // Refuses indexes of another model and those outside the rows revealed so far, before any
    // lookup uses them.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Only columns with text from the file have a tooltip, and it repeats the cell's text
        // through the same read.
        if (role == Qt::ToolTipRole && !IsFileTextColumn(index.column()))
            return {};
        // Reading a text can throw, and an exception must not travel out through the Qt code that
        // called data.
        try {
            return CellText(index.row(), index.column());
        } catch (const Exception& e) {
            // The file changed since the load: say so in place of the text.
            return QString::fromStdU16String(e.Message());
        }
    case Qt::TextAlignmentRole:
        if (IsNumberColumn(index.column()))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TSessionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The list row column is left out and ends in an empty answer below, for which the header view
    // starts ascending.
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal && section != scListRow)
        // Numbers and times: the largest or latest first.
        return IsFileTextColumn(section) || section == scState ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section >= 0 && section < kSessionColumnCount)
        return SessionHeaderToolTip(section);
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < kSessionColumnCount ? SessionHeaderText(section) : QVariant();
    // This numbers the position in the current order, so it stays put when the sessions are
    // sorted, unlike the list row column.
    return section < ShownCount() ? QString::number(section + 1) : QVariant();
}

void TSessionTableModel::sort(int column, Qt::SortOrder order) {
    // Qt passes -1 to ask for no sorting; that is ignored and the last sort stays recorded.
    if (column < 0 || column >= kSessionColumnCount)
        return;
    FSortColumn = column;
    FSortOrder = order;
    emit SortRequested();
}

// ---------------------------------------------------------------------------
// TTopTableModel

TTopTableModel::TTopTableModel(TTopKind kind, QObject* parent) : TItemRowsModel(parent), FKind(kind) {}

// The shared empty vector gives the returned reference something to refer to while there is no
// snapshot.
const std::vector<TTopEntry>& TTopTableModel::Entries() const {
    static const std::vector<TTopEntry> none;
    return FSnapshot ? FSnapshot->Table(FKind).Entries : none;
}

// Sorts entry numbers and leaves the entries where they are. For requests a: 5, b: 9, c: 5 the
// result is 1, 0, 2 descending and 0, 2, 1 ascending: tied entries run by value upwards in both
// directions.
std::vector<std::int32_t> TTopTableModel::Sorted() const {
    const std::vector<TTopEntry>& entries = Entries();
    std::vector<std::int32_t> rows(entries.size());
    std::iota(rows.begin(), rows.end(), 0);
    const bool descending = FSortOrder == Qt::DescendingOrder;
    const auto key = [&](std::int32_t row) -> const TTopEntry& { return entries[static_cast<std::size_t>(row)]; };
    std::sort(rows.begin(), rows.end(), [&](std::int32_t a, std::int32_t b) {
        const TTopEntry& ea = key(a);
        const TTopEntry& eb = key(b);
        int c = 0;
        switch (FSortColumn) {
        case ValueColumn:
            c = ea.Value.compare(eb.Value);
            break;
        case RequestsColumn:
            c = ea.Requests < eb.Requests ? -1 : (ea.Requests > eb.Requests ? 1 : 0);
            break;
        default:
            c = ea.Sessions < eb.Sessions ? -1 : (ea.Sessions > eb.Sessions ? 1 : 0);
            break;
        }
        if (c != 0)
            return descending ? c > 0 : c < 0;
        // Ties: by value, then first seen.
        const int v = ea.Value.compare(eb.Value);
        // Ending on the entry number leaves no two entries equal, so the result is the same each
        // time although std::sort doesn't keep the order of ties.
        return v != 0 ? v < 0 : a < b;
    });
    return rows;
}

void TTopTableModel::SetSnapshot(std::shared_ptr<const TTopSnapshot> snapshot) {
    beginResetModel();
    FSnapshot = std::move(snapshot);
    // Sorted reads the entries through FSnapshot, so the snapshot has to be in place first.
    FRows = std::make_shared<const std::vector<std::int32_t>>(Sorted());
    endResetModel();
}

// The pointer leads into the current snapshot; don't keep it across SetSnapshot, which may release
// that snapshot.
const TTopEntry* TTopTableModel::EntryAt(int row) const {
    const std::int32_t entry = ItemAt(row);
    return entry >= 0 ? &Entries()[static_cast<std::size_t>(entry)] : nullptr;
}

int TTopTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TTopTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TTopEntry* entry = EntryAt(index.row());
    if (entry == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ValueColumn:
            // The placeholder is set in italics by the font role below, which tells it from a
            // value that really reads "(empty)". The tooltip gives the value itself.
            return entry->Value.empty() ? QStringLiteral("(empty)") : QString::fromStdString(entry->Value);
        case RequestsColumn:
            return QString::number(entry->Requests);
        default:
            return QString::number(entry->Sessions);
        }
    case Qt::ToolTipRole:
        return index.column() == ValueColumn ? QString::fromStdString(entry->Value) : QVariant();
    case Qt::FontRole:
        if (index.column() == ValueColumn && entry->Value.empty()) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ValueColumn)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TTopTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal)
        return section == ValueColumn ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    switch (section) {
    case ValueColumn:
        switch (FKind) {
        case TTopKind::RemoteAddr:
            return QStringLiteral("Remote address");
        case TTopKind::UserAgent:
            return QStringLiteral("User agent");
        case TTopKind::Path:
            return QStringLiteral("Path");
        }
        return {};
    case RequestsColumn:
        return QStringLiteral("Requests");
    case SessionsColumn:
        return QStringLiteral("Sessions");
    default:
        return {};
    }
}

void TTopTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount)
        return;
    // No rowOf is passed, so ReorderRows works out the new rows itself. The entries stay the same,
    // so selected ones keep their indexes.
    ReorderRows([&] {
        FSortColumn = column;
        FSortOrder = order;
        FRows = std::make_shared<const std::vector<std::int32_t>>(Sorted());
    });
}
