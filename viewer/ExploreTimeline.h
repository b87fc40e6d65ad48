// The timeline of the Explore window: requests per bucket as bars and live
// sessions as a line over the span of the file, drawn with QPainter.
// Dragging over it selects a time range (a click selects one bucket, Esc or
// a double click clears it); hovering shows the bucket's time and counts.
#pragma once

#include "explore/ExploreData.h"

#include <QWidget>

#include <optional>

class TTimelineWidget final : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineWidget(QWidget* parent = nullptr);

    void SetTimeline(TTimeline timeline);
    const TTimeline& Timeline() const { return FTimeline; }

    // The selected range as millisecond stamps [from, to), if any.
    struct TRange {
        std::int64_t FromMs = 0;
        std::int64_t ToMs = 0;
    };
    const std::optional<TRange>& Range() const { return FRange; }
    // Selects a range without signalling (null: none).
    void SetRange(std::optional<TRange> range);

    // The bucket under x (widget coordinates), or -1 outside the plot.
    int BucketAt(int x) const;
    // The horizontal centre of a bucket, in widget coordinates.
    int BucketCentre(std::size_t bucket) const;
    // What hovering over a bucket shows.
    QString BucketToolTip(std::size_t bucket) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user selected a range, or cleared it.
    void RangeSelected(qint64 fromMs, qint64 toMs);
    void RangeCleared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect PlotRect() const;
    int BucketLeft(std::size_t bucket) const;
    TRange RangeOfBuckets(int a, int b) const;

    TTimeline FTimeline;
    std::optional<TRange> FRange;
    int FAnchor = -1; // bucket where a drag started
    int FDragTo = -1;
    int FHover = -1;
};
