/*
 * Builds the status bar's wording from plain figures. The functions keep no state and can be
 * called in any order; those that take a locale group digits by it. Record and session counts, and
 * sizes under 1000 bytes, share one helper that picks singular or plural, and the load progress
 * and unreadable-bytes texts reuse these pieces.
 */
#include "viewer/StatusTexts.h"

#include "session_log/CompressedLog.h"

#include <QFileInfo>

#include <cmath>

namespace {

// Only exactly 1 takes the singular, so 0 gives "0 records".
QString Counted(std::int64_t count, const char* one, const char* many, const QLocale& locale) {
    return locale.toString(static_cast<qlonglong>(count)) + QLatin1Char(' ') +
           QString::fromLatin1(count == 1 ? one : many);
}

} // namespace

QString FileSizeText(std::int64_t bytes, const QLocale& locale) {
    // The limit matches the first SI step: 999 stays "999 bytes", while 1000 goes on to the scaled
    // form with one decimal.
    if (bytes < 1000)
        return Counted(bytes, "byte", "bytes", locale);
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString RecordCountText(std::int64_t records, const QLocale& locale) {
    return Counted(records, "record", "records", locale);
}

QString SessionCountText(std::int64_t sessions, const QLocale& locale) {
    return Counted(sessions, "session", "sessions", locale);
}

QString LoadTimeText(double seconds, const QLocale& locale) {
    if (seconds < 1.0)
        return QStringLiteral("loaded in %1 ms").arg(locale.toString(static_cast<qlonglong>(std::lround(seconds * 1000.0))));
    return QStringLiteral("loaded in %1 s").arg(locale.toString(seconds, 'f', 1));
}

QString DroppedBytesText(std::int64_t bytes) {
    // Takes no locale, so the digits come out ungrouped: 12345, not 12,345.
    return QStringLiteral("Warning: the file ends inside a record; its last %1 bytes were not read")
        .arg(static_cast<qlonglong>(bytes));
}

QString StreamDamageText(const QString& fileName, bool cut, std::int64_t offset, std::int64_t records) {
    // All three texts go into one arg call, which fills the places in a single pass; a file name
    // that itself contains "%2" stays as it is.
    return QStringLiteral("Warning: \"%1\": %2; %3 shown")
        .arg(fileName, QString::fromStdString(StreamEndText(cut, offset)),
             QString::fromStdString(RecordsBeforeText(records)));
}

QString UnreadableBytesText(const QString& path, std::int64_t offset, TUnreadable why, std::int64_t claim,
                            const QLocale& locale) {
    QString reason;
    switch (why) {
    case TUnreadable::BadText:
        reason = QStringLiteral("a text in them is not well-formed UTF-8");
        break;
    case TUnreadable::NoDate:
        reason = QStringLiteral("their time stamp is no date");
        break;
    case TUnreadable::NoId:
        reason = QStringLiteral("their session id is empty");
        break;
    // Only this case reads claim; the other reasons ignore it.
    case TUnreadable::TooLong:
    case TUnreadable::None:
        reason = QStringLiteral("they would be a record of %1").arg(FileSizeText(claim, locale));
        break;
    }
    return QStringLiteral("Following stopped: the bytes of %1 from offset %2 on cannot be a record (%3); "
                          "what was written after them is not read, since the log has no mark to find "
                          "the next record by.")
        .arg(QFileInfo(path).fileName(), locale.toString(static_cast<qlonglong>(offset)), reason);
}

int LoadPercent(std::int64_t bytes, std::int64_t totalBytes) {
    if (totalBytes <= 0 || bytes <= 0)
        return 0;
    // Catches a file that grew past its expected total. Below it the division rounds down, so 999
    // of 1000 bytes gives 99, and 100 appears only once everything is read.
    if (bytes >= totalBytes)
        return 100;
    return static_cast<int>(bytes * 100 / totalBytes);
}

QString LoadProgressText(const QString& fileName, std::int64_t records, double seconds,
                         const QLocale& locale) {
    QString text = QStringLiteral("Loading %1: %2").arg(fileName, RecordCountText(records, locale));
    // Keeps the division away from zero and from tiny times that would give absurd rates. 1,000
    // records in 0.5 s show as 2,000 records/s.
    if (seconds > 0.001) {
        const auto rate = static_cast<qlonglong>(std::llround(static_cast<double>(records) / seconds));
        text += QStringLiteral(", %1 records/s").arg(locale.toString(rate));
    }
    return text;
}
