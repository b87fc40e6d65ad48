/*
 * Keeps the viewer's state as values in a QSettings object the caller passes in, and turns them
 * back into lists, window layouts and suppressed findings. The recent lists are updated by reading
 * the kept list, putting the new text first and writing the whole list back. Save and restore of a
 * window meet only through the keys they build, so both must be given the same group and the
 * splitters in the same order. A missing value reads as empty, and the restoring calls then leave
 * the widget as it is.
 */
#include "viewer/ViewerSettings.h"

#include "session_log/CompressedLog.h"

#include <QHeaderView>
#include <QSplitter>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

namespace {

constexpr int kRecentFiles = 10;
constexpr int kRecentConditions = 15;

const char* const kSuppressedKey = "findings/suppressed";

// Numbers start at 1, because both callers raise the index before they pass it: the first splitter
// of group "main" is kept under "main/splitter1".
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
    // Taking out older copies first makes a repeated text move up instead of appearing twice: c
    // put into a, b, c with limit 3 gives c, a, b, and nothing drops off the end.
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
    // A variable that is set but empty counts as set too, and the settings then leave it alone.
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
        // The index advances even when no state was kept, so the splitters after it still read
        // their own keys.
        const QByteArray state = settings.value(SplitterKey(group, ++index)).toByteArray();
        if (!state.isEmpty())
            splitter->restoreState(state);
    }
    const QByteArray geometry = settings.value(group + QStringLiteral("/geometry")).toByteArray();
    // False also when Qt refuses the kept bytes, so the caller can fall back to a default
    // placement.
    return !geometry.isEmpty() && window.restoreGeometry(geometry);
}

void SaveHeaderState(QSettings& settings, const QString& key, const QHeaderView& header) {
    settings.setValue(key, header.saveState());
}

bool RestoreHeaderState(QSettings& settings, const QString& key, QHeaderView& header) {
    const QByteArray state = settings.value(key).toByteArray();
    return !state.isEmpty() && header.restoreState(state);
}

QString SuppressionEntry(TRule rule, const std::string& subject) {
    // A blank in the subject becomes %20 and a percent sign %25, so the first blank of an entry
    // always ends the rule's id.
    const QByteArray encoded =
        QUrl::toPercentEncoding(QString::fromUtf8(subject.data(), static_cast<qsizetype>(subject.size())), "-._~:/");
    return QString::fromUtf8(RuleInfo(rule).Id) + QLatin1Char(' ') + QString::fromLatin1(encoded);
}

TSuppressions Suppressions(QSettings& settings) {
    TSuppressions suppressions;
    for (const QString& entry : settings.value(QString::fromLatin1(kSuppressedKey)).toStringList()) {
        const qsizetype blank = entry.indexOf(QLatin1Char(' '));
        // Skips an entry without a blank (-1) or with nothing before it (0).
        if (blank <= 0)
            continue;
        const std::optional<TRule> rule = RuleById(entry.left(blank).toStdString());
        const QByteArray subject = QByteArray::fromPercentEncoding(entry.mid(blank + 1).toLatin1());
        if (rule && !subject.isEmpty())
            suppressions.emplace_back(*rule, subject.toStdString());
    }
    return suppressions;
}

void SetSuppressions(QSettings& settings, const TSuppressions& suppressions) {
    QStringList entries;
    for (const auto& [rule, subject] : suppressions)
        entries.append(SuppressionEntry(rule, subject));
    // With nothing suppressed the key goes away altogether, which Suppressions reads back as an
    // empty list.
    if (entries.isEmpty())
        settings.remove(QString::fromLatin1(kSuppressedKey));
    else
        settings.setValue(QString::fromLatin1(kSuppressedKey), entries);
}
