// The strip above the events grid: the events of the session shown along its
// time, a tick per event coloured by the network of its request's remote
// address (an IPv4 /24, an IPv6 /64, as the query function network() groups
// them; no network: grey). Where the network differs from the one of the
// event before, a full-height mark stands out. Hovering names the event's
// row, address and time (milliseconds; the server's local time as written in
// the log); a click asks for the event's row (EventClicked).
//
// What it draws (TSessionStripData) is gathered from the registry on a
// worker (GatherSessionStrip, inside a pass of the log's gate) and handed to
// the widget whole; the widget only paints and answers the mouse.
#pragma once

#include "session_log/Sessions.h"

#include <QColor>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TSessionStripData {
    struct TEvent {
        double Stamp = 0.0;
        std::int32_t Address = 0; // index into Addresses
    };
    std::vector<TEvent> Events;            // the session's, in the grid's order
    std::vector<std::string> Addresses;    // distinct, in order of appearance (UTF-8)
    std::vector<std::int32_t> NetworkOf;   // of each address: index into Networks, -1 for none
    std::vector<std::string> Networks;     // distinct, in order of appearance

    bool Empty() const { return Events.empty(); }
    // The network index of event i (-1 for none).
    std::int32_t NetworkAt(std::size_t i) const { return NetworkOf[static_cast<std::size_t>(Events[i].Address)]; }
    // Whether event i's network differs from the one of the event before
    // (never for the first).
    bool ChangesNetwork(std::size_t i) const { return i > 0 && NetworkAt(i) != NetworkAt(i - 1); }
    // The rows (0-based) whose network differs from the row before.
    std::vector<int> ChangeRows() const;
};

// The strip of events, read from the registry; nothing when cancel reads
// true on the way. Throws what the registry throws (EFileChanged) when a
// text can no longer be read.
std::optional<TSessionStripData> GatherSessionStrip(const TEventList& events, const std::atomic<bool>& cancel);

class TSessionStrip final : public QWidget {
    Q_OBJECT
public:
    explicit TSessionStrip(QWidget* parent = nullptr);

    void SetData(TSessionStripData strip);
    const TSessionStripData& Data() const { return FData; }

    // The colour of a network (by its index; -1: none).
    static QColor NetworkColour(std::int32_t network);
    // The event drawn nearest to x (widget coordinates) within a few pixels,
    // or -1.
    int EventAt(int x) const;
    // Where event i is drawn.
    int EventX(std::size_t i) const;
    // What hovering over event i shows.
    QString EventToolTip(std::size_t i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click on an event: its row (0-based) in the grid.
    void EventClicked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect PlotRect() const;

    TSessionStripData FData;
    // The span drawn: the first and last valid stamps.
    double FFirst = 0.0;
    double FLast = 0.0;
};
