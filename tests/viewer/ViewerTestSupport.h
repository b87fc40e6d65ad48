// Shared pieces of the viewer tests: log files written for a test, the
// seams that replace the file dialog and the message box, and a fixture
// that shows the real main window offscreen.
#pragma once

#include "session_log/LogWriter.h"
#include "viewer/MainForm.h"
#include "viewer/ViewerApplication.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Days since 30 December 1899 of 5 March 2024, 12:00, and one minute.
inline constexpr double kNoon = 45356.5;
inline constexpr double kMinute = 1.0 / 1440.0;

// Records, built by kxtest::Record (tests/support/RecordBuilder.h) with
// this suite's paths: Created "/login", Request "/index" unless given,
// Destroyed "/logout", ResetId "/renew".
TLogRecord Created(const std::u16string& id, double at, const std::u16string& browser = u"Firefox",
                   const std::u16string& agent = u"Mozilla/5.0", const std::u16string& addr = u"10.0.0.1");
TLogRecord Request(const std::u16string& id, double at, const std::u16string& path = u"/index",
                   std::vector<std::u16string> content = {}, std::vector<std::u16string> cookies = {});
TLogRecord Destroyed(const std::u16string& id, double at);
TLogRecord ResetId(const std::u16string& id, double at, const std::u16string& newId);

// Writes a log of the given version (flag true, the timeout in minutes), as
// kxtest::LogBytes makes it.
void WriteLog(const QString& path, const std::vector<TLogRecord>& records, int version = 4,
              int timeout = 20);
// Writes raw bytes.
void WriteBytes(const QString& path, const std::vector<unsigned char>& bytes);
// Writes a generated log of about 172 bytes a record.
void WriteGeneratedLog(const QString& path, std::int64_t records, std::int64_t sessions = 2000);
// The bytes of a file; appends bytes to a file (written through to the
// system when the call returns).
QByteArray FileBytes(const QString& path);
void AppendBytes(const QString& path, const QByteArray& bytes);
// A file of the source tree, by its path in the tree; a sample log
// (samples/NAME).
QString SourcePath(const char* relative);
QString SamplePath(const char* name);

// The box calls instead of modal boxes.
class TRecordingMessageBox final : public IMessageBoxSeam {
public:
    struct TCall {
        QMessageBox::Icon Icon;
        QString Title;
        QString Text;
    };
    void Show(QMessageBox::Icon icon, const QString& title, const QString& text) override {
        Calls.push_back({icon, title, text});
    }
    std::vector<TCall> Calls;
};

// A file dialog that answers from a script: a file name, or cancel.
class TScriptedFileDialog final : public IFileDialogSeam {
public:
    // startFile, when given, receives the file the dialog was to start at.
    explicit TScriptedFileDialog(std::optional<QString> answer, int* shown, QString* startFile = nullptr)
        : FAnswer(std::move(answer)), FShown(shown), FStartFile(startFile) {}
    bool Execute(QWidget*, QString& fileName) override {
        ++*FShown;
        if (FStartFile != nullptr)
            *FStartFile = fileName;
        if (!FAnswer)
            return false;
        fileName = *FAnswer;
        return true;
    }

private:
    std::optional<QString> FAnswer;
    int* FShown;
    QString* FStartFile;
};

// The lines of a read-only text box.
QStringList Lines(const QPlainTextEdit& memo);
// The texts of the session list.
QStringList ListEntries(const TMainForm& form);
// The texts of the grid row (model columns in screen order).
QStringList GridRow(const TMainForm& form, int row);

// Shows a fresh main window offscreen, 1366 x 713, active, with the message
// box replaced by a recorder. Log files go to Dir.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString PathOf(const QString& name) const { return Dir.filePath(name); }
    // Types path into the path box and clicks "Load" with the mouse; returns
    // when the load has ended.
    void Load(const QString& path);
    // Clicks "Load" with the mouse and waits for the load's end.
    void ClickLoad();
    // Waits until the window says that the load has ended.
    void WaitForLoadEnd();
    // Writes a log and loads it.
    void LoadRecords(const std::vector<TLogRecord>& records, int version = 4, int timeout = 20);
    // Clicks the entry of the session list at row.
    void ClickEntry(int row);
    // Clicks the button at the right end of an edit box.
    void ClickRightButton(TButtonedEdit& edit);

    QTemporaryDir Dir;
    TRecordingMessageBox Boxes;
    std::unique_ptr<TMainForm> Form;
    int LoadCount = 0;
};
