// The texts of the main window's status bar: what is loaded, how a load is
// going, and why following a file stopped. Numbers follow the given locale.
#pragma once

#include "session_log/Loader.h"

#include <QLocale>
#include <QString>

#include <cstdint>

// "1.7 GB", "86 bytes": decimal units, one decimal place.
QString FileSizeText(std::int64_t bytes, const QLocale& locale);
// "10,000,000 records", "1 record".
QString RecordCountText(std::int64_t records, const QLocale& locale);
// "200,000 sessions", "1 session".
QString SessionCountText(std::int64_t sessions, const QLocale& locale);
// "loaded in 85 ms", "loaded in 2.4 s".
QString LoadTimeText(double seconds, const QLocale& locale);
// The warning for an incomplete last record, in the words of kxlog:
// "Warning: the file ends inside a record; its last 20 bytes were not read".
QString DroppedBytesText(std::int64_t bytes);
// The status bar's warning for a compressed file whose stream was cut or
// found damaged at the compressed byte offset, after records read before it:
// 'Warning: "app.log.gz": its compressed stream ends early, at compressed
// byte 4096; the 12 records before it are shown'. Said in place of
// DroppedBytesText, which would blame the log's records.
QString StreamDamageText(const QString& fileName, bool cut, std::int64_t offset, std::int64_t records);
// Why following stopped at bytes that cannot be a record: the file (its
// name), the offset where they start, why (TFollowResult), and of TooLong
// what they claim as a record. Says that following stopped there.
QString UnreadableBytesText(const QString& path, std::int64_t offset, TUnreadable why, std::int64_t claim,
                            const QLocale& locale);
// The load's percentage of bytes read, 0 to 100 (0 for an empty total).
int LoadPercent(std::int64_t bytes, std::int64_t totalBytes);
// "Loading v4.log: 1,234,567 records, 2,345,678 records/s" (no rate before
// the first measurable time).
QString LoadProgressText(const QString& fileName, std::int64_t records, double seconds,
                         const QLocale& locale);
