/*
 * Gives the program its frame: one message box outlet, one last stop for exceptions, the dark look
 * and the global locale. Errors reach HandleApplicationException from notify or RunGuarded, are
 * turned into text by MessageOf and shown through MessageBoxSeam, so a replaced seam receives them
 * too. The style's failure message takes the same outlet. ApplyObsidianStyle checks that both the
 * base style and the sheet exist before it changes the application, so a failure leaves the look
 * untouched.
 */
#include "viewer/ViewerApplication.h"

#include "platform/Exceptions.h"
#include "platform/LocaleText.h"
#include "session_log/Loader.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <locale>
#include <new>
#include <stdexcept>

// The resources live in a static library: register them explicitly. The
// macro must be used outside any namespace.
static void InitViewerResources() {
    Q_INIT_RESOURCE(viewer);
}

namespace {

// Constructed before main, which is fine because it creates no widget until Show runs, when the
// QApplication has to exist.
TStandardMessageBox gStandardBox;
IMessageBoxSeam* gMessageBox = nullptr;

// Rethrowing is the only way to get at the type inside an exception_ptr. Exception carries UTF-16
// text, while what() is read as UTF-8.
QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return QString::fromStdU16String(e.Message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void TStandardMessageBox::Show(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

// The pointer is kept without ownership, so a seam must stay alive until another call replaces it.
// Passing the returned value back later restores the earlier state, null included.
IMessageBoxSeam* SetMessageBoxSeam(IMessageBoxSeam* seam) {
    IMessageBoxSeam* previous = gMessageBox;
    gMessageBox = seam;
    return previous;
}

IMessageBoxSeam& MessageBoxSeam() {
    return gMessageBox != nullptr ? *gMessageBox : gStandardBox;
}

QString ApplicationTitleFromPath(const QString& programPath) {
    const QString name = QFileInfo(programPath).fileName();
    // The first full stop counts, not the last: "tool.v2.exe" gives "tool". A name without one is
    // kept whole.
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    return stop < 0 ? name : name.left(stop);
}

QString ApplicationTitle() {
    return ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
}

void HandleApplicationException(std::exception_ptr error) noexcept {
    // Rethrowing a null exception_ptr is undefined behaviour, so MessageOf must not get one.
    if (!error)
        return;
    try {
        const QString message = MessageOf(error);
        const QString text =
            QString::fromStdU16String(ErrorBoxText(message.toStdU16String()));
        MessageBoxSeam().Show(QMessageBox::Critical, ApplicationTitle(), text);
    } catch (...) {
        // Nothing is left that could report the failure of the report.
    }
}

TViewerApplication::TViewerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TViewerApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleApplicationException(std::current_exception());
        // False tells the sender that the event was not handled; the event loop carries on after
        // the box is closed.
        return false;
    }
}

QString ObsidianStyleSheet() {
    // Must run before the file is opened: the linker can leave out a static library's resource
    // data when nothing refers to it, and the path would then not be found.
    InitViewerResources();
    QFile file(QStringLiteral(":/viewer/obsidian.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

namespace {

QPalette ObsidianPalette() {
    const QColor window(0x2d, 0x2f, 0x33);     // button face
    const QColor base(0x1e, 0x1f, 0x22);       // text boxes, list, grid
    const QColor alternate(0x26, 0x28, 0x2b);
    const QColor text(0xe4, 0xe6, 0xea);
    const QColor disabledText(0x7a, 0x7e, 0x85);
    const QColor highlight(0x3a, 0x6e, 0xa5);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, QColor(0x3b, 0x3e, 0x44));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x38, 0x3b, 0x40));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4d, 0x53));
    p.setColor(QPalette::Midlight, QColor(0x3f, 0x42, 0x47));
    p.setColor(QPalette::Mid, QColor(0x26, 0x28, 0x2b));
    p.setColor(QPalette::Dark, QColor(0x19, 0x1a, 0x1c));
    p.setColor(QPalette::Shadow, QColor(0x0c, 0x0c, 0x0d));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xe8));
    p.setColor(QPalette::LinkVisited, QColor(0xa0, 0x8c, 0xe0));
    // The calls above without a group set the colour for the active, inactive and disabled groups
    // alike, so these group-specific colours have to come after them or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4d, 0x53));
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x34, 0x4f, 0x6c));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return p;
}

} // namespace

bool ApplyObsidianStyle(QApplication& app) {
    QString reason;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    const QString sheet = ObsidianStyleSheet();
    if (fusion == nullptr)
        reason = QStringLiteral("the base style \"Fusion\" is not available");
    else if (sheet.isEmpty())
        reason = QStringLiteral("its style sheet is missing from the program");
    if (!reason.isEmpty()) {
        // Ownership has not passed to the application yet, so the style is freed here; when it is
        // null, the delete does nothing.
        delete fusion;
        RunGuarded([&] {
            MessageBoxSeam().Show(QMessageBox::Warning, ApplicationTitle(),
                                  QStringLiteral("The visual style \"Obsidian\" cannot be applied: ") +
                                      reason + QStringLiteral(". The standard look is used."));
        });
        return false;
    }
    // From here on nothing can fail back to the standard look. The palette follows the style so
    // that it replaces the colours Fusion brings.
    QApplication::setStyle(fusion); // the application takes ownership
    QApplication::setPalette(ObsidianPalette());
    app.setStyleSheet(sheet);
    return true;
}

void UseEnvironmentLocale() {
    // Affects only std::locale objects and streams created afterwards; existing ones keep the
    // locale they have.
    std::locale::global(EnvironmentLocale());
}
