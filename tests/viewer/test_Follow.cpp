// Following a growing log: records appended in parts show as they become
// complete, in place, with selection, current cell and scroll positions
// kept; as tail -F, a rotated file is read to its end and the new one added
// to it, a file truncated or rewritten in place is loaded again, following
// on; bytes that cannot be a record stop following and say where.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"

#include "viewer/StatusTexts.h"

#include <QFile>
#include <QRegularExpression>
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
    // The record being written shows as the warning of a cut last record.
    EXPECT_EQ(Form->Ui().StatusBar1->WarningLabel->text(), DroppedBytesText(firstCut));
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
    EXPECT_FALSE(Form->Ui().StatusBar1->WarningLabel->isVisible()); // every record is complete
    EXPECT_TRUE(Form->IsFollowing());
    EXPECT_TRUE(Boxes.Calls.empty());

    // The new session shows like any other.
    ClickEntry(2);
    EXPECT_EQ(Form->Ui().StringGrid1->model()->rowCount(), 2);
    EXPECT_EQ(GridRow(*Form, 1)[2], "/g");
}

struct TRotationCase {
    const char* name;
    // Changes the followed file at path (in folder dir) after the records
    // of Appended were written to it.
    std::function<void(const QString& path, const QString& dir)> Change;
    const char* Message;
    // The list once the file is shown again.
    QStringList Entries;
    // Records in the registry the follow read before the new load (the
    // appended ones: nothing lost), or 0 when the file was not read on.
    std::int64_t RecordsRead;
};

void PrintTo(const TRotationCase& c, std::ostream* os) {
    *os << c.name;
}

class FollowRotationTest : public FollowTest, public ::testing::WithParamInterface<TRotationCase> {};

