#include "viewer/ViewerWidgets.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

// ---------------------------------------------------------------------------
// TSessionListBox

TSessionListBox::TSessionListBox(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

QItemSelectionModel::SelectionFlags TSessionListBox::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    // A press beside the entries would clear the selection, Ctrl on the
    // selected entry would deselect it: the list keeps its entry instead.
    if (!index.isValid() || command.testFlag(QItemSelectionModel::Deselect) ||
        command.testFlag(QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return command;
}

// ---------------------------------------------------------------------------
// TRowNumberHeader

TRowNumberHeader::TRowNumberHeader(int minimumWidth, QWidget* parent)
    : QHeaderView(Qt::Vertical, parent), FMinimumWidth(minimumWidth) {}

int TRowNumberHeader::RequiredWidth() const {
    const int rows = count();
    if (rows <= 0)
        return FMinimumWidth;
    // Row numbers only grow downwards: the last is the widest. The style
    // measures it with the header's own font, margins and frame.
    return std::max(FMinimumWidth, sectionSizeFromContents(logicalIndex(rows - 1)).width());
}

// ---------------------------------------------------------------------------
// TCellToolTipDelegate

bool TCellToolTipDelegate::IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty())
        return false;
    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style == nullptr)
        return false;
    // The room the style gives the text inside the cell, against the text's
    // width in the cell's font.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return opt.fontMetrics.horizontalAdvance(opt.text) > textRect.width() - 2 * margin;
}

bool TCellToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (index.isValid() && IsCutOff(option, index)) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                           option.rect);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

// ---------------------------------------------------------------------------
// TBusyInputFilter

TBusyInputFilter::TBusyInputFilter(QWidget* window, std::function<void()> onEscape, QObject* parent)
    : QObject(parent), FWindow(window), FOnEscape(std::move(onEscape)) {}

bool TBusyInputFilter::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != FWindow)
        return false;
    for (QWidget* open : FLetThrough)
        if (widget == open || open->isAncestorOf(widget))
            return false;

    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed here, so that no shortcut of the window fires; the key
        // press that follows is then kept away below.
        event->accept();
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && FOnEscape)
            FOnEscape();
        return true;
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// TWindowKeysFilter

bool TWindowKeysFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    for (const QKeySequence& windowKey : FKeys) {
        if (pressed.matches(windowKey) == QKeySequence::ExactMatch) {
            // Not claimed: the shortcut of the window fires.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
