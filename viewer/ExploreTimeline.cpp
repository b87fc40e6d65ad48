/*
 * Draws requests per bucket as bars and live sessions as a step line, and lets the mouse pick a
 * span of buckets as a time range. Pixels and buckets are converted through BucketLeft and
 * BucketAt, so painting, hover and selection agree on the edges. A left press sets FAnchor, moves
 * update FDragTo, and the release turns both into FRange and emits RangeSelected. Double-click and
 * Escape clear the range. SetRange emits nothing, so a listener can call it without setting off a
 * loop.
 */
#include "viewer/ExploreTimeline.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace {

// The side margins hold the two scales, the top one the legend and the bottom one the times.
constexpr int kMarginLeft = 56;
constexpr int kMarginRight = 56;
constexpr int kMarginTop = 18;
constexpr int kMarginBottom = 20;

const QColor kRequestColour(0x4a, 0x90, 0xd9);
const QColor kLiveColour(0xf0, 0xa0, 0x30);

QString Grouped(std::int64_t value) {
    return QString::fromStdString(GroupedNumber(value));
}

} // namespace

TTimelineWidget::TTimelineWidget(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, and hovering would show nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then skips clearing the background, which obliges paintEvent to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

QSize TTimelineWidget::sizeHint() const {
    return {800, 150};
}

QSize TTimelineWidget::minimumSizeHint() const {
    // Leaves a plot of 100 x 40 pixels inside the margins, 212 x 78 in all.
    return {kMarginLeft + kMarginRight + 100, kMarginTop + kMarginBottom + 40};
}

void TTimelineWidget::SetTimeline(TTimeline timeline) {
    FTimeline = std::move(timeline);
    // Drag and hover are bucket numbers of the old timeline and mean nothing in the new one.
    // FRange is kept, as it holds times.
    FAnchor = -1;
    FDragTo = -1;
    FHover = -1;
    update();
}

void TTimelineWidget::SetRange(std::optional<TRange> range) {
    FRange = range;
    update();
}

QRect TTimelineWidget::PlotRect() const {
    return rect().adjusted(kMarginLeft, kMarginTop, -kMarginRight, -kMarginBottom);
}

// Gives the left edge of a bucket; bucket = Size() gives the end of the plot, one past its last
// pixel. Three buckets on 100 pixels have edges at 0, 33, 66 and 100, so neighbours meet without
// gaps. The product is taken in 64 bits against overflow, and n is at least 1 to avoid dividing by
// zero.
int TTimelineWidget::BucketLeft(std::size_t bucket) const {
    const QRect plot = PlotRect();
    const std::size_t n = std::max<std::size_t>(FTimeline.Size(), 1);
    return plot.left() + static_cast<int>(static_cast<std::int64_t>(bucket) * plot.width() / static_cast<std::int64_t>(n));
}

int TTimelineWidget::BucketCentre(std::size_t bucket) const {
    return (BucketLeft(bucket) + BucketLeft(bucket + 1)) / 2;
}

int TTimelineWidget::BucketAt(int x) const {
    const QRect plot = PlotRect();
    if (FTimeline.Empty() || plot.width() <= 0 || x < plot.left() || x >= plot.left() + plot.width())
        return -1;
    const auto n = static_cast<std::int64_t>(FTimeline.Size());
    // A first guess that rounding can put beside the right bucket. With three buckets on 100
    // pixels, offset 33 gives 33 * 3 / 100 = 0, but bucket 1 starts at 33, so the loop below moves
    // up to it. Where buckets share a pixel, the last of them is taken.
    const std::int64_t bucket = static_cast<std::int64_t>(x - plot.left()) * n / plot.width();
    // The bucket whose pixels hold x (several buckets may share a pixel).
    std::int64_t b = std::clamp<std::int64_t>(bucket, 0, n - 1);
    while (b + 1 < n && BucketLeft(static_cast<std::size_t>(b + 1)) <= x)
        ++b;
    while (b > 0 && BucketLeft(static_cast<std::size_t>(b)) > x)
        --b;
    return static_cast<int>(b);
}

// The buckets may come in either order. The end is the start of the bucket after the last, so a
// single bucket still makes a range of its full length; for the final bucket that start is asked
// for at Size().
TTimelineWidget::TRange TTimelineWidget::RangeOfBuckets(int a, int b) const {
    const int first = std::min(a, b);
    const int last = std::max(a, b);
    return {FTimeline.BucketStartMs(static_cast<std::size_t>(first)),
            FTimeline.BucketStartMs(static_cast<std::size_t>(last) + 1)};
}

QString TTimelineWidget::BucketToolTip(std::size_t bucket) const {
    if (bucket >= FTimeline.Size())
        return {};
    return QStringLiteral("%1 (one %2)\nRequests: %3\nLive sessions: %4")
        .arg(QString::fromStdString(FTimeline.BucketText(bucket)), QString::fromStdString(FTimeline.UnitText()),
             Grouped(FTimeline.Requests[bucket]), Grouped(FTimeline.Live[bucket]));
}

// Later layers cover earlier ones: bars, live line, dimming and tint of the range, hover line,
// then the texts in the margins.
void TTimelineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette pal = palette();
    painter.fillRect(rect(), pal.base());
    const QRect plot = PlotRect();
    const QColor text = pal.color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(40);

    painter.setPen(grid);
    // drawRect with a one-pixel pen reaches one pixel further right and down than its rectangle,
    // hence the adjustment.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    if (FTimeline.Empty()) {
        painter.setPen(text);
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No events with a valid time"));
        return;
    }

    const std::size_t n = FTimeline.Size();
    // Each series is scaled to its own maximum, so the height of a bar and that of the line can't
    // be compared. A maximum of 0 gives scale 0 and avoids a division by zero.
    const double requestScale =
        FTimeline.MaxRequests > 0 ? static_cast<double>(plot.height() - 1) / static_cast<double>(FTimeline.MaxRequests) : 0.0;
    const double liveScale =
        FTimeline.MaxLive > 0 ? static_cast<double>(plot.height() - 1) / static_cast<double>(FTimeline.MaxLive) : 0.0;
    const int bottom = plot.bottom();

    // Requests: one bar per bucket, the tallest where buckets share a pixel.
    painter.setPen(Qt::NoPen);
    const int hover = FHover;
    for (std::size_t b = 0; b < n; ++b) {
        const std::int64_t requests = FTimeline.Requests[b];
        if (requests <= 0)
            continue;
        const int x0 = BucketLeft(b);
        // Bars are parted by one pixel only where a bucket has more than three: on a plot 688
        // wide, 229 buckets get the gap and 230 don't.
        const int width = std::max(1, BucketLeft(b + 1) - x0 - (n * 3 < static_cast<std::size_t>(plot.width()) ? 1 : 0));
        // A bucket with few requests still shows one pixel, which tells it from an empty one.
        const int height = std::max(1, static_cast<int>(static_cast<double>(requests) * requestScale));
        painter.fillRect(QRect(x0, bottom - height + 1, width, height),
                         static_cast<int>(b) == hover ? kRequestColour.lighter(140) : kRequestColour);
    }

    // Live sessions: a step line.
    QPainterPath live;
    for (std::size_t b = 0; b < n; ++b) {
        const double y = bottom - static_cast<double>(FTimeline.Live[b]) * liveScale;
        const QPointF left(BucketLeft(b), y);
        const QPointF right(BucketLeft(b + 1), y);
        if (b == 0)
            live.moveTo(left);
        else
            live.lineTo(left);
        // Level across the bucket; the next bucket starts at the same x, so the lineTo above draws
        // the upright step.
        live.lineTo(right);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kLiveColour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(live);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // The selected range, or the one being dragged, over the bars.
    std::optional<TRange> shown = FRange;
    // A drag under way hides the old range, but FRange itself changes only on release.
    if (FAnchor >= 0 && FDragTo >= 0)
        shown = RangeOfBuckets(FAnchor, FDragTo);
    if (shown) {
        // Ranges start and end on bucket edges.
        const auto xOf = [&](std::int64_t ms) {
            const std::int64_t bucket = (ms - FTimeline.StartMs) / FTimeline.BucketMs;
            // The clamp allows n itself, so that a range ending with the last bucket reaches the
            // right edge of the plot. Times outside the timeline land on its ends.
            return BucketLeft(static_cast<std::size_t>(std::clamp<std::int64_t>(bucket, 0, static_cast<std::int64_t>(n))));
        };
        QColor selection = pal.color(QPalette::Highlight);
        const int x0 = xOf(shown->FromMs);
        // A range narrower than a pixel is widened to one, so that it stays visible.
        const int x1 = std::max(xOf(shown->ToMs), x0 + 1);
        // What lies outside the range is dimmed, so that the range stands
        // out however dense the bars are; the range itself is tinted.
        QColor dim = pal.color(QPalette::Base);
        dim.setAlpha(170);
        painter.fillRect(QRect(plot.left(), plot.top(), x0 - plot.left(), plot.height()), dim);
        painter.fillRect(QRect(x1, plot.top(), plot.right() + 1 - x1, plot.height()), dim);
        QColor fill = selection;
        fill.setAlpha(60);
        painter.fillRect(QRect(x0, plot.top(), x1 - x0, plot.height()), fill);
        // Its edges: two pixels wide, over the bars.
        painter.setPen(QPen(selection.lighter(150), 2));
        // Shifting the two-pixel lines inwards by one keeps them within the range instead of
        // across its edge.
        painter.drawLine(x0 + 1, plot.top(), x0 + 1, plot.bottom());
        painter.drawLine(x1 - 1, plot.top(), x1 - 1, plot.bottom());
    }

    // The line goes to the middle of the bucket, not to the mouse, and so moves in steps.
    if (hover >= 0 && static_cast<std::size_t>(hover) < n) {
        painter.setPen(QPen(text, 1, Qt::DotLine));
        const int x = BucketCentre(static_cast<std::size_t>(hover));
        painter.drawLine(x, plot.top(), x, bottom);
    }

    // Scales, legend and times.
    const QFontMetrics metrics(font());
    painter.setPen(kRequestColour);
    painter.drawText(QRect(0, plot.top() - 2, kMarginLeft - 6, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                     Grouped(FTimeline.MaxRequests));
    painter.drawText(QRect(0, bottom - metrics.height() + 2, kMarginLeft - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));
    painter.drawText(QRect(plot.left(), 0, plot.width() / 2, kMarginTop), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Requests per %1").arg(QString::fromStdString(FTimeline.UnitText())));
    painter.setPen(kLiveColour);
    painter.drawText(QRect(plot.right() + 6, plot.top() - 2, kMarginRight - 6, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, Grouped(FTimeline.MaxLive));
    painter.drawText(QRect(plot.right() + 6, bottom - metrics.height() + 2, kMarginRight - 6, metrics.height()),
                     Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("0"));
    painter.drawText(QRect(plot.left() + plot.width() / 2, 0, plot.width() / 2, kMarginTop),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Live sessions"));

    painter.setPen(text);
    const int labelY = bottom + 2;
    // One interval per 180 pixels, from 2 to 8. A plot 688 wide gets 3 intervals and so 4 labels;
    // with 10 buckets they stand at 0, 3, 6 and 9.
    const int labels = std::clamp(plot.width() / 180, 2, 8);
    for (int i = 0; i <= labels; ++i) {
        const auto bucket = static_cast<std::size_t>(static_cast<std::int64_t>(i) * static_cast<std::int64_t>(n - 1) / labels);
        const int x = BucketCentre(bucket);
        const QString label = QString::fromStdString(FTimeline.BucketText(bucket));
        const int width = metrics.horizontalAdvance(label);
        // End labels are pushed inwards to stay in the widget. The inner maximum keeps the upper
        // bound from falling below 0 when a label is wider than the widget, which std::clamp
        // doesn't allow.
        const int left = std::clamp(x - width / 2, 0, std::max(0, this->width() - width));
        painter.drawText(QRect(left, labelY, width, kMarginBottom - 2), Qt::AlignCenter, label);
        painter.setPen(grid);
        painter.drawLine(x, bottom, x, bottom + 2);
        painter.setPen(text);
    }
}

void TTimelineWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int bucket = BucketAt(event->position().toPoint().x());
    if (bucket < 0)
        return;
    // Anchor and end start on the same bucket, so a click without moving selects just that bucket.
    FAnchor = bucket;
    FDragTo = bucket;
    update();
}

void TTimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    const int bucket = BucketAt(x);
    if (FAnchor >= 0) {
        // Dragging past either end keeps the end bucket.
        const QRect plot = PlotRect();
        // BucketAt gives -1 on both sides of the plot, so x decides which end is meant. The
        // timeline can't be empty here: a drag starts on a bucket, and SetTimeline ends it.
        if (bucket >= 0)
            FDragTo = bucket;
        else if (x < plot.left())
            FDragTo = 0;
        else
            FDragTo = static_cast<int>(FTimeline.Size()) - 1;
    }
    // The tooltip is touched only when the bucket changes, not with each pixel moved.
    if (bucket != FHover) {
        FHover = bucket;
        if (bucket >= 0)
            QToolTip::showText(event->globalPosition().toPoint(), BucketToolTip(static_cast<std::size_t>(bucket)), this);
        else
            QToolTip::hideText();
    }
    update();
}

void TTimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Also reached after a double-click or Escape has ended the drag, so that release selects
    // nothing.
    if (event->button() != Qt::LeftButton || FAnchor < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const TRange range = RangeOfBuckets(FAnchor, FDragTo >= 0 ? FDragTo : FAnchor);
    // The drag is closed and FRange set before the signal, so a handler that calls SetRange or
    // SetTimeline finds a settled state and its changes aren't overwritten.
    FAnchor = -1;
    FDragTo = -1;
    FRange = range;
    update();
    emit RangeSelected(range.FromMs, range.ToMs);
}

// Qt sends press, release, double-click, release. On a bucket the first click therefore selects it
// and emits RangeSelected, and the double-click then clears it: listeners get both signals.
void TTimelineWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    FAnchor = -1;
    FDragTo = -1;
    if (FRange) {
        FRange.reset();
        update();
        emit RangeCleared();
    }
}

void TTimelineWidget::keyPressEvent(QKeyEvent* event) {
    // During a drag, Escape drops the drag and any earlier range with it. With neither, the key
    // goes to the base class, so that a parent can use it.
    if (event->key() == Qt::Key_Escape && (FRange || FAnchor >= 0)) {
        FAnchor = -1;
        FDragTo = -1;
        // Noted before the reset, so RangeCleared is emitted only if there was a range and not for
        // a mere drag.
        const bool had = FRange.has_value();
        FRange.reset();
        update();
        if (had)
            emit RangeCleared();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TTimelineWidget::leaveEvent(QEvent* event) {
    // Only the hover ends here; FAnchor stays, so a drag can leave the widget and come back.
    FHover = -1;
    update();
    QWidget::leaveEvent(event);
}

bool TTimelineWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The tooltip follows the mouse (mouseMoveEvent); a help event over
        // a bucket shows it too.
        auto* help = static_cast<QHelpEvent*>(event);
        const int bucket = BucketAt(help->pos().x());
        if (bucket >= 0)
            QToolTip::showText(help->globalPos(), BucketToolTip(static_cast<std::size_t>(bucket)), this);
        else
            QToolTip::hideText();
        // Marks the event as handled, which keeps QWidget's own tooltip from replacing this one.
        return true;
    }
    return QWidget::event(event);
}
