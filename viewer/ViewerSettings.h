// What the viewer remembers between runs, in the user's settings (QSettings
// of organization "Kestrix", application "kxlogviewer"; on Linux the file
// ~/.config/Kestrix/kxlogviewer.conf): the files loaded last, the windows'
// places and splitters, the Explore window's columns and its recent
// conditions, and the findings the user suppressed.
#pragma once

#include "findings/FindingRules.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QHeaderView;
class QSplitter;
class QWidget;

// The settings, opened for one read or write.
std::unique_ptr<QSettings> OpenViewerSettings();

// A list of texts, most recent first, each once, at most limit long: text
// put first (an empty text changes nothing).
QStringList WithRecent(QStringList list, const QString& text, int limit);

// The files loaded last (at most 10), the newest first.
QStringList RecentFiles(QSettings& settings);
void AddRecentFile(QSettings& settings, const QString& path);

// The Explore window's conditions that ran last (at most 15), the newest
// first.
QStringList RecentConditions(QSettings& settings);
void AddRecentCondition(QSettings& settings, const QString& condition);

// A window's geometry and its splitters under group; Restore is true when
// a geometry was kept.
void SaveWindowState(QSettings& settings, const QString& group, const QWidget& window,
                     std::initializer_list<const QSplitter*> splitters);
bool RestoreWindowState(QSettings& settings, const QString& group, QWidget& window,
                        std::initializer_list<QSplitter*> splitters);
// A header's columns: order, widths, hidden ones, the sort.
void SaveHeaderState(QSettings& settings, const QString& key, const QHeaderView& header);
bool RestoreHeaderState(QSettings& settings, const QString& key, QHeaderView& header);

// The suppressed findings: a rule and a subject (UTF-8) each, kept under
// "findings/suppressed" as a list of "RULE-ID SUBJECT" entries whose subject
// is percent-encoded (every byte of its UTF-8 but ASCII letters, digits and
// "-._~:/" as %XX), so that the entries hold no character the settings file
// quotes or escapes: `kxlog findings` reads them from the file itself. An
// entry that cannot be read is skipped.
using TSuppressions = std::vector<std::pair<TRule, std::string>>;
TSuppressions Suppressions(QSettings& settings);
void SetSuppressions(QSettings& settings, const TSuppressions& suppressions);
QString SuppressionEntry(TRule rule, const std::string& subject);

// The most the cache of compressed logs may hold, under the key
// "cache/maxSize" (a size as KXLOG_CACHE_MAX takes it, such as 8G); empty
// when not set.
QString CacheMaxSize(QSettings& settings);
// At the start, before any thread: the cap of the settings put into the
// environment as KXLOG_CACHE_MAX unless the environment sets it already,
// and the part files of killed runs removed from the cache (TidyLogCache).
void ApplyCacheSettings(QSettings& settings);
