// The Explore window on a large log, offscreen: the log is loaded, then the
// window is shown as Ctrl+E shows it and its workers fill it, while a timer
// on the window's thread pings every 10 ms. Prints the time from the show
// until the window's own pieces are shown (the session table with its rows,
// the timeline, the top tables counted to the last event), the longest delay
// of a ping meanwhile (goal: every ping answered within 100 ms), and the
// anonymous memory the fill added, beside the log's file size.
//
// By default the window is shown once the Findings tab, which starts with
// the load, has found its findings (as an operator who opens Explore after
// the load); with --at-load it is shown at once, beside that pass.
//
//   bench_explore_window [--at-load] [FILE]   (default /tmp/kx_bench_10m.log,
//                                              which bench_kxlog makes)
#include "BenchSupport.h"
#include "viewer/ExploreWindow.h"
#include "viewer/ShownLog.h"
#include "viewer/ViewerApplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TViewerApplication app(argc, argv);
    bool atLoad = false;
    QString path = QStringLiteral("/tmp/kx_bench_10m.log");
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--at-load"))
            atLoad = true;
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "bench_explore_window: %s is missing (bench_kxlog makes it)\n", qPrintable(path));
        return 1;
    }
    TShownLog log;
    TExploreWindow window;
    window.Findings->SetConfigPath(QString());
    window.resize(1400, 900);
    window.SetLog(&log);
    QElapsedTimer clock;
    clock.start();
    {
        QEventLoop loaded;
        QObject::connect(&log, &TShownLog::LoadEnded, &loaded, &QEventLoop::quit);
        log.Load(path);
        loaded.exec();
    }
    const double loadS = static_cast<double>(clock.elapsed()) / 1000.0;
    if (!atLoad && window.Findings->Running()) {
        QEventLoop found;
        QObject::connect(window.Findings, &TFindingsPane::FindingsChanged, &found, [&] {
            if (!window.Findings->Running())
                found.quit();
        });
        found.exec();
    }

    qint64 last = 0;
    qint64 worst = 0;
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
    });
    // Filled: a view of every session shown, nothing more to compute for
    // it, and the top tables counted.
    const std::int32_t sessions = log.Shared() != nullptr ? log.Shared()->Count() : 0;
    double tableS = -1.0;
    double topsS = -1.0;
    QEventLoop filled;
    const auto check = [&] {
        const double now = static_cast<double>(clock.elapsed()) / 1000.0;
        const std::shared_ptr<const TExploreView>& view = window.SessionModel().View();
        if (tableS < 0 && !window.ViewPending() && view && view->Rows->Rows.size() == static_cast<std::size_t>(sessions))
            tableS = now;
        if (topsS < 0 && window.TopTablesComplete())
            topsS = now;
        if (tableS >= 0 && topsS >= 0)
            filled.quit();
    };
    QObject::connect(&window, &TExploreWindow::ViewShown, &filled, check);
    QObject::connect(&window, &TExploreWindow::TopTablesCounted, &filled, check);
    const long before = kxbench::OwnRssAnonKB();
    const double cpuBefore = kxbench::ProcessCpuSeconds();
    clock.restart();
    last = 0;
    ping.start(10);
    window.show();
    filled.exec();
    const double fillS = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpuS = kxbench::ProcessCpuSeconds() - cpuBefore;
    ping.stop();
    const long added = kxbench::OwnRssAnonKB() - before;
    const double fileMb = log.Shared() != nullptr ? static_cast<double>(log.Shared()->FileSize()) / 1e6 : 0.0;
    // The processor time of every thread meanwhile: on a shared machine it
    // tells the work from the waiting.
    std::printf("%s: loaded in %.1f s; shown %s; Explore filled in %.2f s (table and timeline %.2f s, top tables "
                "%.2f s; processor %.2f s); longest ping delay %lld ms (goal <= 100); +%ld MB beside a file of "
                "%.0f MB (%.2fx)\n",
                qPrintable(path), loadS, atLoad ? "at the load's end" : "after the findings", fillS, tableS, topsS,
                cpuS,
                static_cast<long long>(worst), added / 1024, fileMb, fileMb > 0 ? static_cast<double>(added) / 1024.0 / fileMb : 0.0);
    return 0;
}
