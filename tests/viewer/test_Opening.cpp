// Opening a file: the command line (FILE, --help, --version), a file
// dropped on the window, the keys Ctrl+O, Ctrl+F and F5, and the installed
// file type that recognises session logs by their first bytes.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"

#include "viewer/CommandLine.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

namespace {

using TAction = TViewerCommandLine::TAction;

struct TCommandLineCase {
    const char* name;
    QStringList Arguments; // after the program's name
    TAction Action;
    // The first file only, or "" where no file is expected. It is never null in the cases below.
    const char* File;
};

void PrintTo(const TCommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<TCommandLineCase> {};

// Runs the program with arguments on a platform that does not exist: it
// can only succeed without creating its application object or a window.
struct TRun {
    // Stays -1 when the program did not run to a normal end, so a check for 0 or 2 fails instead
    // of passing by accident.
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs the built viewer as a separate process with the caller's environment, in which only the
// platform plugin is replaced, and collects its exit code and both output streams.
TRun RunViewer(const QStringList& arguments, const char* platform) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QString::fromLatin1(platform));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KX_VIEWER_BINARY), arguments);
    TRun run;
    // waitForFinished is false when the program could not start or still runs after 60000 ms, that
    // is one minute. A crash ends the wait normally and is caught by the exit status. In each case
    // the untouched TRun goes back, and the destructor of QProcess kills a program that is still
    // running.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = process.exitCode();
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The caller must keep the returned object alive while events made from it are in use, since a
// drag or drop event holds only a plain pointer to the data.
std::unique_ptr<QMimeData> FileDrag(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

} // namespace

// --- Command line ------------------------------------------------------------

TEST_P(CommandLineTest, IsReadAsExpected) {
    const TCommandLineCase& c = GetParam();
    // The parser expects the program's name as the first element, as in argv, so it is put before
    // the arguments of the case.
    const TViewerCommandLine line = ParseViewerCommandLine(QStringList{"kxlogviewer"} + c.Arguments);
    EXPECT_EQ(line.Action, c.Action);
    EXPECT_EQ(line.File, QString::fromLatin1(c.File));
    // A message goes with an error and with nothing else: it must be there for Error and empty for
    // Run, Help and Version.
    EXPECT_EQ(line.Message.isEmpty(), c.Action != TAction::Error);
}

// Help wins over a file named before it, and the file is then dropped: "a.log --help" gives Help
// with an empty File. After "--" nothing is an option any more, so "-odd.log" and even "--help"
// are file names. Of two files, File holds the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        TCommandLineCase{"Nothing", {}, TAction::Run, ""},
        TCommandLineCase{"OneFile", {"/logs/a.log"}, TAction::Run, "/logs/a.log"},
        TCommandLineCase{"RelativeFile", {"a.log"}, TAction::Run, "a.log"},
        TCommandLineCase{"Help", {"--help"}, TAction::Help, ""},
        TCommandLineCase{"ShortHelp", {"-h"}, TAction::Help, ""},
        TCommandLineCase{"HelpAfterAFile", {"a.log", "--help"}, TAction::Help, ""},
        TCommandLineCase{"Version", {"--version"}, TAction::Version, ""},
        TCommandLineCase{"TwoFilesAreASet", {"a.log", "b.log"}, TAction::Run, "a.log"},
        TCommandLineCase{"UnknownOption", {"--fast"}, TAction::Error, ""},
        TCommandLineCase{"FileAfterDoubleDash", {"--", "-odd.log"}, TAction::Run, "-odd.log"},
        TCommandLineCase{"HelpAfterDoubleDashIsAFile", {"--", "--help"}, TAction::Run, "--help"}),
    kxtest::CaseName());

