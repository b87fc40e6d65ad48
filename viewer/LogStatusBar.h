// The status bar along the bottom of the main window: what file is shown
// and what its load gave, a load's progress with its Cancel button, a line
// for messages, and the Follow switch.
#pragma once

#include "session_log/Loader.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>

#include <cstdint>

// What the status bar tells of the file on screen.
struct TShownFile {
    QString Path;
    // Of a set of files shown as one log, all of them (Path is the first),
    // and Size their total.
    QStringList Paths;
    std::int64_t Size = 0;
    std::int64_t Records = 0;
    std::int64_t Sessions = 0;
    double LoadSeconds = 0.0;
    std::int64_t DroppedBytes = 0;
    // Of a compressed file whose stream was cut or damaged, what the status
    // bar says of it (StreamDamageText), in place of DroppedBytes' warning.
    QString StreamDamage;
};

class TLogStatusBar final : public QStatusBar {
    Q_OBJECT
public:
    explicit TLogStatusBar(QWidget* parent = nullptr);

    // The file on screen. The name shows, the full path is its tooltip; of a
    // set, the count of its files, their paths the tooltip.
    void ShowFile(const TShownFile& file);
    // A load has started: the progress bar at 0 and the Cancel button in
    // place of the file's figures.
    void ShowLoading(const QString& fileName);
    void ShowProgress(const TLoadProgress& progress, double seconds);
    // The load has ended: the file's figures again (those of ShowFile).
    void EndLoading();
    // A line for what happened last (a cancelled load, why following
    // stopped), after the time it was shown; empty hides it. Each message
    // joins the history, newest first, which the line's tooltip lists with
    // the times (the same text shown again while on screen keeps its time).
    void ShowMessageText(const QString& text);
    // "14:03:05  The load was cancelled.", newest first, at most
    // kMessageHistory.
    const QStringList& MessageHistory() const { return FHistory; }
    static constexpr qsizetype kMessageHistory = 30;
    // The highest severity of the log's findings, in its colour; empty
    // hides it.
    void ShowHighestFinding(const QString& severity, const QColor& colour);

    // Components, left to right.
    QLabel* FileLabel;
    QLabel* SizeLabel;
    QLabel* RecordsLabel;
    QLabel* SessionsLabel;
    QLabel* TimeLabel;
    QLabel* WarningLabel;   // the incomplete last record
    QProgressBar* ProgressBar1;
    QLabel* ProgressLabel;  // records read and records per second
    QPushButton* CancelButton;
    QLabel* MessageTimeLabel; // when the message was shown, "14:03:05"
    QLabel* MessageLabel;
    QPushButton* FindingsButton; // "Findings: high", opens the Explore window's Findings tab
    QCheckBox* FollowBox;   // "Follow", at the right end

private:
    void SetFileLabelsVisible(bool visible);

    QLocale FLocale;
    QString FLoadingName;
    bool FLoading = false;
    bool FHasFile = false;
    bool FHasWarning = false;
    QStringList FHistory;
};
