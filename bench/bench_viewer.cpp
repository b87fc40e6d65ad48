// bench_viewer: the viewer's main window at scale, driven offscreen.
//
// 1. A generated log of 1,000,000 records and about 200,000 sessions is
//    loaded with the window's load command until its first session is shown
//    and painted. Timed in a fresh process each time (this program started
//    again with --window-once FILE), which pays for mapping its memory as
//    `kxlog summary` does, and set against `kxlog summary FILE` run as a
//    process (when kxlog is built next to this program). For reference also
//    in this process, where later runs reuse memory the earlier ones mapped,
//    next to the same core calls that kxlog makes.
// 2. In a log holding a session of 100,000 events, selecting that session
//    refreshes the detail view; timed until the grid has been painted.
//
// 3. The anonymous memory of the window with the first session shown, beyond
//    the same on a tiny file (fresh processes; the log's mapped pages are
//    not counted).
//
// Figures are the median of 7 runs after one warm-up run (the best run in
// brackets); the session selection gives its median and worst.
//
// Usage: bench_viewer [RECORDS [SESSIONS]]   (defaults 1000000 200000)

#include "platform/Stream.h"
#include "session_log/Loader.h"
#include "session_log/LogWriter.h"
#include "viewer/MainForm.h"
#include "viewer/ViewerApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class TStderrMessageBox final : public IMessageBoxSeam {
public:
    void Show(QMessageBox::Icon, const QString& title, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
        std::exit(1);
    }
};

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the posted work (delayed layouts) and paints the grid and the list.
void ShowNow(TMainForm& form) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    form.Ui().StringGrid1->viewport()->repaint();
    form.Ui().ListBox1->viewport()->repaint();
}

// Clicks "Load" and waits for the load, which runs on a thread of its own.
void ClickLoadAndWait(TMainForm& form) {
    QEventLoop untilLoaded;
    QObject::connect(&form, &TMainForm::LoadEnded, &untilLoaded, &QEventLoop::quit);
    form.Ui().Button1->click();
    if (form.IsLoading())
        untilLoaded.exec();
}

// This process's anonymous resident memory, in KB.
long RssAnonKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    return -1;
}

// Shows the window, loads path with "Load" and returns the time until the
// first session is painted (negative if it is not shown).
double TimeWindowLoad(const std::string& path) {
    TMainForm form;
    form.resize(1366, 713);
    form.show();
    ShowNow(form);
    form.Ui().ButtonedEdit1->setText(QString::fromStdString(path));
    QElapsedTimer timer;
    timer.start();
    ClickLoadAndWait(form);
    ShowNow(form);
    const double ms = Ms(timer);
    if (form.SelectedEntry() != 0 || form.EventModel().Events() == nullptr)
        return -1.0;
    return ms;
}

void GenerateBigLog(const std::string& path, std::int64_t records, std::int64_t sessions) {
    TFileStream stream(std::u16string(path.begin(), path.end()), TFileMode::fmCreate);
    TGenerateOptions options;
    options.Records = records;
    options.Sessions = sessions;
    GenerateLog(stream, options);
}