TEST_P(FollowRotationTest, ReadsWhatWasWrittenThenShowsTheFileAtTheName) {
    // Stop the regular looks while the file is changed, then look once.
    Form->Ui().StatusBar1->FollowBox->click();
    ASSERT_FALSE(Form->IsFollowing());
    AppendBytes(Path, Appended);
    GetParam().Change(Path, Dir.path());

    QSignalSpy changed(&Form->Log(), &TShownLog::Changed);
    std::int64_t recordsRead = 0;
    QObject::connect(&Form->Log(), &TShownLog::Changed, Form.get(),
            [&] { recordsRead = Form->Log().Sessions().RecordsFiled(); });
    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    Form->Ui().StatusBar1->FollowBox->click();
    ASSERT_TRUE(ended.wait(60000)) << "the file was not loaded again";

    EXPECT_EQ(recordsRead, GetParam().RecordsRead);
    EXPECT_EQ(ListEntries(*Form), GetParam().Entries);
    EXPECT_EQ(Form->Ui().StatusBar1->MessageLabel->text(), QString::fromLatin1(GetParam().Message));
    EXPECT_TRUE(Form->IsFollowing());
    EXPECT_TRUE(Form->Ui().StatusBar1->FollowBox->isChecked());
    EXPECT_TRUE(Boxes.Calls.empty());
    // alpha stays selected where the new file has it; no text is marked
    // as changed on disk.
    EXPECT_EQ(Form->SelectedEntry(), GetParam().Entries.indexOf("alpha"));
    EXPECT_FALSE(Form->Ui().Memo1->toPlainText().contains(QString::fromLatin1(kFileChangedMessage)));

    // And it goes on following the file now at the name.
    const QString now = Form->ShownFile();
    QFile file(now);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 size = file.size();
    file.close();
    const QString longer = PathOf("longer.log");
    std::vector<TLogRecord> more = {Created(u"next", kNoon + 60 * kMinute), Created(u"alpha", kNoon + 61 * kMinute)};
    more.push_back(Created(u"later", kNoon + 62 * kMinute));
    WriteLog(longer, more);
    if (GetParam().Entries == QStringList({"next", "alpha"})) {
        AppendBytes(Path, FileBytes(longer).mid(size));
        QTRY_COMPARE_WITH_TIMEOUT(ListEntries(*Form), QStringList({"next", "alpha", "later"}), 10000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    When, FollowRotationTest,
    ::testing::Values(
        TRotationCase{"CopiedAndTruncated",
                      [](const QString& path, const QString&) {
                          // copytruncate: emptied in place, then written anew.
                          QFile file(path);
                          ASSERT_TRUE(file.resize(0));
                          file.close();
                          WriteLog(path, {Created(u"next", kNoon + 60 * kMinute),
                                          Created(u"alpha", kNoon + 61 * kMinute)});
                      },
                      "The file was truncated: it was loaded again from its start.", {"next", "alpha"}, 0},
        TRotationCase{"TruncatedAndRegrownPastWhatWasRead",
                      [](const QString& path, const QString&) {
                          std::vector<TLogRecord> other;
                          for (int i = 0; i < 80; ++i)
                              other.push_back(Request(u"other", kNoon + i * kMinute, u"/o"));
                          other.push_back(Created(u"alpha", kNoon + 61 * kMinute));
                          WriteLog(path, other);
                      },
                      "The file was rewritten: it was loaded again from its start.", {"other", "alpha"}, 0},
        TRotationCase{"Shrunk",
                      [](const QString& path, const QString&) {
                          QFile file(path);
                          ASSERT_TRUE(file.resize(file.size() / 2));
                      },
                      "The file was truncated: it was loaded again from its start.", {"alpha", "beta"}, 0}),
    kxtest::CaseName());

TEST_F(FollowTest, AMovedFileIsReadOnUntilANewOneTakesItsName) {
    Form->Ui().StatusBar1->FollowBox->click();
    ASSERT_TRUE(QFile::rename(Path, PathOf("growing.log.1")));
    // The server still writes to the moved file before it opens a new one.
    AppendBytes(PathOf("growing.log.1"), Appended);
    Form->Ui().StatusBar1->FollowBox->click();
    WaitForFollow();
    EXPECT_EQ(ListEntries(*Form), QStringList({"alpha", "beta", "gamma"}));
    EXPECT_EQ(Form->Ui().StatusBar1->MessageLabel->text(),
              "The file was moved or deleted: following waits for a new file of that name.");
    EXPECT_TRUE(Form->IsFollowing());

    // The new file joins the old one: nothing is loaded again.
    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    WriteLog(Path, {Created(u"next", kNoon + 60 * kMinute)});
    QTRY_COMPARE_WITH_TIMEOUT(ListEntries(*Form), QStringList({"alpha", "beta", "gamma", "next"}), 10000);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(Form->Log().Paths(), QStringList({PathOf("growing.log.1"), Path}));
    EXPECT_TRUE(Form->IsFollowing());
}

// A single file followed across a rotation keeps the old file's records,
// read to its last one, and adds the new file, as following a set does;
// the caption names the set and the selection stays.
struct TPastCase {
    const char* name;
    bool writtenAfterTheMove; // the server wrote Appended to the moved file
    QStringList entries;
    std::int64_t records;
};

void PrintTo(const TPastCase& c, std::ostream* os) {
    *os << c.name;
}

class FollowKeepsThePastTest : public FollowTest, public ::testing::WithParamInterface<TPastCase> {};

TEST_P(FollowKeepsThePastTest, TheOldFilesRecordsStayAndTheNewFileIsAdded) {
    const TPastCase& c = GetParam();
    const QModelIndex current = Form->Ui().StringGrid1->currentIndex();
    Form->Ui().StatusBar1->FollowBox->click();
    const QString moved = PathOf("growing.log.1");
    ASSERT_TRUE(QFile::rename(Path, moved));
    if (c.writtenAfterTheMove)
        AppendBytes(moved, Appended);
    WriteLog(Path, {Created(u"next", kNoon + 60 * kMinute), Request(u"alpha", kNoon + 61 * kMinute, u"/new")});

    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    Form->Ui().StatusBar1->FollowBox->click();
    QTRY_COMPARE_WITH_TIMEOUT(ListEntries(*Form), c.entries, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Form->Log().Paths(), QStringList({moved, Path}), 10000);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(Form->Log().Sessions().RecordsFiled(), c.records);
    // As loading both files as a set gives.
    TSessions set;
    LoadLogFiles({moved.toStdU16String(), Path.toStdU16String()}, set);
    EXPECT_EQ(Form->Log().Sessions().RecordsFiled(), set.RecordsFiled());
    EXPECT_EQ(Form->Log().Sessions().Count(), set.Count());

    QTRY_VERIFY_WITH_TIMEOUT(Form->windowTitle().endsWith(" - growing.log.1 +1"), 10000);
    EXPECT_EQ(Form->Ui().StatusBar1->FileLabel->text(), "2 files");
    EXPECT_EQ(Form->Ui().StatusBar1->MessageLabel->text(),
              "The file was replaced by a new one (log rotation): the new file was added.");
    EXPECT_TRUE(Form->Ui().StatusBar1->MessageTimeLabel->isVisibleTo(Form.get()));
    // alpha stays selected, on the same cell, and shows its new request.
    EXPECT_EQ(Form->SelectedEntry(), 0);
    EXPECT_EQ(Form->Ui().StringGrid1->currentIndex(), current);
    const int rows = Form->Ui().StringGrid1->model()->rowCount();
    EXPECT_EQ(GridRow(*Form, rows - 1)[2], "/new");
    EXPECT_TRUE(Form->IsFollowing());
    EXPECT_TRUE(Boxes.Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, FollowKeepsThePastTest,
    ::testing::Values(TPastCase{"MovedThenANewFile", false, {"alpha", "beta", "next"}, 44},
                      TPastCase{"OldFileWrittenAfterTheMove", true, {"alpha", "beta", "gamma", "next"}, 47}),
    kxtest::CaseName());

// Bytes that cannot be a record stop following, with where they start; the
// records written after them are not hidden behind the warning of a record
// still being written.
TEST_F(FollowTest, BytesThatCannotBeARecordStopFollowingAndSayWhere) {
    const qint64 start = FileBytes(Path).size();
    Form->Ui().StatusBar1->FollowBox->click();
    AppendBytes(Path, QByteArray(100, '\xFF'));
    AppendBytes(Path, Appended);
    Form->Ui().StatusBar1->FollowBox->click();
    QTRY_VERIFY_WITH_TIMEOUT(!Form->IsFollowing(), 10000);
    TLogStatusBar& bar = *Form->Ui().StatusBar1;
    EXPECT_EQ(bar.MessageLabel->text(),
              UnreadableBytesText(Path, start, TUnreadable::NoDate, 0, QLocale()));
    EXPECT_TRUE(bar.MessageLabel->text().contains(QLocale().toString(start)));
    EXPECT_FALSE(bar.FollowBox->isChecked());
    EXPECT_FALSE(bar.WarningLabel->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->Sessions().RecordsFiled(), 42);
    // Its time is kept with it in the history.
    ASSERT_FALSE(bar.MessageHistory().isEmpty());
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  Following stopped: ")
                    .match(bar.MessageHistory().first())
                    .hasMatch())
        << bar.MessageHistory().first().toStdString();
    EXPECT_EQ(bar.MessageHistory().first().mid(10), bar.MessageLabel->text());
    EXPECT_EQ(bar.MessageHistory().first().left(8), bar.MessageTimeLabel->text());
    EXPECT_TRUE(Boxes.Calls.empty());
}

// Following a set of files: a rotation of its last file keeps the records
// read so far on screen and adds the new file to the set.
TEST_F(ViewerTest, FollowingASetAddsTheNewFileOfARotation) {
    const QString older = PathOf("app.log.1");
    const QString path = PathOf("app.log");
    WriteLog(older, {Created(u"alpha", kNoon)});
    WriteLog(path, {Request(u"alpha", kNoon + kMinute), Created(u"beta", kNoon + 2 * kMinute)});
    Form->OpenFiles({older, path});
    WaitForLoadEnd();
    ASSERT_EQ(ListEntries(*Form), QStringList({"alpha", "beta"}));
    EXPECT_TRUE(Form->windowTitle().endsWith(" - app.log.1 +1")) << Form->windowTitle().toStdString();
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(Form->IsFollowing());

    ASSERT_TRUE(QFile::rename(path, PathOf("app.log.0")));
    WriteLog(path, {Request(u"beta", kNoon + 3 * kMinute), Created(u"gamma", kNoon + 4 * kMinute)});
    QTRY_COMPARE_WITH_TIMEOUT(ListEntries(*Form), QStringList({"alpha", "beta", "gamma"}), 10000);
    EXPECT_EQ(Form->Log().Paths(), QStringList({older, PathOf("app.log.0"), path}));
    EXPECT_EQ(Form->Log().Sessions().RecordsFiled(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(Form->Ui().StatusBar1->FileLabel->text(), QString("3 files"), 10000);
    EXPECT_TRUE(Form->windowTitle().endsWith(" - app.log.1 +2")) << Form->windowTitle().toStdString();
    EXPECT_TRUE(Form->IsFollowing());
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(ViewerTest, FollowNeedsAShownFile) {
    EXPECT_FALSE(Form->Ui().StatusBar1->FollowBox->isEnabled());
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(Form->IsFollowing());
    Form->SetFollowing(true);
    EXPECT_FALSE(Form->IsFollowing());
    EXPECT_EQ(Form->Ui().StatusBar1->FollowBox->text(), "Follow");
}