TEST(Program, HelpAndVersionPrintWithoutAWindow) {
    const TRun help = RunViewer({"--help"}, "no-such-platform");
    EXPECT_EQ(help.ExitCode, 0) << help.Err.toStdString();
    // The help text is printed as it stands, while the version text below gets a line end added
    // when printed.
    EXPECT_EQ(help.Out, ViewerHelpText());
    EXPECT_TRUE(help.Out.startsWith("Usage: kxlogviewer [FILE...]\n"));

    const TRun version = RunViewer({"--version"}, "no-such-platform");
    EXPECT_EQ(version.ExitCode, 0) << version.Err.toStdString();
    EXPECT_EQ(version.Out, ViewerVersionText() + "\n");
    EXPECT_TRUE(version.Out.startsWith("kxlogviewer "));
}

TEST(Program, AWrongCommandLineIsAUsageError) {
    // The file comes first and could be loaded, yet the unknown option after it still ends the
    // program.
    const TRun run = RunViewer({"a.log", "--fast"}, "offscreen");
    EXPECT_EQ(run.ExitCode, 2);
    // The error output may hold other lines beside the message, so only its presence is checked.
    // The standard output must be empty.
    EXPECT_TRUE(run.Err.contains("kxlogviewer: unknown option '--fast'\nTry 'kxlogviewer --help'.\n"))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());
}

TEST_F(ViewerTest, FileGivenAsArgumentLoadsAsIfTypedAndLoaded) {
    const QString path = PathOf("argument.log");
    WriteLog(path, {Created(u"from-argument", kNoon)});
    const TViewerCommandLine line = ParseViewerCommandLine({"kxlogviewer", path});
    ASSERT_EQ(line.Action, TAction::Run);
    // OpenFile is what a file on the command line leads to. The list and the selection are checked
    // only after the load has ended.
    Form->OpenFile(line.File);
    WaitForLoadEnd();
    EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), path);
    EXPECT_EQ(ListEntries(*Form), QStringList({"from-argument"}));
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(ViewerTest, BadFileGivenAsArgumentShowsTheErrorBoxAndTheWindowStays) {
    const QString path = PathOf("missing.log");
    Form->OpenFile(ParseViewerCommandLine({"kxlogviewer", path}).File);
    WaitForLoadEnd();
    // ASSERT rather than EXPECT, because the next line reads the first call and there must be one.
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Form->isVisible());
    // The path that failed stays in the path box, but the caption gets no file name, as it would
    // after a load that worked.
    EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), path);
    EXPECT_EQ(Form->windowTitle(), "Kestrix Session Log Viewer");
}

// --- Drops -----------------------------------------------------------------------

struct TDropCase {
    const char* name;
    // The widget the file is dropped on.
    std::function<QWidget*(TMainForm&)> Target;
};

void PrintTo(const TDropCase& c, std::ostream* os) {
    *os << c.name;
}

class DropTest : public ViewerTest, public ::testing::WithParamInterface<TDropCase> {};

TEST_P(DropTest, ADroppedFileLoadsAsIfTypedAndLoaded) {
    const QString path = PathOf("dropped.log");
    WriteLog(path, {Created(u"dropped", kNoon), Created(u"second", kNoon)});
    // The box already holds text, so the check at the end shows that the dropped path replaces it
    // and is not added to it. This matters most when the drop lands on the box itself.
    Form->Ui().ButtonedEdit1->setText("typed before");
    QWidget* target = GetParam().Target(*Form);
    const QPoint at = target->rect().center();
    const std::unique_ptr<QMimeData> data = FileDrag({QUrl::fromLocalFile(path)});

    // The same data object serves both events and outlives them. As in a real drag, the enter
    // event comes first and the drop follows.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Starting from not accepted means that the check after sending proves a handler took the
    // event, whatever state the constructor left it in.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    // sendEvent returns after the handlers have run, so the accepted flag can be read at once. The
    // load itself ends later and has to be waited for.
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    WaitForLoadEnd();
    EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), path);
    EXPECT_EQ(ListEntries(*Form), QStringList({"dropped", "second"}));
    EXPECT_EQ(Form->windowTitle(), "Kestrix Session Log Viewer - dropped.log");
}

INSTANTIATE_TEST_SUITE_P(
    On, DropTest,
    ::testing::Values(TDropCase{"Window", [](TMainForm& form) -> QWidget* { return &form; }},
                      TDropCase{"PathBox", [](TMainForm& form) -> QWidget* { return form.Ui().ButtonedEdit1; }}),
    kxtest::CaseName());

