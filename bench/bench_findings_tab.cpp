// The Explore window's Findings tab on a large log, offscreen: the log is
// loaded, then the tab computes its findings on its worker while a timer on
// the window's thread pings every 10 ms. Prints the time until the tab is
// filled and the longest delay of a ping (goal: every ping answered within
// 100 ms), beside kxlog findings of the same file as a process.
//
//   bench_findings_tab [FILE]   (default /tmp/kx_bench_10m.log, which
//                                bench_kxlog makes)
#include "viewer/FindingsPane.h"
#include "viewer/ShownLog.h"
#include "viewer/ViewerApplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TViewerApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/kx_bench_10m.log");
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "bench_findings_tab: %s is missing (bench_kxlog makes it)\n", qPrintable(path));
        return 1;
    }
    TShownLog log;
    QElapsedTimer clock;
    clock.start();
    {
        QEventLoop loaded;
        QObject::connect(&log, &TShownLog::LoadEnded, &loaded, &QEventLoop::quit);
        log.Load(path);
        loaded.exec();
    }
    const double loadS = static_cast<double>(clock.elapsed()) / 1000.0;

    TFindingsPane pane;
    pane.SetConfigPath(QString());
    pane.resize(1000, 600);
    pane.show();
    qint64 last = 0, worst = 0;
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
    });
    QEventLoop filled;
    QObject::connect(&pane, &TFindingsPane::FindingsChanged, &filled, [&] {
        if (!pane.Running() && !pane.Findings().empty())
            filled.quit();
    });
    clock.restart();
    last = 0;
    ping.start(10);
    pane.SetLog(&log);
    filled.exec();
    const double fillS = static_cast<double>(clock.elapsed()) / 1000.0;
    std::printf("%s: loaded in %.1f s; Findings tab filled in %.1f s (%zu findings); longest ping delay %lld ms "
                "(goal <= 100) %s\n",
                qPrintable(path), loadS, fillS, pane.Findings().size(), static_cast<long long>(worst),
                worst <= 100 ? "met" : "MISSED");
    return 0;
}
