/*
 * Presents the session registry and one session's events to Qt's views without copying or owning
 * them. Each model holds a pointer and its own row count: the data may grow behind it, but views
 * see the new rows only once SessionsAppended or EventsAppended announces them. SetSessions and
 * SetEvents swap the source under a model reset. Cell texts are made on demand, when a view asks.
 */
#include "viewer/ViewerModels.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>

namespace {

// Qt counts rows in int, so a size of 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a
// negative number.
int ClampedCount(std::size_t count) {
    return static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(INT_MAX)));
}

} // namespace

// ---------------------------------------------------------------------------
// TSessionListModel

TSessionListModel::TSessionListModel(QObject* parent) : QAbstractListModel(parent) {}

// The registry must outlive its use here; before it is destroyed, the model needs another one or
// null.
void TSessionListModel::SetSessions(const TSessions* sessions) {
    beginResetModel();
    FSessions = sessions;
    FCount = sessions != nullptr ? sessions->Count() : 0;
    endResetModel();
}

void TSessionListModel::SessionsAppended() {
    const int count = FSessions != nullptr ? FSessions->Count() : 0;
    if (count <= FCount)
        return;
    // Qt wants the first and last new row, both inclusive, before the count changes: growing from
    // 10 to 13 entries announces rows 10 to 12. Selection and scroll position survive, which a
    // reset would not allow.
    beginInsertRows(QModelIndex(), FCount, count - 1);
    FCount = count;
    endInsertRows();
}

QString TSessionListModel::EntryText(int row) const {
    if (FSessions == nullptr || row < 0 || row >= FCount)
        return {};
    return QString::fromStdU16String(FSessions->Strings(row));
}

QModelIndex TSessionListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= FCount)
        return {};
    return createIndex(row, 0);
}

int TSessionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FCount;
}

QVariant TSessionListModel::data(const QModelIndex& index, int role) const {
    // Also checks the row and column against the current counts, so an outdated index yields an
    // empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return EntryText(index.row());
    return {};
}

Qt::ItemFlags TSessionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// ---------------------------------------------------------------------------
// TEventTableModel

TEventTableModel::TEventTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TEventTableModel::ListCount() const {
    return FEvents != nullptr ? ClampedCount(FEvents->size()) : 0;
}

void TEventTableModel::SetEvents(const TEventList* events, const std::locale& loc) {
    beginResetModel();
    FEvents = events;
    FCount = ListCount();
    FLocale = loc;
    endResetModel();
}

void TEventTableModel::EventsAppended() {
    const int count = ListCount();
    if (count <= FCount)
        return;
    // FLocale is handed over by reference and assigned to itself, which leaves it unchanged.
    if (FCount == 0) {
        // The one empty row becomes the first event: a reset says it simply.
        SetEvents(FEvents, FLocale);
        return;
    }
    beginInsertRows(QModelIndex(), FCount, count - 1);
    FCount = count;
    endInsertRows();
}

QString TEventTableModel::CellText(int row, int column) const {
    // Also answers for the placeholder row of an empty grid: FCount is 0 then, so row 0 gives an
    // empty text and FEvents is not touched.
    if (row < 0 || row >= FCount || column < 0 || column >= kColumnCount)
        return {};
    try {
        const TSessionEvent event = (*FEvents)[static_cast<std::size_t>(row)];
        return QString::fromStdU16String(
            GridCellText(event, static_cast<std::int64_t>(row) + 1, ContentOf(column), FLocale));
    } catch (const Exception& e) {
        // An event that cannot be read shows its error in its own cell, and the other cells still
        // paint. Other exception types pass through.
        return QString::fromStdU16String(e.Message());
    }
}

int TEventTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return HasEvents() ? FCount : 1;
}

int TEventTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TEventTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    return {};
}

QVariant TEventTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section >= kColumnCount)
            return {};
        // Titles go through ContentOf just as the cells do, so a title and its column stay
        // matched.
        return QString::fromStdU16String(WideGridHeaders()[static_cast<std::size_t>(ContentOf(section))]);
    }
    // Covers the placeholder row, which gets no number. Otherwise section 0 is numbered from 1,
    // like the rows in CellText.
    if (section >= FCount)
        return QString();
    const TSessionEvent event = (*FEvents)[static_cast<std::size_t>(section)];
    return QString::fromStdU16String(
        GridCellText(event, static_cast<std::int64_t>(section) + 1, gcRowNumber, FLocale));
}

Qt::ItemFlags TEventTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
