/*
 * Writes logs, loads them into a real main window and reads back what it shows. A test's records
 * go through WriteLog into a file, whose path the fixture puts in the window's edit before it
 * clicks the load button. A load may outlast the click, so the fixture waits for its end before
 * the test goes on to read the list or the grid. SetUp must have made the window before the
 * fixture's other helpers are used.
 */
#include "ViewerTestSupport.h"

#include "platform/Stream.h"
#include "tests/support/RecordBuilder.h"

#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>

// The viewer tests' records: kxtest::Record with the paths these tests look
// for in the grid ("/login", "/index", "/logout", "/renew"), and no address
// on Destroyed and Reset Id records.
TLogRecord Created(const std::u16string& id, double at, const std::u16string& browser,
                   const std::u16string& agent, const std::u16string& addr) {
    return kxtest::Record(sekCreated, id, at).Browser(browser, agent).Address(addr).Path(u"/login");
}

TLogRecord Request(const std::u16string& id, double at, const std::u16string& path,
                   std::vector<std::u16string> content, std::vector<std::u16string> cookies) {
    return kxtest::Record(sekRequest, id, at)
        .Path(path)
        .Content(std::move(content))
        .Cookies(std::move(cookies));
}

TLogRecord Destroyed(const std::u16string& id, double at) {
    return kxtest::Record(sekDestroyed, id, at).Address(u"").Path(u"/logout");
}

TLogRecord ResetId(const std::u16string& id, double at, const std::u16string& newId) {
    return kxtest::Record(sekResetId, id, at).NewId(newId).Address(u"").Path(u"/renew");
}

void WriteLog(const QString& path, const std::vector<TLogRecord>& records, int version, int timeout) {
    WriteBytes(path, kxtest::LogBytes(records, version, true, timeout));
}

// A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test runs
// on unless it checks for it.
void WriteBytes(const QString& path, const std::vector<unsigned char>& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void WriteGeneratedLog(const QString& path, std::int64_t records, std::int64_t sessions) {
    TFileStream stream(path.toStdU16String(), TFileMode::fmCreate);
    TGenerateOptions options;
    options.Records = records;
    options.Sessions = sessions;
    GenerateLog(stream, options);
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void AppendBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
}

// KX_SOURCE_DIR in the environment wins over the built-in default, and an empty value counts as
// unset. With a root of /src, "samples/a.log" gives /src/samples/a.log.
QString SourcePath(const char* relative) {
    QString root = qEnvironmentVariable("KX_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(KX_SOURCE_DIR_DEFAULT);
    return root + QLatin1Char('/') + QString::fromLatin1(relative);
}

QString SamplePath(const char* name) {
    return SourcePath("samples/") + QString::fromLatin1(name);
}

QStringList Lines(const QPlainTextEdit& memo) {
    const QString text = memo.toPlainText();
    // Splitting an empty text would give one empty line, so it is turned into no lines. A final
    // line break still counts: "a\n" gives "a" and an empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList ListEntries(const TMainForm& form) {
    QStringList entries;
    const QAbstractItemModel* model = form.Ui().ListBox1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        entries.append(model->index(row, 0).data().toString());
    return entries;
}

// Cells come in the order shown on screen, not the model's: if column 2 was dragged to the front,
// its cell is first. Hidden columns are included.
QStringList GridRow(const TMainForm& form, int row) {
    QStringList cells;
    const QAbstractItemModel* model = form.Ui().StringGrid1->model();
    const QHeaderView* header = form.Ui().StringGrid1->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        cells.append(model->index(row, header->logicalIndex(visual)).data().toString());
    return cells;
}

void ViewerTest::SetUp() {
    ASSERT_TRUE(Dir.isValid());
    // Set before the window is made, so that the seam is already in place while the form is built
    // and shown.
    SetMessageBoxSeam(&Boxes);
    Form = std::make_unique<TMainForm>();
    Form->resize(1366, 713);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
}

void ViewerTest::TearDown() {
    // The window goes first, while the message box seam still points at Boxes.
    Form.reset();
    SetMessageBoxSeam(nullptr);
}

void ViewerTest::Load(const QString& path) {
    Form->Ui().ButtonedEdit1->setText(path);
    ClickLoad();
}

void ViewerTest::ClickLoad() {
    QTest::mouseClick(Form->Ui().Button1, Qt::LeftButton);
    WaitForLoadEnd();
}

void ViewerTest::WaitForLoadEnd() {
    // A load that ended during the click has already sent its signal, and waiting for another
    // would run into the 60 second limit.
    if (!Form->IsLoading())
        return;
    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    ASSERT_TRUE(ended.wait(60000)) << "the load did not end";
    ASSERT_FALSE(Form->IsLoading());
}

void ViewerTest::LoadRecords(const std::vector<TLogRecord>& records, int version, int timeout) {
    // The counter gives each load its own file, so a second log in one test does not overwrite the
    // first.
    const QString path = PathOf(QStringLiteral("log%1.log").arg(++LoadCount));
    WriteLog(path, records, version, timeout);
    Load(path);
}

void ViewerTest::ClickEntry(int row) {
    const QModelIndex index = Form->Ui().ListBox1->model()->index(row, 0);
    // A row outside the visible part has no place in the viewport to click, so it is scrolled into
    // view before its rectangle is taken.
    Form->Ui().ListBox1->scrollTo(index);
    QTest::mouseClick(Form->Ui().ListBox1->viewport(), Qt::LeftButton, {},
                      Form->Ui().ListBox1->visualRect(index).center());
}

void ViewerTest::ClickRightButton(TButtonedEdit& edit) {
    QToolButton* button = edit.RightButtonWidget();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}
