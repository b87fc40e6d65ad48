/*
 * Extends a line edit with a trailing button, and paints the window's icons at run time with
 * QPainter. The button is an action added to the edit itself: it starts with an empty icon, gets
 * its picture from the caller later, and its trigger is passed on as the edit's own signal. The
 * icon functions paint on transparent pixmaps, so they must run after the GUI application object
 * exists.
 */
#include "viewer/ButtonedEdit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

TButtonedEdit::TButtonedEdit(QWidget* parent)
    : QLineEdit(parent), FRightButton(addAction(QIcon(), QLineEdit::TrailingPosition)) {
    connect(FRightButton, &QAction::triggered, this, &TButtonedEdit::RightButtonClick);
}

void TButtonedEdit::SetRightButtonImage(const QIcon& image) {
    FRightButton->setIcon(image);
}

// QLineEdit makes a tool button for an action added to it, and the action lists that button among
// its associated objects. The edit itself is in the list too, hence the cast that picks the button
// out.
QToolButton* TButtonedEdit::RightButtonWidget() const {
    for (QObject* object : FRightButton->associatedObjects()) {
        if (auto* button = qobject_cast<QToolButton*>(object))
            return button;
    }
    return nullptr;
}

namespace {

QPixmap NewImage(int size) {
    QPixmap image(size, size);
    // A new QPixmap has undefined content, so it must be cleared before shapes are painted over
    // it.
    image.fill(Qt::transparent);
    return image;
}

QIcon FolderImage() {
    QPixmap image = NewImage(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0x9a, 0x6b, 0x0e);
    // Back of the folder with its tab.
    QPainterPath back;
    // Coordinates on half pixels let the one-pixel pen cover whole pixels: a line at x = 1.5 fills
    // x from 1 to 2.
    back.moveTo(1.5, 3.5);
    back.lineTo(6.0, 3.5);
    back.lineTo(7.5, 5.0);
    back.lineTo(14.5, 5.0);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setPen(QPen(edge, 1.0));
    p.setBrush(QColor(0xe0, 0xa8, 0x24));
    p.drawPath(back);
    // Front flap.
    QPainterPath front;
    front.moveTo(1.5, 13.5);
    front.lineTo(3.5, 7.0);
    front.lineTo(15.5, 7.0);
    front.lineTo(13.5, 13.5);
    front.closeSubpath();
    p.setBrush(QColor(0xf8, 0xcf, 0x4a));
    p.drawPath(front);
    return QIcon(image);
}

QIcon MagnifierImage() {
    QPixmap image = NewImage(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5a, 0x3a, 0x1c), 2.6, Qt::SolidLine, Qt::RoundCap));
    // The handle is painted first so that the rim of the lens covers its upper end.
    p.drawLine(QPointF(10.2, 10.2), QPointF(14.2, 14.2));
    p.setPen(QPen(QColor(0x8c, 0x93, 0x9c), 1.6));
    p.setBrush(QColor(0xbf, 0xe0, 0xf7, 0xc0));
    p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
    p.setPen(QPen(QColor(0xff, 0xff, 0xff, 0xd0), 1.0));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this
    // one runs from 100 to 180 degrees, the lens's upper left.
    p.drawArc(QRectF(3.6, 3.6, 5.0, 5.0), 100 * 16, 80 * 16);
    return QIcon(image);
}

} // namespace

std::array<QIcon, 2> MakeImageList() {
    return {FolderImage(), MagnifierImage()};
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128}) {
        QPixmap image = NewImage(size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // All shapes below are in units of a 64 x 64 drawing. At size 16 the scale is 0.25, so the
        // 4.0 pen comes out one pixel wide.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(QPen(QColor(0x3a, 0x6e, 0xa5), 2.0));
        p.setBrush(QColor(0x2d, 0x2f, 0x33));
        p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
        p.setPen(QPen(QColor(0xc9, 0xcc, 0xd2), 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 18), QPointF(44, 18));
        p.drawLine(QPointF(14, 28), QPointF(36, 28));
        p.drawLine(QPointF(14, 38), QPointF(26, 38));
        p.setPen(QPen(QColor(0xf2, 0xc1, 0x4e), 4.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(40, 40), 10, 10);
        p.setPen(QPen(QColor(0xf2, 0xc1, 0x4e), 5.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(47, 47), QPointF(54, 54));
        p.end();
        icon.addPixmap(image);
    }
    return icon;
}
