// The pieces under the shown log: work handed back from a worker only when
// it is still wanted, and the gate that keeps the one writer of a registry
// apart from its readers, the GUI thread among them.

#include "viewer/RegistryGate.h"
#include "viewer/WorkerJob.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WorkerJob, HandsBackOnlyTheLatestRunAndNeverWaitsForACancelledOne) {
    TWorkerJob job;
    QSignalSpy delivered(&job, &TWorkerJob::Delivered);
    std::atomic<bool> release{false};
    std::atomic<bool> firstStopped{false};
    int result = 0;
    // The first run ignores its cancel until it is released: starting the
    // second must not wait for it.
    job.Start([&](const std::atomic<bool>&) -> TWorkerJob::TDelivery {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        firstStopped = true;
        return [&] { result = 1; };
    });
    job.Start([](const std::atomic<bool>&) -> TWorkerJob::TDelivery { return {}; });
    job.Start([&](const std::atomic<bool>&) -> TWorkerJob::TDelivery { return [&] { result = 3; }; });
    EXPECT_TRUE(job.Running());
    ASSERT_TRUE(delivered.wait(10000));
    EXPECT_EQ(result, 3);
    EXPECT_FALSE(job.Running());
    release = true;
    QTRY_VERIFY(firstStopped.load());
    QCoreApplication::processEvents();
    EXPECT_EQ(result, 3); // the first run's delivery was dropped

    // Cancel drops the delivery of the run going.
    job.Start([&](const std::atomic<bool>& cancel) -> TWorkerJob::TDelivery {
        while (!cancel.load())
            std::this_thread::sleep_for(1ms);
        return [&] { result = 4; };
    });
    job.Cancel();
    EXPECT_FALSE(job.Running());
    QTest::qWait(20);
    EXPECT_EQ(result, 3);
}

TEST(RegistryGate, AWriteWaitsForReadersAndRunsWhileTheGuiThreadIsParked) {
    QObject context;
    TRegistryGate gate(&context);
    std::atomic<int> stage{0};
    std::atomic<bool> guiRanDuringWrite{false};
    std::atomic<bool> writing{false};
    std::atomic<bool> readerHolds{false};
    std::atomic<bool> releaseReader{false};

    std::thread reader([&] {
        TRegistryGate::TReadPass pass(gate);
        readerHolds = true;
        while (!releaseReader.load())
            std::this_thread::sleep_for(1ms);
    });
    QTRY_VERIFY(readerHolds.load());

    bool wrote = false;
    std::thread writer([&] {
        wrote = gate.Write([&] {
            writing = true;
            std::this_thread::sleep_for(50ms);
            writing = false;
            stage = 2;
        });
    });
    // The writer waits for the reader: nothing is written yet.
    QTRY_VERIFY(gate.WriterWaiting());
    EXPECT_EQ(stage.load(), 0);
    releaseReader = true;
    reader.join();

    // While the write runs, the GUI thread handles nothing else.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (writing.load())
            guiRanDuringWrite = true;
    });
    probe.start(1);
    QTRY_COMPARE(stage.load(), 2);
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(guiRanDuringWrite.load());

    // A reader that yields lets a waiting writer in, then reads on. The
    // writer comes once the reader holds its pass (before, it would write
    // at once and leave the reader waiting for a writer for ever).
    std::atomic<bool> yielded{false};
    std::atomic<bool> yieldingHolds{false};
    std::thread yielding([&] {
        TRegistryGate::TReadPass pass(gate);
        yieldingHolds = true;
        while (!gate.WriterWaiting())
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(pass.Yield());
        yielded = true;
    });
    while (!yieldingHolds.load())
        std::this_thread::sleep_for(1ms);
    std::thread second([&] { gate.Write([&] { stage = 3; }); });
    QTRY_VERIFY(yielded.load());
    EXPECT_EQ(stage.load(), 3);
    yielding.join();
    second.join();
}

TEST(RegistryGate, ClosingReleasesAWriterWaitingForTheGuiThread) {
    QObject context;
    TRegistryGate gate(&context);
    bool wrote = true;
    bool ran = false;
    // The GUI thread never turns its event loop here: the writer waits to
    // park it until the gate closes.
    std::thread writer([&] { wrote = gate.Write([&] { ran = true; }); });
    std::this_thread::sleep_for(20ms);
    gate.Close();
    writer.join();
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(ran);
    // A write on the GUI thread itself needs no parking; after Close none
    // runs.
    EXPECT_FALSE(gate.Write([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(RegistryGate, AWriteOnTheGuiThreadRunsAtOnce) {
    QObject context;
    TRegistryGate gate(&context);
    bool ran = false;
    EXPECT_TRUE(gate.Write([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

} // namespace
