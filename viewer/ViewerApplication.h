// The application object of the viewer, its one top-level error handler,
// the message box seam and the dark visual style "Obsidian".
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>

// Every message box the program shows goes through this seam, so that tests
// can record the boxes instead of waiting on a modal window.
class IMessageBoxSeam {
public:
    IMessageBoxSeam() = default;
    IMessageBoxSeam(const IMessageBoxSeam&) = delete;
    IMessageBoxSeam& operator=(const IMessageBoxSeam&) = delete;
    virtual ~IMessageBoxSeam() = default;

    // Shows a box with the icon, title and text and one OK button, and
    // returns when the user has closed it.
    virtual void Show(QMessageBox::Icon icon, const QString& title, const QString& text) = 0;
};

// The modal QMessageBox, centred on the active window.
class TStandardMessageBox final : public IMessageBoxSeam {
public:
    void Show(QMessageBox::Icon icon, const QString& title, const QString& text) override;
};

// Puts seam in place of the current message box (null: the standard box)
// and returns the one it replaces. The caller keeps ownership.
IMessageBoxSeam* SetMessageBoxSeam(IMessageBoxSeam* seam);
IMessageBoxSeam& MessageBoxSeam();

// The application's title: the file name of the program without its folder,
// cut before its first full stop ("/usr/bin/kxlogviewer" -> "kxlogviewer").
QString ApplicationTitleFromPath(const QString& programPath);
// The title of the running program.
QString ApplicationTitle();

// The one top-level error handler: shows the error's message in a box with
// an error icon and an OK button, the text following the full-stop rule and
// the title being ApplicationTitle(). Never throws.
void HandleApplicationException(std::exception_ptr error) noexcept;

// Runs fn and hands any error it raises to HandleApplicationException, so
// that no exception crosses Qt's event loop. Event handlers of the window are
// connected through this.
template <class F>
void RunGuarded(F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

// The application object. Its notify catches whatever an event handler lets
// escape and passes it to HandleApplicationException.
class TViewerApplication : public QApplication {
    Q_OBJECT
public:
    TViewerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Applies the dark style "Obsidian" (Fusion, a dark palette and the style
// sheet kept as a resource of the program) to every window of the program.
// If it cannot be applied, a message box says so, the standard look stays
// and the result is false.
bool ApplyObsidianStyle(QApplication& app);

// The style sheet of "Obsidian", empty if the resource is missing.
QString ObsidianStyleSheet();

// Makes the environment's locale the global C++ locale, which the date-time
// and number texts use; falls back to the "C" locale when the environment
// names a locale the system does not know.
void UseEnvironmentLocale();
