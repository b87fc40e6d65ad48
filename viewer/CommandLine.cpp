/*
 * Sorts the program's arguments into one of four outcomes, run, help, version or error, and
 * supplies the texts for help and version. It prints nothing and opens no file: the caller acts on
 * Action and reads the fields that belong to it.
 */
#include "viewer/CommandLine.h"

#ifndef KX_VERSION
// Whatever the build defines here must be a string literal, because ViewerVersionText joins it to
// another literal at compile time.
#define KX_VERSION "unknown"
#endif

TViewerCommandLine ParseViewerCommandLine(const QStringList& arguments) {
    TViewerCommandLine result;
    bool optionsEnded = false;
    QStringList files;
    QString unknown;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            // Returning at once drops an unknown option met earlier: "--bad --help" gives Help. Of
            // --help and --version, the first on the line wins.
            result.Action = TViewerCommandLine::TAction::Help;
            return result;
        } else if (!optionsEnded && argument == QLatin1String("--version")) {
            result.Action = TViewerCommandLine::TAction::Version;
            return result;
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            // Only the first unknown option is reported, but the loop goes on, as a later --help
            // still overrides it. A lone "-" fails the length test above and counts as a file, as
            // does "-x" after "--".
            if (unknown.isEmpty())
                unknown = argument;
        } else {
            files.append(argument);
        }
    }
    // --help and --version win over everything else on the line.
    if (!unknown.isEmpty()) {
        result.Action = TViewerCommandLine::TAction::Error;
        result.Message = QStringLiteral("unknown option '%1'").arg(unknown);
    } else if (files.size() > 255) {
        // 255 files pass, 256 are refused as a whole; none are loaded.
        result.Action = TViewerCommandLine::TAction::Error;
        result.Message = QStringLiteral("at most 255 FILEs can be given");
    } else if (!files.isEmpty()) {
        // Without files both fields stay empty and Action keeps its default, Run.
        result.File = files.first();
        result.Files = files;
    }
    return result;
}

QString ViewerHelpText() {
    return QStringLiteral(
        "Usage: kxlogviewer [FILE...]\n"
        "Shows a Kestrix session log file: the application summary, the sessions and\n"
        "their events.\n"
        "\n"
        "  FILE        a session log file to load at start, as if typed in the path\n"
        "              box and loaded with \"Load\"; several files are shown as one\n"
        "              log, their records merged by time (a rotated log's files, a\n"
        "              farm's servers); gzip and zstd files are read as well\n"
        "  --help      this text\n"
        "  --version   the program's version\n"
        "\n"
        "Files dropped on the window load the same way.\n");
}

QString ViewerVersionText() {
    return QStringLiteral("kxlogviewer " KX_VERSION);
}
