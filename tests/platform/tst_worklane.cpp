#include "platform/qt/runtime/qtbackgroundwork.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using platform::qt::WorkLane;

namespace {

// Long enough for pieces of work that run at once to overlap, short enough
// for dozens of them.
constexpr auto kAMoment = std::chrono::milliseconds(2);
// A bound on waits that only a broken lane reaches.
constexpr auto kNever = std::chrono::seconds(10);

// How many pieces run at once, at most.
struct Overlap {
    std::atomic<int> now{0};
    std::atomic<int> most{0};

    void enter() {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

// A count that threads wait on, with a bound.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kNever, [&] { return count >= wanted; });
    }
};

} // namespace

class TestWorkLane : public QObject {
    Q_OBJECT

private slots:
    void runsWorkNoWiderThanItsWidthInTheOrderHanded_data();
    void runsWorkNoWiderThanItsWidthInTheOrderHanded();
    void runsAsManyAtOnceAsItsWidth();
    void stopWaitsForWorkUnderWayAndDropsTheRest();
    void answersLaterOnItsOwnThreadUnlessItGoesFirst();
};

// One wide is what the image loader relies on: one picture at a time to the
// decoder, in the order asked.
void TestWorkLane::runsWorkNoWiderThanItsWidthInTheOrderHanded_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("one wide") << 1;
    QTest::newRow("three wide") << 3;
}

void TestWorkLane::runsWorkNoWiderThanItsWidthInTheOrderHanded() {
    QFETCH(int, width);
    Overlap overlap;
    std::mutex mutex;
    std::vector<int> begun;
    constexpr int kPieces = 40;
    {
        WorkLane lane(width);
        QCOMPARE(lane.width(), width);
        for (int i = 0; i < kPieces; ++i) {
            lane.run([&, i] {
                overlap.enter();
                {
                    std::lock_guard lock(mutex);
                    begun.push_back(i);
                }
                std::this_thread::sleep_for(kAMoment);
                overlap.leave();
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(overlap.now == 0 && begun.size() == kPieces, 20000);
    }
    QVERIFY2(overlap.most <= width, qPrintable(QString::number(overlap.most)));
    if (width == 1) {
        std::vector<int> inOrder(kPieces);
        for (int i = 0; i < kPieces; ++i) {
            inOrder[static_cast<std::size_t>(i)] = i;
        }
        QCOMPARE(begun, inOrder);
    }
}

// The read-ahead's readers read side by side: each piece here waits for all
// three to have begun, which only a lane three wide lets happen.
void TestWorkLane::runsAsManyAtOnceAsItsWidth() {
    Gate gate;
    std::atomic<int> met{0};
    {
        WorkLane lane(3);
        for (int i = 0; i < 3; ++i) {
            lane.run([&] {
                gate.add();
                if (gate.waitFor(3)) {
                    ++met;
                }
            });
        }
    }
    QCOMPARE(met.load(), 3);
}

void TestWorkLane::stopWaitsForWorkUnderWayAndDropsTheRest() {
    std::atomic<bool> begun{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::atomic<int> others{0};
    WorkLane lane(1);
    lane.run([&] {
        begun = true;
        const auto deadline = std::chrono::steady_clock::now() + kNever;
        while (!stopping && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kAMoment);
        }
        // Still at work a while after stop() was called: stop() waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    for (int i = 0; i < 5; ++i) {
        lane.run([&] { ++others; });
    }
    QTRY_VERIFY_WITH_TIMEOUT(begun, 10000);
    stopping = true;
    lane.stop();
    QVERIFY(finished);
    lane.run([&] { ++others; }); // refused once stopped
    lane.stop();
    QCOMPARE(others.load(), 0);
}

void TestWorkLane::answersLaterOnItsOwnThreadUnlessItGoesFirst() {
    QThread* answeredOn = nullptr;
    int answers = 0;
    {
        WorkLane lane(2);
        lane.run([&] {
            lane.answer([&] {
                answeredOn = QThread::currentThread();
                ++answers;
            });
        });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
        QCOMPARE(answeredOn, QThread::currentThread());

        // Asked on its own thread, the answer still waits for the event
        // loop: the caller may hold a lock that the answer takes.
        lane.answer([&] { ++answers; });
        QCOMPARE(answers, 1);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);

        lane.answer([&] { ++answers; });
    }
    // The lane went before its last answer could come.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(answers, 2);
}

QTEST_GUILESS_MAIN(TestWorkLane)
#include "tst_worklane.moc"
