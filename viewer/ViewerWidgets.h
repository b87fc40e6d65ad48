// Small widget classes of the main window: the session list that keeps its
// one selected entry, the row-number column of the events grid that grows
// with the row numbers, the item delegate that shows a cut-off cell's whole
// text as a tooltip, the input filter of a busy window and the filter that
// keeps edit boxes from claiming the window's keys.
#pragma once

#include <QHeaderView>
#include <QKeySequence>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

// A single-selection list whose selection, once made, stays: a click on the
// empty area below the entries and Ctrl with a click or Space on the
// selected entry change nothing. Selecting another entry works as usual.
class TSessionListBox final : public QListView {
    Q_OBJECT
public:
    explicit TSessionListBox(QWidget* parent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
};

// The vertical header of the events grid: the row numbers. Its width is at
// least MinimumWidth and otherwise that of the widest row number.
class TRowNumberHeader final : public QHeaderView {
    Q_OBJECT
public:
    TRowNumberHeader(int minimumWidth, QWidget* parent = nullptr);

    // The width that shows the widest row number in full (the number of the
    // last row), and never less than the designed width.
    int RequiredWidth() const;

private:
    int FMinimumWidth;
};

// Draws cells as the standard delegate does; a tooltip over a cell whose
// text does not fit shows the whole text.
class TCellToolTipDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the text of index is wider than the cell at option.rect.
    bool IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// While installed as an event filter of the application, keeps the user's
// input away from one window, as a busy window under the hourglass ignores
// it: mouse buttons, wheel, keys, shortcuts, context menus and drops. The
// window still paints. Widgets let through (and their children) take input
// as usual; Esc anywhere else in the window calls OnEscape.
class TBusyInputFilter final : public QObject {
    Q_OBJECT
public:
    TBusyInputFilter(QWidget* window, std::function<void()> onEscape, QObject* parent = nullptr);

    void LetThrough(QWidget* widget) { FLetThrough.push_back(widget); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FWindow;
    std::function<void()> FOnEscape;
    std::vector<QWidget*> FLetThrough;
};

// As an event filter of an edit box (a line edit, an editable combo box):
// leaves the window's keys to the window. A line edit claims some Ctrl keys
// for itself before any shortcut of its window sees them (Ctrl+E end of
// line, Ctrl+F a character forward), so that the window's Ctrl+E and Ctrl+F
// would do nothing while it has the focus.
class TWindowKeysFilter final : public QObject {
    Q_OBJECT
public:
    TWindowKeysFilter(QList<QKeySequence> keys, QObject* parent = nullptr)
        : QObject(parent), FKeys(std::move(keys)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QKeySequence> FKeys;
};
