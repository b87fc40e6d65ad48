// The application object: the top-level error handler, the title of its
// boxes, the visual style, the locale at start, and the real program
// started and ended offscreen.

#include "ViewerTestSupport.h"

#include "platform/Exceptions.h"

#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace {

// An object whose event handler fails with the error it was given.
class TThrowingObject final : public QObject {
public:
    explicit TThrowingObject(std::function<void()> fail) : FFail(std::move(fail)) {}
    // Only QEvent::User fails, so other events that Qt sends to the object go to QObject as usual.
    // When FFail throws, the exception leaves event() and passes up into the sendEvent call that
    // delivered it.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            FFail();
        return QObject::event(e);
    }

private:
    std::function<void()> FFail;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { SetMessageBoxSeam(&Boxes); }
    // The seam holds the address of Boxes, a member of the fixture, so it is cleared here, before
    // the fixture is destroyed.
    void TearDown() override { SetMessageBoxSeam(nullptr); }
    TRecordingMessageBox Boxes;
};

} // namespace

TEST(ApplicationTitle, IsTheFileNameCutBeforeItsFirstFullStop) {
    // The cut applies to the file name alone: the stop in "kx.tools" is ignored, "viewer.2.0.exe"
    // loses everything from the first of its three stops, and ".hidden" starts with its stop, so
    // nothing is left.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/kxlogviewer", "kxlogviewer"},
        {"/opt/kx.tools/kxlogviewer.bin", "kxlogviewer"},
        {"/x/viewer.2.0.exe", "viewer"},
        {"/x/.hidden", ""},
        {"relative/name", "name"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitleFromPath(QString::fromLatin1(path)), QString::fromLatin1(title)) << path;
    EXPECT_EQ(ApplicationTitle(), KX_TEST_PROGRAM_NAME);
}

TEST_F(ApplicationTest, AnErrorInAnEventHandlerReachesTheErrorBox) {
    struct TCase {
        std::function<void()> Fail;
        const char* Text;
    };
    // A full stop is added unless the text already ends with one or with a blank. The last case
    // shows that standard exceptions get the same treatment as Exception.
    const TCase cases[] = {
        {[] { throw Exception(u"Stream read error"); }, "Stream read error."},
        {[] { throw Exception(u"Ends with a stop."); }, "Ends with a stop."},
        {[] { throw Exception(u"Ends with a blank "); }, "Ends with a blank "},
        {[] { throw Exception(u"Zahl: \u00e9"); }, "Zahl: \u00e9."},
        {[] { throw std::runtime_error("plain failure"); }, "plain failure."},
    };
    for (const TCase& c : cases) {
        // One fixture serves all the cases, so without this the second case would already count
        // two boxes.
        Boxes.Calls.clear();
        TThrowingObject object(c.Fail);
        QEvent event(QEvent::User);
        // If the exception got past the application object, it would surface here and fail the
        // test. False alone proves little, since QObject::event also returns false for a user
        // event; the recorded box is the real evidence.
        EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
        ASSERT_EQ(Boxes.Calls.size(), 1u);
        EXPECT_EQ(Boxes.Calls[0].Icon, QMessageBox::Critical);
        EXPECT_EQ(Boxes.Calls[0].Title, KX_TEST_PROGRAM_NAME);
        EXPECT_EQ(Boxes.Calls[0].Text, QString::fromUtf8(c.Text));
    }
}

TEST_F(ApplicationTest, GuardedHandlersReportInsteadOfThrowing) {
    bool after = false;
    RunGuarded([] { throw Exception(u"Handler failed"); });
    // Reached only if RunGuarded returns normally after its handler has thrown.
    after = true;
    EXPECT_TRUE(after);
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Text, "Handler failed.");
}