// A few small sessions around one of `events` events, the second in the list.
void GenerateLongSessionLog(const std::string& path, int events) {
    TFileStream stream(std::u16string(path.begin(), path.end()), TFileMode::fmCreate);
    TLogWriter writer(stream, 4, true, 20);
    const double start = 45356.5;
    const double second = 1.0 / 86400.0;
    auto record = [&](std::uint8_t kind, const std::u16string& id, double at) {
        TLogRecord r;
        r.Event = kind;
        r.TimeStamp = at;
        r.AppID = id;
        r.BrowserName = u"Firefox";
        r.BrowserUA = u"Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0";
        r.RemoteAddr = u"192.168.10.20";
        r.PathInfo = u"/app/orders/list";
        r.ContentFields = {u"page=12", u"filter=open"};
        r.CookieFields = {u"theme=dark"};
        writer.Write(r);
    };
    record(0, u"small-session-0001", start);
    record(0, u"long-session-0002", start);
    for (int i = 1; i < events - 1; ++i)
        record(2, u"long-session-0002", start + i * second);
    record(1, u"long-session-0002", start + events * second);
    for (int i = 3; i <= 10; ++i) {
        const std::string number = std::to_string(i);
        record(0, u"small-session-" + std::u16string(4 - number.size(), u'0') +
                      std::u16string(number.begin(), number.end()),
               start);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::locale::global(std::locale::classic());
    TViewerApplication app(argc, argv);
    TStderrMessageBox boxes;
    SetMessageBoxSeam(&boxes);
    ApplyObsidianStyle(app);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--window-once") {
        std::printf("%.3f\n", TimeWindowLoad(args[2].toStdString()));
        return 0;
    }
    if (args.size() == 3 && args[1] == "--memory-once") {
        // The window with the file loaded and its first session shown: the
        // anonymous memory it holds then (the log's mapped pages not counted).
        TMainForm form;
        form.resize(1366, 713);
        form.show();
        form.Ui().ButtonedEdit1->setText(args[2]);
        ClickLoadAndWait(form);
        ShowNow(form);
        std::printf("%ld\n", RssAnonKB());
        return 0;
    }
    const std::int64_t records = args.size() > 1 ? args[1].toLongLong() : 1'000'000;
    const std::int64_t sessions = args.size() > 2 ? args[2].toLongLong() : 200'000;
    const std::string bigPath = QDir::tempPath().toStdString() + "/kx_bench_viewer_" +
                                std::to_string(records) + "_" + std::to_string(sessions) + ".log";
    const std::string longPath = QDir::tempPath().toStdString() + "/kx_bench_viewer_long.log";
    constexpr int kLongEvents = 100'000;

    std::printf("generating %s (%lld records, about %lld sessions)\n", bigPath.c_str(),
                static_cast<long long>(records), static_cast<long long>(sessions));
    GenerateBigLog(bigPath, records, sessions);
    GenerateLongSessionLog(longPath, kLongEvents);
    std::fflush(stdout);

    constexpr int kRuns = 7;

    // The three ways of reading the file take turns, so that each meets the
    // same state of the file cache and the memory allocator; a first round
    // only warms them up.
    std::vector<double> core;
    std::vector<double> cli;
    std::vector<double> window;
    std::vector<double> freshWindow;
    const QString kxlog = QCoreApplication::applicationDirPath() + "/kxlog";
    const bool haveKxlog = QFileInfo(kxlog).isExecutable();
    for (int run = 0; run <= kRuns; ++run) {
        const bool counted = run > 0;

        // What `kxlog summary` does, in this process: load and compose the lines.
        {
            QElapsedTimer timer;
            timer.start();
            TSessions registry;
            const TLoadResult result =
                LoadLogFile(std::u16string(bigPath.begin(), bigPath.end()), registry);
            const auto lines = ApplicationSummaryLines(registry, result.Version);
            if (counted)
                core.push_back(Ms(timer));
            else
                std::printf("sessions in file: %d, summary lines: %zu\n", registry.Count(), lines.size());
        }

        // The program itself, when it is built next to this one.
        if (haveKxlog) {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            process.start(kxlog, {"summary", QString::fromStdString(bigPath)});
            process.waitForFinished(-1);
            if (counted)
                cli.push_back(Ms(timer));
            if (process.exitCode() != 0)
                std::fprintf(stderr, "kxlog summary failed: %d\n", process.exitCode());
        }

        // The window in a fresh process, and in this one.
        {
            QProcess process;
            process.start(QCoreApplication::applicationFilePath(),
                          {"--window-once", QString::fromStdString(bigPath)});
            process.waitForFinished(-1);
            const double ms = process.readAllStandardOutput().trimmed().toDouble();
            if (process.exitCode() != 0 || ms < 0) {
                std::fprintf(stderr, "the window in a fresh process failed\n");
                return 1;
            }
            if (counted)
                freshWindow.push_back(ms);
        }
        {
            const double ms = TimeWindowLoad(bigPath);
            if (ms < 0) {
                std::fprintf(stderr, "the first session is not shown\n");
                return 1;
            }
            if (counted)
                window.push_back(ms);
        }
    }

    // Selecting the session of 100,000 events, and back to a small one.
    std::vector<double> selectLong;
    std::vector<double> selectSmall;
    {
        TMainForm form;
        form.resize(1366, 713);
        form.show();
        form.Ui().ButtonedEdit1->setText(QString::fromStdString(longPath));
        ClickLoadAndWait(form);
        ShowNow(form);
        QItemSelectionModel& selection = *form.Ui().ListBox1->selectionModel();
        for (int run = 0; run < 2 * kRuns; ++run) {
            const int row = run % 2 == 0 ? 1 : 0;
            QElapsedTimer timer;
            timer.start();
            // The same path as a click: the selection changes, the view refreshes.
            selection.setCurrentIndex(form.SessionListModel().index(row, 0),
                                      QItemSelectionModel::ClearAndSelect);
            ShowNow(form);
            (row == 1 ? selectLong : selectSmall).push_back(Ms(timer));
            const int rows = form.Ui().StringGrid1->model()->rowCount();
            if ((row == 1) != (rows == kLongEvents)) {
                std::fprintf(stderr, "unexpected row count %d\n", rows);
                return 1;
            }
        }
    }

    // Memory of the window with the first session shown, beside a tiny file.
    auto memoryOf = [&](const std::string& path) {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(), {"--memory-once", QString::fromStdString(path)});
        process.waitForFinished(-1);
        return process.readAllStandardOutput().trimmed().toLong();
    };
    const std::string tinyPath = QDir::tempPath().toStdString() + "/kx_bench_viewer_tiny.log";
    GenerateBigLog(tinyPath, 20, 5);
    const long tinyKB = memoryOf(tinyPath);
    const long bigKB = memoryOf(bigPath);
    const double fileMB = static_cast<double>(QFileInfo(QString::fromStdString(bigPath)).size()) / 1e6;
    const double beyondMB = static_cast<double>(bigKB - tinyKB) * 1024.0 / 1e6;

    auto figure = [](const char* what, const std::vector<double>& values) {
        std::printf("%-41s%9.1f ms (best %.1f)\n", what, Median(values), Best(values));
    };
    std::printf("\nmedian of %d runs\n", kRuns);
    if (!cli.empty())
        figure("kxlog summary, a process:", cli);
    figure("window load + first session, fresh proc:", freshWindow);
    if (!cli.empty())
        std::printf("  ratio to kxlog summary:                %9.2f (goal at most 1.10)\n",
                    Median(freshWindow) / Median(cli));
    else
        std::printf("  (kxlog is not built next to this program: no ratio)\n");
    figure("core load + summary, this process:", core);
    figure("window load + first session, this proc:", window);
    std::printf("  ratio to the core calls:               %9.2f\n", Median(window) / Median(core));
    std::printf("anonymous memory, first session shown:   %9.1f MB beyond a tiny file = %.3f x the file (goal at "
                "most 0.35)\n",
                beyondMB, beyondMB / fileMB);
    std::printf("select the session of %d events:     %9.1f ms median, %.1f ms worst (goal under 30)\n",
                kLongEvents, Median(selectLong), *std::max_element(selectLong.begin(), selectLong.end()));
    std::printf("select a session of 1 event:             %9.1f ms median\n", Median(selectSmall));
    SetMessageBoxSeam(nullptr);
    return 0;
}
