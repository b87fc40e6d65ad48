/*
 * Fills and switches the widgets of the status bar, which shares one row between a file's figures,
 * a running load and a message line. ShowLoading hides the figures and shows the progress widgets,
 * ShowProgress updates them, and EndLoading swaps them back. FLoading, FHasFile and FHasWarning
 * carry the state between these calls, so that a file reported in the middle of a load stays
 * hidden until the load ends. Messages go through ShowMessageText, which also keeps the history
 * behind the tooltips.
 */
#include "viewer/LogStatusBar.h"

#include "viewer/StatusTexts.h"

#include <QFileInfo>
#include <QTime>

namespace {

QLabel* NewStatusLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // File names and messages can hold characters such as "<b>"; as plain text they show
    // literally, where the label's default would detect and render markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TLogStatusBar::TLogStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("StatusBar1"));
    setSizeGripEnabled(false);

    FileLabel = NewStatusLabel(this, "FileLabel");
    SizeLabel = NewStatusLabel(this, "SizeLabel");
    RecordsLabel = NewStatusLabel(this, "RecordsLabel");
    SessionsLabel = NewStatusLabel(this, "SessionsLabel");
    TimeLabel = NewStatusLabel(this, "TimeLabel");
    WarningLabel = NewStatusLabel(this, "WarningLabel");
    WarningLabel->setStyleSheet(QStringLiteral("color: #ffb454;"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFixedWidth(200);
    // With the range 0 to 100, the percentage shown equals the value set.
    ProgressBar1->setFormat(QStringLiteral("%p%"));
    ProgressLabel = NewStatusLabel(this, "ProgressLabel");
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    // A click on the button leaves the keyboard focus where it was.
    CancelButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setToolTip(QStringLiteral("Stop the load (Esc); the file on screen stays"));
    MessageTimeLabel = NewStatusLabel(this, "MessageTimeLabel");
    MessageLabel = NewStatusLabel(this, "MessageLabel");
    FollowBox = new QCheckBox(QStringLiteral("Follow"), this);
    FollowBox->setObjectName(QStringLiteral("FollowBox"));
    FollowBox->setToolTip(
        QStringLiteral("Show the records appended to the file as they arrive (Ctrl+T)"));
    FollowBox->setEnabled(false);
    // Out of the Tab order, which stays as designed; Ctrl+T reaches it.
    FollowBox->setFocusPolicy(Qt::NoFocus);

    for (QWidget* widget : {static_cast<QWidget*>(FileLabel), static_cast<QWidget*>(SizeLabel),
                            static_cast<QWidget*>(RecordsLabel), static_cast<QWidget*>(SessionsLabel),
                            static_cast<QWidget*>(TimeLabel), static_cast<QWidget*>(WarningLabel),
                            static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(ProgressLabel),
                            static_cast<QWidget*>(CancelButton), static_cast<QWidget*>(MessageTimeLabel)})
        addWidget(widget);
    // A long message takes the room there is and never widens the window:
    // what does not fit is in the tooltip.
    MessageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The only widget with a stretch factor, so it gets the width the others leave over.
    addWidget(MessageLabel, 1);
    FindingsButton = new QPushButton(this);
    FindingsButton->setObjectName(QStringLiteral("FindingsButton"));
    FindingsButton->setFlat(true);
    FindingsButton->setAutoDefault(false);
    FindingsButton->setFocusPolicy(Qt::NoFocus);
    FindingsButton->setToolTip(QStringLiteral("The signs of session abuse in this log: open the findings"));
    FindingsButton->hide();
    addPermanentWidget(FindingsButton);
    addPermanentWidget(FollowBox);

    // FHasFile is still false here: the bar starts empty, and the first ShowFile or ShowLoading
    // brings up its part.
    SetFileLabelsVisible(false);
    WarningLabel->hide();
    ProgressBar1->hide();
    ProgressLabel->hide();
    CancelButton->hide();
    MessageTimeLabel->hide();
    MessageLabel->hide();
}

void TLogStatusBar::SetFileLabelsVisible(bool visible) {
    for (QLabel* label : {FileLabel, SizeLabel, RecordsLabel, SessionsLabel, TimeLabel})
        label->setVisible(visible);
    // The warning needs both conditions, so FHasWarning must be up to date before this is called.
    WarningLabel->setVisible(visible && FHasWarning);
}

void TLogStatusBar::ShowFile(const TShownFile& file) {
    FHasFile = true;
    // Paths may be empty or hold one name; Path alone is used then.
    if (file.Paths.size() > 1) {
        FileLabel->setText(QStringLiteral("%1 files").arg(file.Paths.size()));
        FileLabel->setToolTip(file.Paths.join(QLatin1Char('\n')));
    } else {
        FileLabel->setText(QFileInfo(file.Path).fileName());
        FileLabel->setToolTip(file.Path);
    }
    SizeLabel->setText(FileSizeText(file.Size, FLocale));
    SizeLabel->setToolTip(
        QStringLiteral("%1 bytes").arg(FLocale.toString(static_cast<qlonglong>(file.Size))));
    RecordsLabel->setText(RecordCountText(file.Records, FLocale));
    SessionsLabel->setText(SessionCountText(file.Sessions, FLocale));
    TimeLabel->setText(LoadTimeText(file.LoadSeconds, FLocale));
    FHasWarning = file.DroppedBytes > 0 || !file.StreamDamage.isEmpty();
    // Damage wins over dropped bytes: with 12 bytes dropped and no damage the text comes from
    // DroppedBytesText(12), with damage it is StreamDamage, and with neither it is empty.
    WarningLabel->setText(!file.StreamDamage.isEmpty() ? file.StreamDamage
                          : FHasWarning                ? DroppedBytesText(file.DroppedBytes)
                                                       : QString());
    // During a load the new texts are only stored; EndLoading shows them, since FHasFile is now
    // set.
    if (!FLoading)
        SetFileLabelsVisible(true);
}

void TLogStatusBar::ShowLoading(const QString& fileName) {
    FLoading = true;
    FLoadingName = fileName;
    SetFileLabelsVisible(false);
    // Hides the last message but leaves the history alone. The same text shown after this counts
    // as new and gets a new time.
    ShowMessageText(QString());
    ProgressBar1->setValue(0);
    ProgressLabel->setText(LoadProgressText(FLoadingName, 0, 0.0, FLocale));
    ProgressBar1->show();
    ProgressLabel->show();
    CancelButton->show();
}

void TLogStatusBar::ShowProgress(const TLoadProgress& progress, double seconds) {
    // The bar ignores a value outside its range, so the percentage has to lie within 0 to 100.
    ProgressBar1->setValue(LoadPercent(progress.Bytes, progress.TotalBytes));
    ProgressLabel->setText(LoadProgressText(FLoadingName, progress.Records, seconds, FLocale));
}

void TLogStatusBar::EndLoading() {
    FLoading = false;
    ProgressBar1->hide();
    ProgressLabel->hide();
    CancelButton->hide();
    // After a cancelled load the earlier file's figures return, as ShowLoading left their texts
    // untouched; if no file was ever shown, they stay hidden.
    SetFileLabelsVisible(FHasFile);
}

void TLogStatusBar::ShowMessageText(const QString& text) {
    // Must be worked out before the label's text changes below. isVisibleTo tells whether the
    // label would show if the bar did, so a hidden window does not make a repeated message look
    // new.
    const bool again = MessageLabel->isVisibleTo(this) && MessageLabel->text() == text;
    if (!text.isEmpty() && !again) {
        const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        MessageTimeLabel->setText(time);
        FHistory.prepend(time + QStringLiteral("  ") + text);
        // The newest entry is at the front, so cutting the end drops the oldest: a 31st message
        // pushes out the first.
        if (FHistory.size() > kMessageHistory)
            FHistory.resize(kMessageHistory);
        const QString tip = QStringLiteral("Messages, newest first (times of this computer):\n") +
                            FHistory.join(QLatin1Char('\n'));
        MessageLabel->setToolTip(tip);
        MessageTimeLabel->setToolTip(tip);
    }
    MessageLabel->setText(text);
    MessageLabel->setVisible(!text.isEmpty());
    MessageTimeLabel->setVisible(!text.isEmpty());
}

// The text and colour are set even when the severity is empty, but the button is hidden then.
void TLogStatusBar::ShowHighestFinding(const QString& severity, const QColor& colour) {
    FindingsButton->setVisible(!severity.isEmpty());
    FindingsButton->setText(QStringLiteral("Findings: ") + severity);
    FindingsButton->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour.name()));
}
