/*
 * Turns a session's events into index tables and draws them as ticks along time.
 * GatherSessionStrip does the reading and touches no widget, so it can run on a worker; its result
 * is then moved into the widget by SetData, which also works out the time span. EventX maps an
 * event to a pixel for both painting and EventAt, so hovering and clicking agree with what is
 * drawn. Stamps are stored unchecked, and SetData and EventX each leave out the invalid ones.
 */
#include "viewer/SessionStrip.h"

#include "explore/ExploreData.h"
#include "query/LogFunctions.h"
#include "session_log/RecordCodec.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace {

// Ticks reach one pixel to either side of their x, so the side margin keeps those at both ends of
// the span whole.
constexpr int kMarginX = 4;
constexpr int kMarginY = 3;
constexpr int kStripHeight = 22;
// How far from an event's tick the mouse may be to point at it.
constexpr int kPickPixels = 3;
// The events read between two looks at the cancel flag.
constexpr std::size_t kCancelEvery = 4096;

// Networks in the order they appear take these, then again from the first.
const std::array<QColor, 8> kNetworkColours = {
    QColor(0x2E, 0x6D, 0xB4), QColor(0xE0, 0x8A, 0x00), QColor(0x3A, 0x9A, 0x4A), QColor(0xC6, 0x28, 0x28),
    QColor(0x8E, 0x5C, 0xC2), QColor(0x1A, 0xA3, 0xA3), QColor(0xB8, 0x6B, 0x3A), QColor(0xD0, 0x4E, 0x9A),
};
const QColor kNoNetworkColour(0x90, 0x90, 0x90);

} // namespace

std::vector<int> TSessionStripData::ChangeRows() const {
    std::vector<int> rows;
    for (std::size_t i = 1; i < Events.size(); ++i)
        if (ChangesNetwork(i))
            rows.push_back(static_cast<int>(i));
    return rows;
}

// Each distinct address has its network worked out once, at its first appearance; later events
// only store its index. A cancelled run returns nothing rather than a partial strip.
std::optional<TSessionStripData> GatherSessionStrip(const TEventList& events, const std::atomic<bool>& cancel) {
    TSessionStripData data;
    data.Events.reserve(events.size());
    std::unordered_map<std::string, std::int32_t> addresses;
    std::unordered_map<std::string, std::int32_t> networks;
    TEventTexts texts;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Index 0 passes the modulo test too, so a run cancelled beforehand stops before reading
        // any text.
        if (i % kCancelEvery == 0 && cancel.load())
            return std::nullopt;
        const TSessionEvent event = events[i];
        event.ReadTexts(texts, FieldBit(rfRemoteAddr));
        // The table's size before the push is the new address's index, and try_emplace keeps the
        // index of a known one: addresses A, B, A give 0, 1, 0.
        auto [at, added] = addresses.try_emplace(texts.RemoteAddr, static_cast<std::int32_t>(data.Addresses.size()));
        if (added) {
            data.Addresses.push_back(texts.RemoteAddr);
            std::int32_t network = -1;
            if (std::string text = NetworkOf(texts.RemoteAddr); !text.empty()) {
                // The map copies text as its key, so text can still be moved into Networks below.
                auto [n, newNetwork] = networks.try_emplace(text, static_cast<std::int32_t>(data.Networks.size()));
                if (newNetwork)
                    data.Networks.push_back(std::move(text));
                network = n->second;
            }
            // One entry per new address, -1 included, keeps NetworkOf parallel to Addresses;
            // NetworkAt indexes it without a check.
            data.NetworkOf.push_back(network);
        }
        data.Events.push_back({event.TimeStamp(), at->second});
    }
    return data;
}

