// kxlogviewer-shot LOGFILE PNGFILE
//
// Renders the viewer's main window without a display: loads LOGFILE with
// the window's own load command (its first session is then shown), draws
// the window into PNGFILE and prints the PNG's path. Exit status 0 on
// success, 1 when the load or the write failed, 2 on a usage error.
//
// The picture is the same on every machine: the window has its designed
// size (1366 x 713), and the program reads and writes no settings of the
// user (the window's places, recent files, suppressed findings): they go to
// a folder of the run, removed at its end.

#include "viewer/MainForm.h"
#include "viewer/ViewerApplication.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Error boxes become lines on standard error: nobody could close a box.
class TStderrMessageBox final : public IMessageBoxSeam {
public:
    void Show(QMessageBox::Icon icon, const QString& title, const QString& text) override {
        if (icon == QMessageBox::Critical)
            Failed = true;
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    }
    bool Failed = false;
};

void SettleEvents() {
    // Layouts and item views finish their work in posted events.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

constexpr int kShotWidth = 1366;
constexpr int kShotHeight = 713;

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    UseEnvironmentLocale();
    // No settings of the user: the program's own, and the configuration
    // folder Qt's paths name, are a folder of this run.
    const QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "kxlogviewer-shot: cannot make a temporary folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsDir.path()));
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settingsDir.path());

    TViewerApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "Usage: kxlogviewer-shot LOGFILE PNGFILE\n");
        return 2;
    }
    TStderrMessageBox boxes;
    SetMessageBoxSeam(&boxes);
    ApplyObsidianStyle(app);

    TMainForm form;
    form.resize(kShotWidth, kShotHeight);
    form.show();
    form.resize(kShotWidth, kShotHeight);
    SettleEvents();

    // The load runs on a thread of its own; wait for its end.
    QEventLoop untilLoaded;
    QObject::connect(&form, &TMainForm::LoadEnded, &untilLoaded, &QEventLoop::quit);
    form.Ui().ButtonedEdit1->setText(QFileInfo(args[1]).absoluteFilePath());
    form.Ui().Button1->click();
    if (form.IsLoading())
        untilLoaded.exec();
    SettleEvents();
    if (boxes.Failed)
        return 1;

    const QString png = QFileInfo(args[2]).absoluteFilePath();
    if (!form.grab().save(png, "PNG")) {
        std::fprintf(stderr, "kxlogviewer-shot: cannot write %s\n", qUtf8Printable(png));
        return 1;
    }
    std::printf("%s\n", qUtf8Printable(png));
    SetMessageBoxSeam(nullptr);
    return 0;
}