// One address that is not a local file is enough to refuse the whole drag, even beside a local
// file. A drag without any address is refused too.
TEST_F(ViewerTest, DragsThatAreNotLocalFilesAreRefused) {
    const QList<QList<QUrl>> drags = {
        {QUrl::fromLocalFile(PathOf("a.log")), QUrl("https://example.com/b.log")},
        {QUrl("https://example.com/a.log")},
        {},
    };
    for (const QList<QUrl>& urls : drags) {
        const std::unique_ptr<QMimeData> data = FileDrag(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(Form.get(), &enter);
        // The number of addresses printed on failure tells the cases apart: 2 for the mixed drag,
        // 1 for the web address and 0 for the empty one.
        EXPECT_FALSE(enter.isAccepted()) << urls.size();
        EXPECT_FALSE(Form->IsLoading());
    }
}

// --- Sets of files ---------------------------------------------------------------

// Two files of one log, a session in both: the caption names the first and
// "+1", the status bar counts the files, the session's summary names both
// after its designed lines.
void ExpectTheSetShown(TMainForm& form, const QString& first) {
    EXPECT_EQ(form.Ui().ButtonedEdit1->text(), first);
    // The session found in both files makes one entry, not two.
    EXPECT_EQ(ListEntries(form), QStringList({"crossing", "later"}));
    // The number counts the files beyond the first, so two files give "+1", while the status bar
    // counts them all.
    EXPECT_EQ(form.windowTitle(), "Kestrix Session Log Viewer - a.log +1");
    EXPECT_EQ(form.Ui().StatusBar1->FileLabel->text(), "2 files");
    EXPECT_EQ(form.SelectedEntry(), 0);
    EXPECT_TRUE(form.Ui().Memo1->toPlainText().endsWith("\nFiles: a.log, b.log")) << form.Ui().Memo1->toPlainText().toStdString();
}

class SetTest : public ViewerTest {
protected:
    void SetUp() override {
        // This override replaces the fixture's own SetUp, which therefore has to be called here,
        // before its helpers and the form are used.
        ViewerTest::SetUp();
        A = PathOf("a.log");
        B = PathOf("b.log");
        WriteLog(A, {Created(u"crossing", kNoon)});
        // The second file opens with a request of a session whose Created event is only in the
        // first. Just reading both as one log puts the two events into one session.
        WriteLog(B, {Request(u"crossing", kNoon + 0.01), Created(u"later", kNoon + 0.02)});
    }
    QString A;
    QString B;
};

TEST_F(SetTest, FilesGivenAsArgumentsLoadAsOneLog) {
    const TViewerCommandLine line = ParseViewerCommandLine({"kxlogviewer", A, B});
    ASSERT_EQ(line.Action, TAction::Run);
    // Files carries the whole set in the order given, and it is what OpenFiles gets. File alone
    // would lose the second one.
    EXPECT_EQ(line.Files, QStringList({A, B}));
    Form->OpenFiles(line.Files);
    WaitForLoadEnd();
    ExpectTheSetShown(*Form, A);
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(SetTest, FilesDroppedAtOnceLoadAsOneLog) {
    // Both addresses travel in one drag. Two separate drops would be two loads, not a set.
    const std::unique_ptr<QMimeData> data = FileDrag({QUrl::fromLocalFile(A), QUrl::fromLocalFile(B)});
    const QPoint at = Form->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(Form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(Form.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    WaitForLoadEnd();
    ExpectTheSetShown(*Form, A);
}

// --- Keys --------------------------------------------------------------------------

TEST_F(ViewerTest, CtrlOLoadsTheFilePickedAndCtrlFFocusesTheLookupBox) {
    int shown = 0;
    // The name does not end in ".log", so this also shows that a picked file need not match that
    // pattern to load.
    const QString picked = PathOf("app.log.1");
    WriteLog(picked, {Created(u"rotated", kNoon)});
    // The scripted dialog stands in for the real one: it answers with the picked path at once and
    // counts its showings in shown.
    Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(picked, &shown));
    // The focus is on the list, away from both edit boxes, so the key has to work from elsewhere
    // in the window.
    Form->Ui().ListBox1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shown, 1);
    // Checked before the wait: the path appears as soon as the file is picked, not when its load
    // has ended.
    EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), picked);
    WaitForLoadEnd();
    EXPECT_EQ(ListEntries(*Form), QStringList({"rotated"}));
    EXPECT_TRUE(Boxes.Calls.empty());

    Form->Ui().ButtonedEdit2->setText("abc");
    Form->Ui().ListBox1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(Form->Ui().ButtonedEdit2->hasFocus());
    // The old text is selected as a whole, so that typing replaces it.
    EXPECT_EQ(Form->Ui().ButtonedEdit2->selectedText(), "abc");
}

