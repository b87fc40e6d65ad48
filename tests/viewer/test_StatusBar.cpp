// The status bar and the caption: which file is on screen and what its
// load gave, kept through failed loads and file dialog picks; the texts of
// the status bar.

#include "ViewerTestSupport.h"

#include "tests/TestSupport.h"

#include "viewer/StatusTexts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace {

// Fixing the locale keeps the expected texts independent of the machine: the grouping commas and
// the decimal point below are those of US English, whatever the environment says.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Actual is computed while the list of cases is built, so one test body can compare texts that
// come from functions with quite different parameters.
struct TTextCase {
    const char* name;
    QString Actual;
    // Read as UTF-8 by the test body, so an expected text may hold characters outside ASCII.
    const char* Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TTextCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TTextCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds no state: it only gives the cases a suite name and GetParam.
class StatusTextTest : public ::testing::TestWithParam<TTextCase> {};

} // namespace

TEST_P(StatusTextTest, ReadsAsExpected) {
    EXPECT_EQ(GetParam().Actual, QString::fromUtf8(GetParam().Expected));
}

// The units are decimal: 409,600 bytes read 409.6 kB, and 1,073,741,846 bytes read 1.1 GB. Below a
// second the load time is given in milliseconds, so 0.0424 s is 42 ms. The rate is records by
// seconds, 1,500,000 / 0.5 = 3,000,000, and is left out while no time has passed, where there is
// nothing to divide by. The unreadable cases pin one reason each; a full path is cut to its file
// name, and the size counts only for TooLong, so the others pass 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusTextTest,
    ::testing::Values(
        TTextCase{"SizeOfOneByte", FileSizeText(1, kEnglish), "1 byte"},
        TTextCase{"SizeInBytes", FileSizeText(86, kEnglish), "86 bytes"},
        TTextCase{"SizeInKilobytes", FileSizeText(409'600, kEnglish), "409.6 kB"},
        TTextCase{"SizeInGigabytes", FileSizeText(1'719'123'456, kEnglish), "1.7 GB"},
        TTextCase{"OneRecord", RecordCountText(1, kEnglish), "1 record"},
        TTextCase{"ManyRecords", RecordCountText(10'000'000, kEnglish), "10,000,000 records"},
        TTextCase{"NoSessions", SessionCountText(0, kEnglish), "0 sessions"},
        TTextCase{"OneSession", SessionCountText(1, kEnglish), "1 session"},
        TTextCase{"LoadInMilliseconds", LoadTimeText(0.0424, kEnglish), "loaded in 42 ms"},
        TTextCase{"LoadInSeconds", LoadTimeText(2.44, kEnglish), "loaded in 2.4 s"},
        TTextCase{"DroppedBytes", DroppedBytesText(20),
                  "Warning: the file ends inside a record; its last 20 bytes were not read"},
        TTextCase{"ProgressBeforeAnyTime", LoadProgressText("big.log", 0, 0.0, kEnglish),
                  "Loading big.log: 0 records"},
        TTextCase{"ProgressWithRate", LoadProgressText("big.log", 1'500'000, 0.5, kEnglish),
                  "Loading big.log: 1,500,000 records, 3,000,000 records/s"},
        TTextCase{"UnreadableText", UnreadableBytesText("/var/log/app.log", 1'234'567, TUnreadable::BadText, 0, kEnglish),
                  "Following stopped: the bytes of app.log from offset 1,234,567 on cannot be a record (a text in "
                  "them is not well-formed UTF-8); what was written after them is not read, since the log has no "
                  "mark to find the next record by."},
        TTextCase{"UnreadableStamp", UnreadableBytesText("app.log", 13, TUnreadable::NoDate, 0, kEnglish),
                  "Following stopped: the bytes of app.log from offset 13 on cannot be a record (their time stamp "
                  "is no date); what was written after them is not read, since the log has no mark to find the "
                  "next record by."},
        TTextCase{"UnreadableId", UnreadableBytesText("app.log", 13, TUnreadable::NoId, 0, kEnglish),
                  "Following stopped: the bytes of app.log from offset 13 on cannot be a record (their session id "
                  "is empty); what was written after them is not read, since the log has no mark to find the "
                  "next record by."},
        TTextCase{"UnreadableClaim", UnreadableBytesText("app.log", 13, TUnreadable::TooLong, 1'073'741'846, kEnglish),
                  "Following stopped: the bytes of app.log from offset 13 on cannot be a record (they would be a "
                  "record of 1.1 GB); what was written after them is not read, since the log has no mark to find "
                  "the next record by."}),
    kxtest::CaseName());

// The share is rounded down, so 100 stands only for a finished read: 999 of 1000 is 99.9 and gives
// 99. A total of 0 gives 0 instead of a division by zero. In the last case bytes times 100 is
// about 1.7e11, which needs 64-bit arithmetic.
TEST(LoadPercent, IsTheShareOfBytesRead) {
    const struct {
        std::int64_t Bytes, Total;
        int Percent;
    } cases[] = {{0, 100, 0}, {1, 100, 1}, {999, 1000, 99}, {1000, 1000, 100}, {5, 0, 0},
                 {1'719'000'000, 1'720'000'000, 99}};
    // EXPECT goes on after a failure, so the streamed pair is what tells which case of the loop
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(LoadPercent(c.Bytes, c.Total), c.Percent) << c.Bytes << " of " << c.Total;
}

TEST_F(ViewerTest, StatusBarAndCaptionNameTheShownFile) {
    // At start: the designed caption, no file, Follow off and disabled.
    EXPECT_EQ(Form->windowTitle(), "Kestrix Session Log Viewer");
    TLogStatusBar& bar = *Form->Ui().StatusBar1;
    // isVisible is true only when the parents are visible too, so this also needs the form itself
    // to be on screen.
    EXPECT_TRUE(bar.isVisible());
    EXPECT_FALSE(bar.FileLabel->isVisible());
    EXPECT_FALSE(bar.ProgressBar1->isVisible());
    EXPECT_FALSE(bar.FollowBox->isEnabled());

    const QString path = PathOf("shown.log");
    // Three records over the two ids a and b, so the record count and the session count below
    // differ and cannot be mixed up unnoticed.
    WriteLog(path, {Created(u"a", kNoon), Request(u"a", kNoon + kMinute), Created(u"b", kNoon)});
    Load(path);
    EXPECT_EQ(Form->windowTitle(), "Kestrix Session Log Viewer - shown.log");
    EXPECT_EQ(Form->ShownFile(), path);
    EXPECT_TRUE(bar.FileLabel->isVisible());
    EXPECT_EQ(bar.FileLabel->text(), "shown.log");
    EXPECT_EQ(bar.FileLabel->toolTip(), path);
    // The default locale, unlike kEnglish above: the expected texts are built with the same
    // functions and the locale in force, so the checks hold in any environment. The wording itself
    // is pinned by the text cases.
    const QLocale locale;
    // The size is taken from the file on disk, not from a number written here, so the test does
    // not depend on how long a record is.
    EXPECT_EQ(bar.SizeLabel->text(), FileSizeText(QFileInfo(path).size(), locale));
    EXPECT_EQ(bar.RecordsLabel->text(), RecordCountText(3, locale));
    EXPECT_EQ(bar.SessionsLabel->text(), SessionCountText(2, locale));
    // The duration differs from run to run, so only the start of the text can be checked.
    EXPECT_TRUE(bar.TimeLabel->text().startsWith("loaded in ")) << bar.TimeLabel->text().toStdString();
    EXPECT_FALSE(bar.WarningLabel->isVisible());
    EXPECT_FALSE(bar.ProgressBar1->isVisible());
    EXPECT_FALSE(bar.CancelButton->isVisible());
    EXPECT_TRUE(bar.FollowBox->isEnabled());
}

TEST_F(ViewerTest, FailedLoadsAndDialogPicksLeaveTheShownFileNamed) {
    const QString path = PathOf("first.log");
    WriteLog(path, {Created(u"a", kNoon)});
    Load(path);
    const QString caption = Form->windowTitle();

    // A pick in the file dialog fills the path box only.
    int shown = 0;
    // The scripted dialog answers with other.log, a file this test does not write; shown counts
    // how often the dialog was opened.
    Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(PathOf("other.log"), &shown));
    ClickRightButton(*Form->Ui().ButtonedEdit1);
    // ASSERT, because without an opened dialog the unchanged caption below would prove nothing.
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(Form->windowTitle(), caption);
    EXPECT_EQ(Form->Ui().StatusBar1->FileLabel->text(), "first.log");

    // A failed load of it shows its error and names the first file still.
    ClickLoad();
    // One box in all: the load of first.log gave none, and the load of the missing other.log gave
    // this one.
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Form->windowTitle(), caption);
    EXPECT_EQ(Form->ShownFile(), path);
    EXPECT_EQ(Form->Ui().StatusBar1->FileLabel->text(), "first.log");
    EXPECT_TRUE(Form->Ui().StatusBar1->FileLabel->isVisible());
}

// Each message joins the history with the time it was shown, newest first;
// the same text shown again while on screen is one message.
TEST(StatusBarMessages, EachCarriesItsTimeInTheHistory) {
    // The bar has no parent and is not shown, so the checks below ask isVisibleTo(&bar), which
    // tells whether a label would be visible if the bar were; isVisible would be false throughout.
    TLogStatusBar bar;
    // Eight characters of time and two spaces make a prefix of 10, hence mid(10) for the text and
    // left(8) for the time below.
    const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d  ");
    bar.ShowMessageText("first");
    bar.ShowMessageText("first");
    bar.ShowMessageText("second");
    // An empty text takes the message and its time off the bar but adds nothing to the history.
    bar.ShowMessageText(QString());
    EXPECT_FALSE(bar.MessageLabel->isVisibleTo(&bar));
    EXPECT_FALSE(bar.MessageTimeLabel->isVisibleTo(&bar));
    // The same text as before, but it was cleared in between, so it counts as a new message:
    // first, second, second make three entries.
    bar.ShowMessageText("second");
    // ASSERT, since first() and last() below must not be called on an empty list.
    ASSERT_EQ(bar.MessageHistory().size(), 3);
    QStringList texts;
    for (const QString& entry : bar.MessageHistory()) {
        EXPECT_TRUE(stamped.match(entry).hasMatch()) << entry.toStdString();
        texts.append(entry.mid(10));
    }
    EXPECT_EQ(texts, QStringList({"second", "second", "first"}));
    EXPECT_TRUE(bar.MessageLabel->isVisibleTo(&bar));
    EXPECT_EQ(bar.MessageLabel->text(), "second");
    EXPECT_EQ(bar.MessageTimeLabel->text(), bar.MessageHistory().first().left(8));
    EXPECT_TRUE(bar.MessageLabel->toolTip().contains(bar.MessageHistory().last()));

    // Far more messages than the history is to hold; each differs from the one before, so none is
    // taken for a repeat.
    for (int i = 0; i < 100; ++i)
        bar.ShowMessageText(QString::number(i));
    // The oldest entries have to give way, not the new ones: the size stops at the limit while the
    // last message, 99, stands first.
    EXPECT_EQ(bar.MessageHistory().size(), TLogStatusBar::kMessageHistory);
    EXPECT_TRUE(bar.MessageHistory().first().endsWith("  99"));
}
