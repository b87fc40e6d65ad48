#include "ViewerTestSupport.h"

#include "platform/Stream.h"

#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>

TLogRecord Created(const std::u16string& id, double at, const std::u16string& browser,
                   const std::u16string& agent, const std::u16string& addr) {
    TLogRecord r;
    r.Event = 0;
    r.TimeStamp = at;
    r.AppID = id;
    r.BrowserName = browser;
    r.BrowserUA = agent;
    r.RemoteAddr = addr;
    r.PathInfo = u"/login";
    return r;
}

TLogRecord Request(const std::u16string& id, double at, const std::u16string& path,
                   std::vector<std::u16string> content, std::vector<std::u16string> cookies) {
    TLogRecord r;
    r.Event = 2;
    r.TimeStamp = at;
    r.AppID = id;
    r.RemoteAddr = u"10.0.0.1";
    r.PathInfo = path;
    r.ContentFields = std::move(content);
    r.CookieFields = std::move(cookies);
    return r;
}

TLogRecord Destroyed(const std::u16string& id, double at) {
    TLogRecord r;
    r.Event = 1;
    r.TimeStamp = at;
    r.AppID = id;
    r.PathInfo = u"/logout";
    return r;
}

TLogRecord ResetId(const std::u16string& id, double at, const std::u16string& newId) {
    TLogRecord r;
    r.Event = 3;
    r.TimeStamp = at;
    r.AppID = id;
    r.NewAppID = newId;
    r.PathInfo = u"/renew";
    return r;
}

void WriteLog(const QString& path, const std::vector<TLogRecord>& records, int version, int timeout) {
    TFileStream stream(path.toStdU16String(), TFileMode::fmCreate);
    TLogWriter writer(stream, version, true, timeout);
    for (const TLogRecord& record : records)
        writer.Write(record);
}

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
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList ListEntries(const TMainForm& form) {
    QStringList entries;
    const QAbstractItemModel* model = form.ListBox1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        entries.append(model->index(row, 0).data().toString());
    return entries;
}

QStringList GridRow(const TMainForm& form, int row) {
    QStringList cells;
    const QAbstractItemModel* model = form.StringGrid1->model();
    const QHeaderView* header = form.StringGrid1->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        cells.append(model->index(row, header->logicalIndex(visual)).data().toString());
    return cells;
}

void ViewerTest::SetUp() {
    ASSERT_TRUE(Dir.isValid());
    SetMessageBoxSeam(&Boxes);
    Form = std::make_unique<TMainForm>();
    Form->resize(1366, 713);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
}

void ViewerTest::TearDown() {
    Form.reset();
    SetMessageBoxSeam(nullptr);
}

void ViewerTest::Load(const QString& path) {
    Form->ButtonedEdit1->setText(path);
    ClickLoad();
}

void ViewerTest::ClickLoad() {
    QTest::mouseClick(Form->Button1, Qt::LeftButton);
    WaitForLoadEnd();
}

void ViewerTest::WaitForLoadEnd() {
    if (!Form->IsLoading())
        return;
    QSignalSpy ended(Form.get(), &TMainForm::LoadEnded);
    ASSERT_TRUE(ended.wait(60000)) << "the load did not end";
    ASSERT_FALSE(Form->IsLoading());
}

void ViewerTest::LoadRecords(const std::vector<TLogRecord>& records, int version, int timeout) {
    const QString path = PathOf(QStringLiteral("log%1.log").arg(++LoadCount));
    WriteLog(path, records, version, timeout);
    Load(path);
}

void ViewerTest::ClickEntry(int row) {
    const QModelIndex index = Form->ListBox1->model()->index(row, 0);
    Form->ListBox1->scrollTo(index);
    QTest::mouseClick(Form->ListBox1->viewport(), Qt::LeftButton, {},
                      Form->ListBox1->visualRect(index).center());
}

void ViewerTest::ClickRightButton(TButtonedEdit& edit) {
    QToolButton* button = edit.RightButtonWidget();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}
