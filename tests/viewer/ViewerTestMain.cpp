// Runs the viewer tests inside the viewer's own application object, on the
// offscreen platform unless the environment names another.

#include "viewer/ViewerApplication.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <locale>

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::locale::global(std::locale::classic());
    ::testing::InitGoogleTest(&argc, argv);
    TViewerApplication app(argc, argv);
    gPreviousHandler = qInstallMessageHandler(OnQtMessage);
    return RUN_ALL_TESTS();
}
