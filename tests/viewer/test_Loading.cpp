// Loading off the GUI thread: progress in the status bar, the window taking
// no input but Cancel and Esc meanwhile, a cancel in the middle of a load
// that changes nothing, and a window closed during a load.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"

#include "session_log/Loader.h"
#include "viewer/StatusTexts.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <unistd.h>

namespace {

// A load that stops on its first progress report from the middle of the
// file until the test lets it go on; the real loader does the reading. The
// gate opens at the latest when it goes, so that no load waits for ever.
class TGatedLoad {
public:
    TGatedLoad() = default;
    TGatedLoad(const TGatedLoad&) = delete;
    TGatedLoad& operator=(const TGatedLoad&) = delete;
    ~TGatedLoad() { Open(); }

    TLoadFunction Function() const {
        return [state = FState](const std::vector<std::u16string>& paths, TSessions& sessions,
                                const TLoadOptions& options) {
            TLoadOptions gated = options;
            gated.Progress = [state, report = options.Progress](const TLoadProgress& progress) {
                const bool stop = progress.Bytes < progress.TotalBytes && !state->Stopped.exchange(true);
                report(progress);
                if (stop)
                    state->Opened.wait();
            };
            return LoadLogFiles(paths, sessions, gated);
        };
    }
    // Lets the load go on (once).
    void Open() {
        if (!FState->Opening.exchange(true))
            FState->Gate.set_value();
    }
    bool Stopped() const { return FState->Stopped; }

private:
    struct TState {
        std::promise<void> Gate;
        std::shared_future<void> Opened = Gate.get_future().share();
        std::atomic<bool> Stopped{false};
        std::atomic<bool> Opening{false};
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

struct TScreen {
    QStringList Entries;
    int Selected = -1;
    QString Summary;
    QString Session;
    int Rows = 0;
    const TSessions* Registry = nullptr;
    QString Caption;
    QString FileLabel;

    static TScreen Of(const TMainForm& form) {
        return {ListEntries(form),         form.SelectedEntry(),
                form.Ui().Memo2->toPlainText(), form.Ui().Memo1->toPlainText(),
                form.Ui().StringGrid1->model()->rowCount(), &form.Sessions(),
                form.windowTitle(),        form.Ui().StatusBar1->FileLabel->text()};
    }
    friend bool operator==(const TScreen&, const TScreen&) = default;
};

constexpr std::int64_t kBigRecords = 80'000; // about 14 MB

struct TCancelCase {
    const char* name;
    std::function<void(TMainForm&)> Cancel;
};

void PrintTo(const TCancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelTest : public ViewerTest, public ::testing::WithParamInterface<TCancelCase> {};

} // namespace

TEST_P(CancelTest, ProgressShowsAndACancelInTheMiddleChangesNothing) {
    LoadRecords({Created(u"shown", kNoon), Request(u"shown", kNoon + kMinute), Created(u"other", kNoon)});
    ClickEntry(1);
    const TScreen before = TScreen::Of(*Form);
    const QString big = PathOf("big.log");
    WriteGeneratedLog(big, kBigRecords);

    TGatedLoad gate;
    Form->SetLoadFunction(gate.Function());
    int dialogs = 0;
    Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(PathOf("x.log"), &dialogs));
    TLogStatusBar& bar = *Form->Ui().StatusBar1;
    QSignalSpy progressed(bar.ProgressBar1, &QProgressBar::valueChanged);
    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    Form->Ui().ButtonedEdit1->setText(big);
    QTest::mouseClick(Form->Ui().Button1, Qt::LeftButton);
    ASSERT_TRUE(Form->IsLoading());

    // Progress from the middle of the file shows while the load waits.
    ASSERT_TRUE(progressed.wait(60000));
    ASSERT_TRUE(gate.Stopped());
    EXPECT_GT(bar.ProgressBar1->value(), 0);
    EXPECT_LT(bar.ProgressBar1->value(), 100);
    EXPECT_TRUE(bar.ProgressBar1->isVisible());
    EXPECT_TRUE(bar.CancelButton->isVisible());
    EXPECT_TRUE(bar.ProgressLabel->text().startsWith("Loading big.log: ")) << bar.ProgressLabel->text().toStdString();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // The rest of the window takes no input meanwhile.
    ClickEntry(0);
    QTest::mouseClick(Form->Ui().Button1, Qt::LeftButton);
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_Up);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(Form->SelectedEntry(), 1);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(TScreen::Of(*Form) == before);

