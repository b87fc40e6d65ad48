// Following a growing log: records appended in parts show as they become
// complete, in place, with selection, current cell and scroll positions
// kept; a file that shrinks or is replaced stops the following.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"

#include "viewer/StatusTexts.h"

#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

std::vector<TLogRecord> FirstRecords() {
    std::vector<TLogRecord> records = {Created(u"alpha", kNoon), Created(u"beta", kNoon + kMinute)};
    for (int i = 1; i <= 40; ++i)
        records.push_back(Request(u"alpha", kNoon + i * kMinute, u"/a", {u"n=1"}));
    return records;
}

std::vector<TLogRecord> AppendedRecords() {
    return {Request(u"alpha", kNoon + 50 * kMinute, u"/appended", {u"x=1"}),
            Created(u"gamma", kNoon + 51 * kMinute, u"Chrome"),
            Request(u"gamma", kNoon + 52 * kMinute, u"/g")};
}

class FollowTest : public ViewerTest {
protected:
    // Loads the first records, shows alpha with the current cell in its
    // second row and the grid scrolled, and turns Follow on.
    void SetUp() override {
        ViewerTest::SetUp();
        Path = PathOf("growing.log");
        WriteLog(Path, FirstRecords());
        const QString whole = PathOf("whole.log");
        std::vector<TLogRecord> all = FirstRecords();
        for (const TLogRecord& r : AppendedRecords())
            all.push_back(r);
        WriteLog(whole, all);
        Appended = FileBytes(whole).mid(FileBytes(Path).size());
        ASSERT_GT(Appended.size(), 10);

        Load(Path);
        ASSERT_EQ(Form->SelectedEntry(), 0);
        Form->Ui().StringGrid1->setCurrentIndex(Form->Ui().StringGrid1->model()->index(1, 2));
        Form->Ui().StringGrid1->verticalScrollBar()->setValue(3);
        Followed = std::make_unique<QSignalSpy>(Form.get(), &TMainForm::FileFollowed);
        QTest::keyClick(Form->Ui().ListBox1, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(Form->IsFollowing());
        ASSERT_TRUE(Form->Ui().StatusBar1->FollowBox->isChecked());
    }
    void TearDown() override {
        Followed.reset();
        ViewerTest::TearDown();
    }
    // Waits for the next look at the file after what was written.
    void WaitForFollow() {
        Followed->clear();
        ASSERT_TRUE(Followed->wait(60000)) << "the file was not looked at";
    }

    QString Path;
    QByteArray Appended;
    std::unique_ptr<QSignalSpy> Followed;
};

} // namespace

TEST_F(FollowTest, RecordsAppendedInPartsShowInPlaceWhenComplete) {
    const QString summaryBefore = Form->Ui().Memo2->toPlainText();
    const QModelIndex current = Form->Ui().StringGrid1->currentIndex();
    const int rowsBefore = Form->Ui().StringGrid1->model()->rowCount();
    ASSERT_EQ(rowsBefore, 41);

    // The first write ends inside the first appended record: nothing new.
    const qsizetype firstCut = 7;
    AppendBytes(Path, Appended.left(firstCut));
    WaitForFollow();
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), rowsBefore);
    EXPECT_EQ(ListEntries(*Form), QStringList({"alpha", "beta"}));

    // The second completes it and begins the next: alpha gains a row.
    const qsizetype secondCut = Appended.size() - 5;
    AppendBytes(Path, Appended.mid(firstCut, secondCut - firstCut));
    WaitForFollow();
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), rowsBefore + 1);
    EXPECT_EQ(GridRow(*Form, rowsBefore)[2], "/appended");
    EXPECT_TRUE(Lines(*Form->Ui().Memo1).contains("Request count: 42"));

    // The last completes both gamma records.
    AppendBytes(Path, Appended.mid(secondCut));
    WaitForFollow();
    EXPECT_EQ(ListEntries(*Form), QStringList({"alpha", "beta", "gamma"}));
    EXPECT_NE(Form->Ui().Memo2->toPlainText(), summaryBefore);
    EXPECT_TRUE(Lines(*Form->Ui().Memo2).contains("Total sessions in file: 3"));
    EXPECT_EQ(Form->Sessions().RecordsFiled(), 45);

    // In place: the selection, the current cell and the scroll position.
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_EQ(Form->Ui().StringGrid1->currentIndex(), current);
    EXPECT_EQ(Form->Ui().StringGrid1->verticalScrollBar()->value(), 3);
    EXPECT_EQ(Form->Ui().StatusBar1->RecordsLabel->text(), RecordCountText(45, QLocale()));
    EXPECT_EQ(Form->Ui().StatusBar1->SessionsLabel->text(), SessionCountText(3, QLocale()));
    EXPECT_TRUE(Form->IsFollowing());
    EXPECT_TRUE(Boxes.Calls.empty());

    // The new session shows like any other.
    ClickEntry(2);
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 2);
    EXPECT_EQ(GridRow(*Form, 1)[2], "/g");
}

struct TStopCase {
    const char* name;
    // Changes the followed file at path.
    std::function<void(const QString& path, const QString& dir)> Change;
    const char* Message;
};

void PrintTo(const TStopCase& c, std::ostream* os) {
    *os << c.name;
}

class FollowStopTest : public FollowTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(FollowStopTest, StopsWithAMessageAndChangesNothingShown) {
    const QStringList entries = ListEntries(*Form);
    const QString session = Form->Ui().Memo1->toPlainText();
    const int rows = Form->Ui().StringGrid1->model()->rowCount();

    GetParam().Change(Path, Dir.path());
    WaitForFollow();
    EXPECT_FALSE(Form->IsFollowing());
    EXPECT_FALSE(Form->Ui().StatusBar1->FollowBox->isChecked());
    EXPECT_EQ(Form->Ui().StatusBar1->MessageLabel->text(), QString::fromLatin1(GetParam().Message));
    EXPECT_TRUE(Form->Ui().StatusBar1->MessageLabel->isVisible());
    EXPECT_EQ(ListEntries(*Form), entries);
    EXPECT_EQ(Form->Ui().Memo1->toPlainText(), session);
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), rows);
    EXPECT_TRUE(Boxes.Calls.empty());

    // Follow can be turned on again; F5 shows the file as it is now.
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_F5);
    WaitForLoadEnd();
    EXPECT_TRUE(Boxes.Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    When, FollowStopTest,
    ::testing::Values(
        TStopCase{"Rotated",
                  [](const QString& path, const QString& dir) {
                      // The log is moved away and a new one started at its name.
                      ASSERT_TRUE(QFile::rename(path, dir + "/growing.log.1"));
                      WriteLog(path, {Created(u"next", kNoon + 60 * kMinute)});
                  },
                  "Following stopped: the file was replaced by another (log rotation)."},
        TStopCase{"Shrunk",
                  [](const QString& path, const QString&) {
                      QFile file(path);
                      ASSERT_TRUE(file.resize(file.size() - 40));
                  },
                  "Following stopped: the file is now shorter than what was read."}),
    kxtest::CaseName());

TEST_F(ViewerTest, FollowNeedsAShownFile) {
    EXPECT_FALSE(Form->Ui().StatusBar1->FollowBox->isEnabled());
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(Form->IsFollowing());
    Form->SetFollowing(true);
    EXPECT_FALSE(Form->IsFollowing());
    EXPECT_EQ(Form->Ui().StatusBar1->FollowBox->text(), "Follow");
}
