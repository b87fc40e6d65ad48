#include "viewer/ViewerModels.h"

#include <algorithm>
#include <climits>

namespace {

int ClampedCount(std::size_t count) {
    return static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(INT_MAX)));
}

} // namespace

// ---------------------------------------------------------------------------
// TSessionListModel

TSessionListModel::TSessionListModel(QObject* parent) : QAbstractListModel(parent) {}

void TSessionListModel::SetSessions(const TSessions* sessions) {
    beginResetModel();
    FSessions = sessions;
    endResetModel();
}

QString TSessionListModel::EntryText(int row) const {
    if (FSessions == nullptr || row < 0 || row >= FSessions->Count())
        return {};
    return QString::fromStdU16String(FSessions->Strings(row));
}

int TSessionListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || FSessions == nullptr)
        return 0;
    return FSessions->Count();
}

QVariant TSessionListModel::data(const QModelIndex& index, int role) const {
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

void TEventTableModel::SetEvents(const TEventList* events, const std::locale& loc) {
    beginResetModel();
    FEvents = events;
    FLocale = loc;
    endResetModel();
}

QString TEventTableModel::CellText(int row, int column) const {
    if (!HasEvents() || row < 0 || static_cast<std::size_t>(row) >= FEvents->size() || column < 0 ||
        column >= kColumnCount)
        return {};
    const TSessionEvent& event = (*FEvents)[static_cast<std::size_t>(row)];
    return QString::fromStdU16String(
        GridCellText(event, static_cast<std::int64_t>(row) + 1, ContentOf(column), FLocale));
}

int TEventTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return HasEvents() ? ClampedCount(FEvents->size()) : 1;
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
        return QString::fromStdU16String(GridHeaders()[static_cast<std::size_t>(ContentOf(section))]);
    }
    if (!HasEvents() || static_cast<std::size_t>(section) >= FEvents->size())
        return QString();
    const TSessionEvent& event = (*FEvents)[static_cast<std::size_t>(section)];
    return QString::fromStdU16String(
        GridCellText(event, static_cast<std::int64_t>(section) + 1, gcRowNumber, FLocale));
}

Qt::ItemFlags TEventTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