    GetParam().Cancel(*Form);
    gate.Open();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_FALSE(Form->IsLoading());
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(bar.MessageLabel->text(), "The load was cancelled.");
    EXPECT_TRUE(bar.MessageLabel->isVisible());
    EXPECT_FALSE(bar.ProgressBar1->isVisible());
    EXPECT_FALSE(bar.CancelButton->isVisible());
    EXPECT_TRUE(bar.FileLabel->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(TScreen::Of(*Form) == before);

    // The window takes input again.
    ClickEntry(0);
    EXPECT_EQ(Form->SelectedEntry(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    By, CancelTest,
    ::testing::Values(TCancelCase{"CancelButton",
                                  [](TMainForm& form) {
                                      QTest::mouseClick(form.Ui().StatusBar1->CancelButton, Qt::LeftButton);
                                  }},
                      TCancelCase{"EscKey",
                                  [](TMainForm& form) { QTest::keyClick(form.Ui().ListBox1, Qt::Key_Escape); }}),
    kxtest::CaseName());

TEST_F(ViewerTest, LargeLoadReportsProgressThenShowsTheFile) {
    const QString big = PathOf("big.log");
    WriteGeneratedLog(big, kBigRecords);
    QSignalSpy progressed(Form->Ui().StatusBar1->ProgressBar1, &QProgressBar::valueChanged);
    Load(big);
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_GE(progressed.count(), 1);
    EXPECT_FALSE(Form->Ui().StatusBar1->ProgressBar1->isVisible());
    EXPECT_EQ(Form->Sessions().RecordsFiled(), kBigRecords);
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_TRUE(Form->Ui().ListBox1->hasFocus());
    EXPECT_EQ(Form->Ui().StatusBar1->RecordsLabel->text(), RecordCountText(kBigRecords, QLocale()));
}

TEST_F(ViewerTest, ClosingTheWindowDuringALoadCancelsIt) {
    const QString big = PathOf("big.log");
    WriteGeneratedLog(big, kBigRecords);
    TGatedLoad gate;
    Form->SetLoadFunction(gate.Function());
    QSignalSpy progressed(Form->Ui().StatusBar1->ProgressBar1, &QProgressBar::valueChanged);
    Form->Ui().ButtonedEdit1->setText(big);
    QTest::mouseClick(Form->Ui().Button1, Qt::LeftButton);
    ASSERT_TRUE(progressed.wait(60000));
    ASSERT_TRUE(gate.Stopped());
    // The window is destroyed with the load in the middle: it asks the load
    // to stop and waits for its thread, which goes on once the gate opens.
    std::thread opener([&] { gate.Open(); });
    Form.reset();
    opener.join();
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A set given one file twice, by the same name or by another name of it,
// is refused before anything is read, with a box naming both; what is shown
// stays.
struct TRepeatCase {
    const char* name;
    // The second name of first.
    std::function<QString(const QString& first, const QString& dir)> again;
};

void PrintTo(const TRepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatedFileTest : public ViewerTest, public ::testing::WithParamInterface<TRepeatCase> {};

TEST_P(RepeatedFileTest, IsRefusedWithABoxNamingBoth) {
    const QString shown = PathOf("shown.log");
    WriteLog(shown, {Created(u"shown", kNoon)});
    Load(shown);
    Boxes.Calls.clear();
    const QString first = PathOf("a.log");
    WriteLog(first, {Created(u"alpha", kNoon)});
    const QString again = GetParam().again(first, Dir.path());
    Form->OpenFiles({first, again});
    WaitForLoadEnd();
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes.Calls[0].Text, QStringLiteral("\"%1\" is the same file as \"%2\": a set reads each file once.")
                                       .arg(again, first));
    EXPECT_EQ(ListEntries(*Form), QStringList({"shown"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RepeatedFileTest,
    ::testing::Values(TRepeatCase{"TheSameName", [](const QString& first, const QString&) { return first; }},
                      TRepeatCase{"AHardLink",
                                  [](const QString& first, const QString& dir) {
                                      const QString link = dir + "/hard.log";
                                      EXPECT_EQ(::link(first.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
                                      return link;
                                  }},
                      TRepeatCase{"ASymbolicLink",
                                  [](const QString& first, const QString& dir) {
                                      const QString link = dir + "/soft.log";
                                      EXPECT_TRUE(QFile::link(first, link));
                                      return link;
                                  }}),
    kxtest::CaseName());