TEST_F(ApplicationTest, ObsidianIsADarkFusionWithItsStyleSheet) {
    ASSERT_TRUE(ApplyObsidianStyle(*qApp));
    EXPECT_TRUE(Boxes.Calls.empty());
    // Lightness runs from 0 to 255, so these bounds ask for a dark window with light text without
    // fixing exact colours.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
    EXPECT_FALSE(ObsidianStyleSheet().isEmpty());
    EXPECT_EQ(qApp->styleSheet(), ObsidianStyleSheet());

    // The window keeps its 11-pixel font under the style sheet.
    TMainForm form;
    // Showing the form makes Qt polish its widgets, which is when style sheet rules reach their
    // fonts; fontInfo then reports the font really in use.
    form.show();
    EXPECT_EQ(form.Ui().Label6->fontInfo().pixelSize(), 11);
    EXPECT_EQ(form.Ui().StringGrid1->fontInfo().pixelSize(), 11);
}

TEST(Locale, UnknownEnvironmentLocaleFallsBackToC) {
    const QByteArray saved = qgetenv("LC_ALL");
    // LC_ALL overrides LANG and the other LC_ variables, so this name alone decides the outcome.
    qputenv("LC_ALL", "xx_NOWHERE.UTF-8");
    UseEnvironmentLocale();
    EXPECT_EQ(std::locale().name(), "C");
    // A null array means the variable was not set, which differs from set but empty, so each state
    // is restored as it was.
    if (saved.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
    // The global locale belongs to the whole process and would otherwise carry over into later
    // tests.
    std::locale::global(std::locale::classic());
}

// Starts the program offscreen and asks it to end as a desktop session
// does. The termination signal is blocked from the start, so it waits until
// the program has installed its handler; the program then closes its window
// once its event loop runs, and ends normally.
TEST(Program, StartsOffscreenAndEndsCleanlyOnTermination) {
    const QString program = QStringLiteral(KX_VIEWER_BINARY);
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    for (int signal : {SIGTERM, SIGINT}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProgram(program);
        // The modifier runs in the child between fork and exec, and the signal mask survives exec.
        // It has to be set before start() and may call only async-signal-safe functions, as these
        // are.
        process.setChildProcessModifier([signal] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, signal);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
        });
        process.start();
        // Until the process has started, processId() is 0, and kill with pid 0 would signal the
        // test's own process group.
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        // A process ended by an unhandled signal counts as CrashExit, so a normal exit shows that
        // the program handled the signal itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
}

// Without a display, with one that cannot be opened, or with a wrong
// command line: a message and 1 or 2, never the toolkit's abort.
TEST(Program, WithoutAUsableDisplayOrWithWrongArgumentsEndsCleanly) {
    struct TCase {
        const char* Name;
        const char* Platform; // QT_QPA_PLATFORM, or null for none
        const char* Display;  // DISPLAY, or null for none
        QStringList Arguments;
        int ExitCode;
        const char* Message;
    };
    // A wrong option wins over the missing display, giving 2 instead of 1, even when it comes
    // after the file names.
    const TCase cases[] = {
        {"NoDisplay", nullptr, nullptr, {"some.log"}, 1, "no display to show the window on"},
        {"NoDisplayASet", nullptr, nullptr, {"a.log", "b.log"}, 1, "no display to show the window on"},
        {"NoDisplayUnknownOption", nullptr, nullptr, {"--fast", "a.log"}, 2, "unknown option '--fast'"},
        {"NoDisplayUnknownOptionLast", nullptr, nullptr, {"a.log", "b.log", "--fast"}, 2, "unknown option '--fast'"},
        {"NoSuchPlatform", "no-such-platform", nullptr, {"some.log"}, 1, "the window cannot be shown"},
        {"DisplayNotAnswering", "xcb", ":1999", {"some.log"}, 1, "the window cannot be shown"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child would otherwise inherit the display settings the tests run under, and the
        // cases without a display would not occur.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // Null leaves the variable unset, which is not the same as setting it to an empty text.
        if (c.Platform != nullptr)
            env.insert("QT_QPA_PLATFORM", QString::fromLatin1(c.Platform));
        if (c.Display != nullptr)
            env.insert("DISPLAY", QString::fromLatin1(c.Display));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KX_VIEWER_BINARY), c.Arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        // Reading drains the channel, so the output is kept for the checks below.
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), c.ExitCode) << err.toStdString();
        // A substring is enough, because the toolkit may write lines of its own to the same
        // stream.
        EXPECT_TRUE(err.contains(c.Message)) << err.toStdString();
    }
}
