// A single-line edit box with an image button at its right end, and the
// images the window's buttons show (drawn by the program, no image files).
#pragma once

#include <QAction>
#include <QIcon>
#include <QLineEdit>

#include <array>

class QToolButton;

class TButtonedEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit TButtonedEdit(QWidget* parent = nullptr);

    // Shows image on the right button.
    void SetRightButtonImage(const QIcon& image);
    // The button's action and the tool button that shows it.
    QAction* RightButton() const { return FRightButton; }
    QToolButton* RightButtonWidget() const;

signals:
    // The right button was clicked.
    void RightButtonClick();

private:
    QAction* FRightButton;
};

// The images of the window's image list: 0 a yellow folder, 1 a magnifying
// glass; 16 x 16 with transparency.
std::array<QIcon, 2> MakeImageList();

// The program's icon (also installed as kxlogviewer.svg).
QIcon ApplicationIcon();
