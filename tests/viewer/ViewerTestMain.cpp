// Runs the viewer tests inside the viewer's own application object, on the
// offscreen platform unless the environment names another. Every case of
// the program runs in this one process and application object; after each
// case the state it may have changed goes back to how the program started.

#include "viewer/ViewerApplication.h"
#include "viewer/ViewerSettings.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLoggingCategory>
#include <QFile>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <locale>
#include <map>
#include <string>

extern char** environ;

namespace {

QtMessageHandler gPreviousHandler = nullptr;

// Model checks report their findings as warnings of "qt.modeltest": each
// becomes a failure of the running test.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && qstrcmp(context.category, "qt.modeltest") == 0 &&
        type != QtDebugMsg && type != QtInfoMsg) {
        ADD_FAILURE() << "model check: " << message.toStdString();
        return;
    }
    if (gPreviousHandler != nullptr)
        gPreviousHandler(type, context, message);
}

std::map<std::string, std::string> Environment() {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

// Puts back after each case what a case may change beyond its own objects,
// so that each starts as it would in a process of its own: the windows
// (closed, their deferred deletions done), the override cursor, the
// clipboard, the message box seam, the environment, the global C++ locale
// and the application's style, palette, font and style sheet.
class TStartingState final : public ::testing::EmptyTestEventListener {
public:
    TStartingState()
        : mEnvironment(Environment()), mLocale(), mStyle(QApplication::style()->name()),
          mPalette(QApplication::palette()), mFont(QApplication::font()), mStyleSheet(qApp->styleSheet()) {}

    void OnTestEnd(const ::testing::TestInfo&) override {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible())
                window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
        QApplication::clipboard()->clear();
        SetMessageBoxSeam(nullptr);
        // What a case's windows remembered is forgotten.
        OpenViewerSettings()->clear();
        RestoreEnvironment();
        std::locale::global(mLocale);
        if (qApp->styleSheet() != mStyleSheet)
            qApp->setStyleSheet(mStyleSheet);
        if (QApplication::style()->name() != mStyle)
            QApplication::setStyle(QStyleFactory::create(mStyle));
        if (QApplication::palette() != mPalette)
            QApplication::setPalette(mPalette);
        if (QApplication::font() != mFont)
            QApplication::setFont(mFont);
    }

private:
    void RestoreEnvironment() const {
        for (const auto& [name, value] : Environment())
            if (mEnvironment.find(name) == mEnvironment.end())
                ::unsetenv(name.c_str());
        for (const auto& [name, value] : mEnvironment) {
            const char* now = std::getenv(name.c_str());
            if (now == nullptr || value != now)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    const std::map<std::string, std::string> mEnvironment;
    const std::locale mLocale;
    const QString mStyle;
    const QPalette mPalette;
    const QFont mFont;
    const QString mStyleSheet;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::locale::global(std::locale::classic());
    ::testing::InitGoogleTest(&argc, argv);
    TViewerApplication app(argc, argv);
    // Settings the program or Qt's dialogs write go to a folder of this
    // run, never to the user's.
    const QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return 1;
    // The configuration folder Qt's paths name (the findings' configuration
    // file) is this run's too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsDir.path()));
    // So is the cache of the compressed logs the tests load.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(settingsDir.filePath(QStringLiteral("cache"))));
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(format, QSettings::SystemScope, settingsDir.path());
    }
    gPreviousHandler = qInstallMessageHandler(OnQtMessage);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TStartingState);
    return RUN_ALL_TESTS();
}