TEST_F(ViewerTest, F5LoadsTheShownFileAgain) {
    // Before any load F5 does nothing.
    QTest::keyClick(Form.get(), Qt::Key_F5);
    EXPECT_FALSE(Form->IsLoading());

    const QString path = PathOf("shown.log");
    WriteLog(path, {Created(u"one", kNoon)});
    Load(path);
    // The file grows on disk and the path box names another one.
    WriteLog(path, {Created(u"one", kNoon), Created(u"two", kNoon)});
    // F5 must go by the file that is shown, not by the text of the path box. The box is expected
    // to name the shown file again afterwards.
    Form->Ui().ButtonedEdit1->setText(PathOf("elsewhere.log"));
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_F5);
    // The load is still running when the key press returns. ASSERT stops the test here if none was
    // started, before it waits for one.
    ASSERT_TRUE(Form->IsLoading());
    WaitForLoadEnd();
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(Form->Ui().ButtonedEdit1->text(), path);
    EXPECT_EQ(ListEntries(*Form), QStringList({"one", "two"}));
}

TEST_F(ViewerTest, F5KeepsTheSelectedSessionAndCellWhereTheyStillExist) {
    const QString path = PathOf("shown.log");
    WriteLog(path, {Created(u"one", kNoon), Created(u"two", kNoon), Request(u"two", kNoon + kMinute, u"/x"),
                    Request(u"two", kNoon + 2 * kMinute, u"/y")});
    Load(path);
    ClickEntry(1);
    // Row 2 is the third event of session two, the request for "/y". Column 2 holds the path.
    Form->Ui().StringGrid1->setCurrentIndex(Form->EventModel().index(2, 2));

    // Rewritten with a session before it: two is the third entry now.
    WriteLog(path, {Created(u"zero", kNoon), Created(u"one", kNoon), Created(u"two", kNoon),
                    Request(u"two", kNoon + kMinute, u"/x"), Request(u"two", kNoon + 2 * kMinute, u"/y")});
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_F5);
    WaitForLoadEnd();
    EXPECT_EQ(ListEntries(*Form), QStringList({"zero", "one", "two"}));
    // Session two was entry 1 and is entry 2 after the reload, so the selection follows the id and
    // not the position.
    EXPECT_EQ(Form->SelectedEntry(), 2);
    EXPECT_EQ(Form->Ui().StringGrid1->currentIndex(), Form->EventModel().index(2, 2));
    // The count takes in the Created event: one Created and two requests make 3.
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Request count: 3"));

    // Gone from the file: the first entry, as after any load.
    WriteLog(path, {Created(u"zero", kNoon), Created(u"one", kNoon)});
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_F5);
    WaitForLoadEnd();
    EXPECT_EQ(Form->SelectedEntry(), 0);

    // Another file: the first entry too, even where it has the same id.
    ClickEntry(1);
    // Entry 1 is "one" in both files, so a selection kept by id or by position would show as 1.
    // The expected 0 proves that it is kept only when the same file is loaded again.
    const QString other = PathOf("other.log");
    WriteLog(other, {Created(u"zero", kNoon), Created(u"one", kNoon)});
    Load(other);
    EXPECT_EQ(Form->SelectedEntry(), 0);
}

// --- The file type ---------------------------------------------------------------------

