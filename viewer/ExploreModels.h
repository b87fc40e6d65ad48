// Item models of the Explore window: the session table (every column of the
// SQL table `sessions`, sortable, filtered by a mask of sessions) and the top
// tables (a value with its requests and sessions). Both sort a permutation
// of row numbers by keys computed once, and read texts only for the rows on
// screen.
#pragma once

#include "explore/ExploreData.h"
#include "explore/ExploreWork.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <vector>

// The header of a column of the session table: its SQL name, but for
// duration_s, whose header says which span it measures; the tooltip names
// the SQL column (and for the duration, how it differs from the session
// summary's).
QString SessionHeaderText(int column);
QString SessionHeaderToolTip(int column);

// The text of a session's cell as the session table shows it (empty for
// NULL). It may read the file's texts: the caller holds read access to the
// registry.
QString SessionCellText(const TSessionTable& table, std::int32_t session, int column);
// A field of a CSV line: quoted, its quotes doubled, when it holds a comma,
// a quote or a line break.
QString CsvField(const QString& text);

// A table whose rows show items (sessions, top entries) in the order of its
// sort: FRows holds the number of the item each row shows.
class TItemRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // The item shown at row, or -1.
    std::int32_t ItemAt(int row) const;
    // Runs reorder, which puts the rows in a new order (a vertical sort),
    // and moves the persistent indexes with their items; an index whose
    // item is no longer shown becomes invalid. rowOf, when given, tells the
    // new row of an item (-1: none).
    void ReorderRows(const std::function<void()>& reorder,
                     const std::function<int(std::int32_t)>& rowOf = {});

    // The items shown, row by row (never null).
    std::shared_ptr<const std::vector<std::int32_t>> FRows = std::make_shared<std::vector<std::int32_t>>();
};

// The session table: what a TExploreView computed elsewhere shows; the
// model itself computes nothing that grows with the log. A sort asked of it
// (a header click) is only recorded and signalled: the view that follows in
// the new order is given to ReorderView.
class TSessionTableModel final : public TItemRowsModel {
    Q_OBJECT
public:
    explicit TSessionTableModel(QObject* parent = nullptr);

    // Shows view's rows (null: none), with one reset. Rows beyond those
    // shown before come in parts, one per turn of the event loop, so that
    // a view of millions of sessions never holds the window.
    void SetView(std::shared_ptr<const TExploreView> view);
    // Shows view's rows, the sessions shown now in another order: the
    // persistent indexes move with their sessions.
    void ReorderView(std::shared_ptr<const TExploreView> view);
    const std::shared_ptr<const TExploreView>& View() const { return FView; }

    // The session (its place in the registry's list) shown at row, or -1;
    // the row that shows a session, or -1.
    std::int32_t SessionAt(int row) const;
    int RowOf(std::int32_t session) const;
    // Sessions shown, and in all.
    int ShownCount() const { return static_cast<int>(FRows->size()); }
    int TotalCount() const;
    // The sort asked for last.
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }

    // The text of a cell as shown; empty for NULL.
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // A sort was asked for (SortColumn, SortOrder).
    void SortRequested();

private:
    void Take(std::shared_ptr<const TExploreView> view);
    // Shows the next part of the rows not shown yet.
    void RevealMore();

    // The rows the views are told of (the first FRevealed of FRows).
    int FRevealed = 0;
    bool FRevealQueued = false;

    std::shared_ptr<const TExploreView> FView;
    int FSortColumn = scListRow;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

// One top table: value, requests and sessions; by default the most requests
// first.
class TTopTableModel final : public TItemRowsModel {
    Q_OBJECT
public:
    enum Column { ValueColumn, RequestsColumn, SessionsColumn, ColumnCount };

    TTopTableModel(TTopKind kind, QObject* parent = nullptr);

    TTopKind Kind() const { return FKind; }
    // Shows the entries of its kind in snapshot (null: none), keeping the
    // sort.
    void SetSnapshot(std::shared_ptr<const TTopSnapshot> snapshot);
    // The entry shown at row, or null.
    const TTopEntry* EntryAt(int row) const;
    int SortColumn() const { return FSortColumn; }

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    const std::vector<TTopEntry>& Entries() const;
    std::vector<std::int32_t> Sorted() const;

    TTopKind FKind;
    std::shared_ptr<const TTopSnapshot> FSnapshot; // FRows: every entry, sorted
    int FSortColumn = RequestsColumn;
    Qt::SortOrder FSortOrder = Qt::DescendingOrder;
};
