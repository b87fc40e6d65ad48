// The viewer's command line: kxlogviewer [FILE...], --help, --version.
#pragma once

#include <QString>
#include <QStringList>

struct TViewerCommandLine {
    enum class TAction { Run, Help, Version, Error };
    TAction Action = TAction::Run;
    // Run: the file to load at start (empty: none), the first of Files.
    QString File;
    // Run: the files to load at start as one log (a set when more than one).
    QStringList Files;
    // Error: what is wrong, as one line.
    QString Message;
};

// Reads the arguments after the program's name (arguments[0] is skipped).
// --help or -h anywhere asks for the help text, --version for the version;
// otherwise the FILEs are taken, "--" ending the options.
TViewerCommandLine ParseViewerCommandLine(const QStringList& arguments);

// The text that --help prints.
QString ViewerHelpText();
// The line that --version prints: "kxlogviewer 1.0.0".
QString ViewerVersionText();