TSessionStrip::TSessionStrip(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFixedHeight(kStripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Also the fallback that event() shows when the mouse is near no event.
    setToolTip(QStringLiteral("The session's events along its time, coloured by the network of their remote "
                              "address; a tall mark where the network changes. Times are the server's local "
                              "time as written in the log."));
}

QSize TSessionStrip::sizeHint() const {
    return {400, kStripHeight};
}

QSize TSessionStrip::minimumSizeHint() const {
    return {2 * kMarginX + 20, kStripHeight};
}

void TSessionStrip::SetData(TSessionStripData strip) {
    FData = std::move(strip);
    FFirst = FLast = 0.0;
    // The first valid stamp seeds both ends; a minimum taken against the initial 0.0 would stretch
    // the span back to zero.
    bool any = false;
    for (const TSessionStripData::TEvent& e : FData.Events) {
        if (ValidMillisecondStamp(e.Stamp) == kNoStamp)
            continue;
        FFirst = any ? std::min(FFirst, e.Stamp) : e.Stamp;
        FLast = any ? std::max(FLast, e.Stamp) : e.Stamp;
        any = true;
    }
    update();
}

QColor TSessionStrip::NetworkColour(std::int32_t network) {
    // Must come before the cast below, which would turn -1 into a huge index.
    if (network < 0)
        return kNoNetworkColour;
    // Colours repeat after eight: network 8 looks like network 0.
    return kNetworkColours[static_cast<std::size_t>(network) % kNetworkColours.size()];
}

QRect TSessionStrip::PlotRect() const {
    return rect().adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
}

int TSessionStrip::EventX(std::size_t i) const {
    const QRect plot = PlotRect();
    const double stamp = FData.Events[i].Stamp;
    if (ValidMillisecondStamp(stamp) == kNoStamp)
        return -1; // not drawn
    if (FLast <= FFirst) {
        // One moment: the events side by side in their order.
        const auto n = static_cast<double>(std::max<std::size_t>(FData.Events.size(), 1));
        // Also avoids dividing by a zero span. With a plot 100 wide starting at 4, four events
        // land at 16, 41, 66 and 91, and a lone one at 54, the middle.
        return plot.left() + static_cast<int>((static_cast<double>(i) + 0.5) * plot.width() / n);
    }
    // The factor is width - 1 so that the last stamp falls on the plot's last column, not one past
    // it.
    return plot.left() + static_cast<int>(std::lround((stamp - FFirst) / (FLast - FFirst) * (plot.width() - 1)));
}

// Scans every event, so stamps need not be in order. Between plain events equally near, the
// earlier one is kept.
int TSessionStrip::EventAt(int x) const {
    int best = -1;
    int bestDistance = kPickPixels + 1;
    for (std::size_t i = 0; i < FData.Events.size(); ++i) {
        const int at = EventX(i);
        if (at < 0)
            continue;
        const int distance = std::abs(at - x);
        // A change of network wins a tie: it is what stands out.
        if (distance < bestDistance || (distance == bestDistance && FData.ChangesNetwork(i))) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

QString TSessionStrip::EventToolTip(std::size_t i) const {
    const TSessionStripData::TEvent& e = FData.Events[i];
    const auto address = static_cast<std::size_t>(e.Address);
    const std::int32_t network = FData.NetworkOf[address];
    // Rows are shown from 1, while EventClicked sends them from 0.
    QString text = QStringLiteral("Row %1: %2").arg(i + 1).arg(QString::fromStdString(FData.Addresses[address]));
    if (network >= 0)
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(FData.Networks[static_cast<std::size_t>(network)]));
    const std::string time = TimeText(e.Stamp);
    text += QStringLiteral(" at %1").arg(time.empty() ? QStringLiteral("no valid time") : QString::fromStdString(time));
    if (FData.ChangesNetwork(i))
        text += QStringLiteral("\nThe network changed since the row before.");
    text += QStringLiteral("\nTimes are the server's local time as written in the log.");
    return text;
}

void TSessionStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect plot = PlotRect();
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(plot.left(), plot.center().y(), plot.right(), plot.center().y());
    if (FData.Empty() || plot.width() <= 0)
        return;
    // A pixel column shows the last event drawn in it, and a change of
    // network there above all.
    std::vector<std::int32_t> shown(static_cast<std::size_t>(width()), -2);
    // -2 marks an empty column; -1 cannot, as it stands for an event without a network, which is
    // drawn grey.
    std::vector<std::int32_t> changes(static_cast<std::size_t>(width()), -2);
    for (std::size_t i = 0; i < FData.Events.size(); ++i) {
        const int x = EventX(i);
        if (x < 0 || x >= width())
            continue;
        shown[static_cast<std::size_t>(x)] = FData.NetworkAt(i);
        if (FData.ChangesNetwork(i))
            changes[static_cast<std::size_t>(x)] = FData.NetworkAt(i);
    }
    // At the fixed height of 22 the plot covers y 3 to 18, so ticks run from 7 to 14.
    const int tickTop = plot.top() + plot.height() / 4;
    const int tickBottom = plot.bottom() - plot.height() / 4;
    // Ticks three pixels wide, so that a lone event shows; the changes of
    // network over them, full height.
    for (int x = 0; x < width(); ++x) {
        const auto column = static_cast<std::size_t>(x);
        if (shown[column] != -2)
            painter.fillRect(QRect(x - 1, tickTop, 3, tickBottom - tickTop + 1), NetworkColour(shown[column]));
    }
    // A second pass, because ticks overlap neighbouring columns and would otherwise paint over a
    // change mark.
    for (int x = 0; x < width(); ++x) {
        const auto column = static_cast<std::size_t>(x);
        if (changes[column] != -2)
            painter.fillRect(QRect(x - 1, rect().top(), 3, height()), NetworkColour(changes[column]));
    }
}

void TSessionStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const int row = EventAt(event->position().toPoint().x());
    if (row >= 0)
        emit EventClicked(row);
}

// The tooltip depends on the mouse position, so it is answered here; returning true keeps QWidget
// from showing its own.
bool TSessionStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = EventAt(help->pos().x());
        if (row >= 0)
            QToolTip::showText(help->globalPos(), EventToolTip(static_cast<std::size_t>(row)), this);
        else
            QToolTip::showText(help->globalPos(), toolTip(), this);
        return true;
    }
    return QWidget::event(event);
}
