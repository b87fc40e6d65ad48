// kxlogviewer [FILE]: the program entry. A FILE given loads at start as if
// it were typed in the path box and "Load" pressed; --help and --version
// print their text and end before any window exists (they need no display).
// A wrong command line is reported with 2, before a display is looked for.
// Without a display to show the window on, or with one the toolkit cannot
// open, the program says so and ends with 1, never with the toolkit's
// abort.
//
// A termination request (SIGTERM, SIGINT, SIGHUP) closes the main window, so
// the program ends through its normal path, as when the user closes it.

#include "query/SqliteProcess.h"
#include "viewer/CommandLine.h"
#include "viewer/MainForm.h"
#include "viewer/ViewerApplication.h"
#include "viewer/ViewerSettings.h"

#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gTerminatePipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    const char byte = 1;
    const ssize_t written = ::write(gTerminatePipe[1], &byte, 1);
    static_cast<void>(written);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Installs the handler before anything else starts, and unblocks the
// signals (a parent may have started the program with them blocked). A
// request that arrives before the event loop runs waits in the pipe.
bool CatchTerminationSignals() {
    if (::pipe2(gTerminatePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (int number : kTerminationSignals) {
        ::sigaction(number, &action, nullptr);
        sigaddset(&caught, number);
    }
    ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    return true;
}

// Prints what --help and --version ask for; true when the program ends here.
bool AnswerWithoutWindow(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const TViewerCommandLine line = ParseViewerCommandLine(arguments);
    if (line.Action == TViewerCommandLine::TAction::Help)
        std::fputs(qPrintable(ViewerHelpText()), stdout);
    else if (line.Action == TViewerCommandLine::TAction::Version)
        std::printf("%s\n", qPrintable(ViewerVersionText()));
    else
        return false;
    std::fflush(stdout);
    return true;
}

// A wrong command line, read before the toolkit has taken its own options
// out: only when no argument could be one of them (they start with a single
// dash, as -platform and -style do); the others are read again once the
// application object has taken its own.
bool ReportUsageError(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (i > 0 && argument == QLatin1String("--"))
            break;
        if (i > 0 && argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
            !argument.startsWith(QLatin1String("--")))
            return false;
        arguments.append(argument);
    }
    for (int i = static_cast<int>(arguments.size()); i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const TViewerCommandLine line = ParseViewerCommandLine(arguments);
    if (line.Action != TViewerCommandLine::TAction::Error)
        return false;
    std::fprintf(stderr, "kxlogviewer: %s\nTry 'kxlogviewer --help'.\n", qPrintable(line.Message));
    return true;
}

// While the application object starts: the toolkit's messages as it prints
// them, except that a fatal one (no platform plugin that works, a display
// that cannot be opened) ends the program with 1 and a word of what to do,
// instead of an abort.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type != QtFatalMsg)
        return;
    std::fputs("kxlogviewer: the window cannot be shown: the display could not be opened.\n"
               "Check DISPLAY (or QT_QPA_PLATFORM), or use kxlog for a log on a server.\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// Whether the toolkit will find a display: a platform named (-platform, or
// QT_QPA_PLATFORM), or an X11 or Wayland display in the environment.
bool HasDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (AnswerWithoutWindow(argc, argv))
        return 0;
    if (ReportUsageError(argc, argv))
        return 2;
    if (!HasDisplay(argc, argv)) {
        std::fputs("kxlogviewer: no display to show the window on (DISPLAY is not set).\n"
                   "Run it in a desktop session, or use kxlog for a log on a server.\n",
                   stderr);
        return 1;
    }
    const bool catchesSignals = CatchTerminationSignals();
    UseEnvironmentLocale();
    ApplyCacheSettings(*OpenViewerSettings());
    ConfigureSqlite();

    const QtMessageHandler previousHandler = qInstallMessageHandler(OnStartupMessage);
    TViewerApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    // The arguments left once Qt has taken its own (-platform, -style, ...).
    const TViewerCommandLine line = ParseViewerCommandLine(QCoreApplication::arguments());
    if (line.Action == TViewerCommandLine::TAction::Error) {
        std::fprintf(stderr, "kxlogviewer: %s\nTry 'kxlogviewer --help'.\n", qPrintable(line.Message));
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("kxlogviewer"));
    QApplication::setWindowIcon(ApplicationIcon());
    ApplyObsidianStyle(app);

    TMainForm MainForm;
    // Where the last run left it, or maximized.
    if (!MainForm.RestoredGeometry())
        MainForm.setWindowState(Qt::WindowMaximized);
    MainForm.show();
    if (!line.Files.isEmpty())
        QTimer::singleShot(0, &MainForm, [&] { RunGuarded([&] { MainForm.OpenFiles(line.Files); }); });

    std::unique_ptr<QSocketNotifier> terminateNotifier;
    if (catchesSignals) {
        terminateNotifier =
            std::make_unique<QSocketNotifier>(gTerminatePipe[0], QSocketNotifier::Read);
        QObject::connect(terminateNotifier.get(), &QSocketNotifier::activated, &MainForm, [&] {
            char bytes[16];
            while (::read(gTerminatePipe[0], bytes, sizeof bytes) > 0) {
            }
            MainForm.close();
        });
    }
    return QApplication::exec();
}
