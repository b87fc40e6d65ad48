#include "viewer/ViewerSettings.h"

#include "session_log/CompressedLog.h"

#include <QHeaderView>
#include <QSplitter>
#include <QWidget>

#include <cstdlib>

namespace {

constexpr int kRecentFiles = 10;
constexpr int kRecentConditions = 15;

QString SplitterKey(const QString& group, int index) {
    return group + QStringLiteral("/splitter%1").arg(index);
}

} // namespace

std::unique_ptr<QSettings> OpenViewerSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Kestrix"), QStringLiteral("kxlogviewer"));
}

QStringList WithRecent(QStringList list, const QString& text, int limit) {
    if (text.isEmpty())
        return list;
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > limit)
        list.removeLast();
    return list;
}

QStringList RecentFiles(QSettings& settings) {
    return settings.value(QStringLiteral("recentFiles")).toStringList().mid(0, kRecentFiles);
}

void AddRecentFile(QSettings& settings, const QString& path) {
    settings.setValue(QStringLiteral("recentFiles"), WithRecent(RecentFiles(settings), path, kRecentFiles));
}

QString CacheMaxSize(QSettings& settings) {
    return settings.value(QStringLiteral("cache/maxSize")).toString().trimmed();
}

void ApplyCacheSettings(QSettings& settings) {
    const QString cap = CacheMaxSize(settings);
    if (!cap.isEmpty() && std::getenv(kLogCacheCapVariable) == nullptr)
        ::setenv(kLogCacheCapVariable, cap.toUtf8().constData(), 1);
    TidyLogCache();
}

QStringList RecentConditions(QSettings& settings) {
    return settings.value(QStringLiteral("explore/recentConditions")).toStringList().mid(0, kRecentConditions);
}

void AddRecentCondition(QSettings& settings, const QString& condition) {
    settings.setValue(QStringLiteral("explore/recentConditions"),
                      WithRecent(RecentConditions(settings), condition, kRecentConditions));
}

void SaveWindowState(QSettings& settings, const QString& group, const QWidget& window,
                     std::initializer_list<const QSplitter*> splitters) {
    settings.setValue(group + QStringLiteral("/geometry"), window.saveGeometry());
    int index = 0;
    for (const QSplitter* splitter : splitters)
        settings.setValue(SplitterKey(group, ++index), splitter->saveState());
}

bool RestoreWindowState(QSettings& settings, const QString& group, QWidget& window,
                        std::initializer_list<QSplitter*> splitters) {
    int index = 0;
    for (QSplitter* splitter : splitters) {
        const QByteArray state = settings.value(SplitterKey(group, ++index)).toByteArray();
        if (!state.isEmpty())
            splitter->restoreState(state);
    }
    const QByteArray geometry = settings.value(group + QStringLiteral("/geometry")).toByteArray();
    return !geometry.isEmpty() && window.restoreGeometry(geometry);
}

void SaveHeaderState(QSettings& settings, const QString& key, const QHeaderView& header) {
    settings.setValue(key, header.saveState());
}

bool RestoreHeaderState(QSettings& settings, const QString& key, QHeaderView& header) {
    const QByteArray state = settings.value(key).toByteArray();
    return !state.isEmpty() && header.restoreState(state);
}
