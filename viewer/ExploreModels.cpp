#include "viewer/ExploreModels.h"

#include "platform/Exceptions.h"

#include <QFont>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

bool IsNumberColumn(int column) {
    switch (column) {
    case scListRow:
    case scCreatedStamp:
    case scLastStamp:
    case scEvents:
    case scRequests:
    case scDurationS:
        return true;
    default:
        return false;
    }
}

QString RealText(double value) {
    return std::isnan(value) ? QString() : QString::number(value, 'g', 15);
}

QString TimeCell(TDateTime value, bool shown) {
    return shown ? QString::fromLatin1(TimeText(value)) : QString();
}

} // namespace

// ---------------------------------------------------------------------------
// TItemRowsModel

int TItemRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

Qt::ItemFlags TItemRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

std::int32_t TItemRowsModel::ItemAt(int row) const {
    return row >= 0 && row < static_cast<int>(FRows.size()) ? FRows[static_cast<std::size_t>(row)] : -1;
}

void TItemRowsModel::ReorderRows(const std::function<void()>& reorder) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::int32_t> items;
    items.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        items.push_back(ItemAt(index.row()));

    reorder();

    QModelIndexList after;
    if (!before.isEmpty()) {
        const std::int32_t last = FRows.empty() ? -1 : *std::max_element(FRows.begin(), FRows.end());
        std::vector<int> rowOf(static_cast<std::size_t>(last + 1), -1);
        for (std::size_t row = 0; row < FRows.size(); ++row)
            rowOf[static_cast<std::size_t>(FRows[row])] = static_cast<int>(row);
        for (qsizetype i = 0; i < before.size(); ++i) {
            const std::int32_t item = items[static_cast<std::size_t>(i)];
            const int row = item >= 0 && item <= last ? rowOf[static_cast<std::size_t>(item)] : -1;
            after.append(row >= 0 ? index(row, before[i].column()) : QModelIndex());
        }
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// TSessionTableModel

TSessionTableModel::TSessionTableModel(QObject* parent) : TItemRowsModel(parent) {}

void TSessionTableModel::SetTable(TSessionTable* table) {
    FTable = table;
    Reload();
}

void TSessionTableModel::Reload(std::vector<std::uint8_t> pass) {
    beginResetModel();
    FPass = std::move(pass);
    const bool descending = FSortOrder == Qt::DescendingOrder;
    try {
        FOrder = FTable != nullptr ? FTable->SortedOrder(FSortColumn, descending) : std::vector<std::int32_t>();
    } catch (const Exception&) {
        // A text could not be read (the file changed): list order.
        FSortColumn = scListRow;
        FSortOrder = Qt::AscendingOrder;
        FOrder = FTable->SortedOrder(scListRow, false);
    }
    if (FPass.size() != FOrder.size())
        FPass.clear();
    RebuildRows();
    endResetModel();
}

void TSessionTableModel::SetFilter(std::vector<std::uint8_t> pass) {
    beginResetModel();
    FPass = pass.size() == FOrder.size() ? std::move(pass) : std::vector<std::uint8_t>();
    RebuildRows();
    endResetModel();
}

void TSessionTableModel::RebuildRows() {
    if (FPass.empty()) {
        FRows = FOrder;
        return;
    }
    FRows.clear();
    for (const std::int32_t session : FOrder)
        if (FPass[static_cast<std::size_t>(session)] != 0)
            FRows.push_back(session);
}

std::int32_t TSessionTableModel::SessionAt(int row) const { return ItemAt(row); }

int TSessionTableModel::RowOf(std::int32_t session) const {
    const auto found = std::find(FRows.begin(), FRows.end(), session);
    return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

QString TSessionTableModel::CellText(int row, int column) const {
    const std::int32_t session = SessionAt(row);
    if (session < 0 || column < 0 || column >= kSessionColumnCount)
        return {};
    const TSessionFacts& f = FTable->Facts(session);
    switch (column) {
    case scId:
        return QString::fromStdU16String(FTable->Sessions()->Strings(session));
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
        return RealText(f.DurationS);
    default:
        return QString::fromStdString(FTable->Text(session, column));
    }
}

int TSessionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSessionColumnCount;
}

QVariant TSessionTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (role == Qt::ToolTipRole && !IsFileTextColumn(index.column()))
            return {};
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
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal && section != scListRow)
        // Numbers and times: the largest or latest first.
        return IsFileTextColumn(section) || section == scState ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < kSessionColumnCount ? QString::fromLatin1(SessionColumnName(section)) : QVariant();
    return section < ShownCount() ? QString::number(section + 1) : QVariant();
}

void TSessionTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kSessionColumnCount)
        return;
    ReorderRows([&] {
        try {
            FOrder = FTable != nullptr ? FTable->SortedOrder(column, order == Qt::DescendingOrder)
                                       : std::vector<std::int32_t>();
            FSortColumn = column;
            FSortOrder = order;
        } catch (const Exception&) {
            // A text could not be read (the file changed): the order stays;
            // the cells say why.
        }
        RebuildRows();
    });
}

// ---------------------------------------------------------------------------
// TTopTableModel

TTopTableModel::TTopTableModel(TTopKind kind, QObject* parent) : TItemRowsModel(parent), FKind(kind) {}

const std::vector<TTopEntry>& TTopTableModel::Entries() const {
    static const std::vector<TTopEntry> none;
    return FSnapshot ? FSnapshot->Table(FKind).Entries : none;
}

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
        return v != 0 ? v < 0 : a < b;
    });
    return rows;
}

void TTopTableModel::SetSnapshot(std::shared_ptr<const TTopSnapshot> snapshot) {
    beginResetModel();
    FSnapshot = std::move(snapshot);
    FRows = Sorted();
    endResetModel();
}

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
    ReorderRows([&] {
        FSortColumn = column;
        FSortOrder = order;
        FRows = Sorted();
    });
}