TEST(FileType, SessionLogsAreKnownByTheirFirstBytes) {
    const QString tool = QStandardPaths::findExecutable("update-mime-database");
    if (tool.isEmpty())
        GTEST_SKIP() << "update-mime-database is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The tool reads type descriptions from the "packages" folder below the directory it is given,
    // and writes its database into that directory.
    const QString packages = dir.filePath("share/mime/packages");
    ASSERT_TRUE(QDir().mkpath(packages));
    const QString source = SourcePath("viewer/resources/kxlogviewer-mime.xml");
    ASSERT_TRUE(QFile::copy(source, packages + "/kxlogviewer.xml")) << source.toStdString();
    // The type installed next to the system's types, text logs among them,
    // as a package installs it.
    const QString system = "/usr/share/mime/packages/freedesktop.org.xml";
    if (!QFile::exists(system))
        GTEST_SKIP() << "the system's MIME types are not installed";
    ASSERT_TRUE(QFile::copy(system, packages + "/freedesktop.org.xml"));
    // execute gives a negative value when the tool cannot start or crashes, so comparing with 0
    // covers those cases as well as a failed run.
    ASSERT_EQ(QProcess::execute(tool, {dir.filePath("share/mime")}), 0);

    // This database only.
    qputenv("XDG_DATA_DIRS", dir.filePath("share").toLocal8Bit());
    // The "home" folder is never created, so no types of the user's own are mixed in. Both
    // variables must be set before the first lookup below, and they stay set for the rest of the
    // process.
    qputenv("XDG_DATA_HOME", dir.filePath("home").toLocal8Bit());

    const QString sessionLog = dir.filePath("server.log");
    // The name ends in ".log", which text logs use as well, so the content has to win over the
    // name here.
    ASSERT_TRUE(QFile::copy(SamplePath("v4.log"), sessionLog));
    const QString unnamed = dir.filePath("session-data");
    // Without an extension only the first bytes can give the type away. The sample is also of
    // another format version than the one above.
    ASSERT_TRUE(QFile::copy(SamplePath("v1.log"), unnamed));
    const QString textLog = dir.filePath("text.log");
    {
        // The inner block closes the file at its end, so the text is on disk before the database
        // reads it.
        QFile file(textLog);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("2024-03-05 12:00:00 server started\n");
    }

    const QMimeDatabase db;
    const QString type = "application/x-kestrix-session-log";
    ASSERT_TRUE(db.mimeTypeForName(type).isValid());
    EXPECT_EQ(db.mimeTypeForFile(sessionLog).name(), type);
    EXPECT_EQ(db.mimeTypeForFile(unnamed).name(), type);
    // The counter-check: an ordinary text log keeps the system's type and is not claimed by the
    // session log type.
    EXPECT_EQ(db.mimeTypeForFile(textLog).name(), "text/x-log");
}

// --- The file dialog ---------------------------------------------------------------

// After the file type's case: the dialog reads the system's file types once
// for the whole process.
// The real dialog, closed as soon as it shows.
TEST(FileDialog, OffersTheSessionLogTypeFirstAndAllFiles) {
    QWidget parent;
    QStringList offered;
    QString chosen;
    QTimer poll;
    // Execute does not return while the dialog is open, so the dialog has to be read and closed
    // from inside its event loop. This timer does that: it fires again and again until the dialog
    // is the active modal widget.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null both when no modal widget is open yet and when it is not a file
        // dialog. The next tick then tries again.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        // Stopped before the dialog closes, so that no further tick finds it again.
        poll.stop();
        offered = dialog->nameFilters();
        chosen = dialog->selectedNameFilter();
        dialog->reject();
    });
    poll.start(0);
    TStandardFileDialog dialog;
    QString fileName;
    // Rejecting the dialog makes Execute return false, as when the user cancels.
    EXPECT_FALSE(dialog.Execute(&parent, fileName));
    EXPECT_EQ(offered, QStringList({"Kestrix Session Log Files (*.log)", "All files (*)"}));
    EXPECT_EQ(chosen, "Kestrix Session Log Files (*.log)");
}
