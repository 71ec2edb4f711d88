#include "platform/qt/runtime/qttimerservice.h"

#include <QtTest>

#include <memory>

namespace {

constexpr double kShort = 0.01; // seconds

// Lets the test see when the action, and with it the timer, is gone.
struct Sentinel {
    explicit Sentinel(bool& gone) : gone(gone) {}
    ~Sentinel() { gone = true; }
    bool& gone;
};

} // namespace

class TestTimer : public QObject {
    Q_OBJECT

private slots:
    void ticksUntilInvalidated();
    void fireRunsTheActionNow();
    void survivesBeingDroppedOrStoppedInsideItsAction();

private:
    platform::qt::QtTimerService m_service;
};

void TestTimer::ticksUntilInvalidated() {
    int ticks = 0;
    platform::Timer* seen = nullptr;
    const auto timer = m_service.scheduleRepeating(kShort, [&](platform::Timer& self) {
        ++ticks;
        seen = &self;
    });
    QVERIFY(timer->isValid());
    QCOMPARE(ticks, 0); // the first tick is one interval away
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
    QCOMPARE(seen, timer.get());

    timer->invalidate();
    QVERIFY(!timer->isValid());
    timer->invalidate(); // harmless a second time
    QVERIFY(!timer->isValid());
    const int stoppedAt = ticks;

    // A second timer of the same interval measures the time that passes.
    int reference = 0;
    const auto clock = m_service.scheduleRepeating(kShort, [&](platform::Timer&) { ++reference; });
    QTRY_VERIFY_WITH_TIMEOUT(reference >= 5, 5000);
    QCOMPARE(ticks, stoppedAt);
    clock->invalidate();
}

void TestTimer::fireRunsTheActionNow() {
    int ticks = 0;
    // Long enough never to tick by itself during the test.
    const auto timer = m_service.scheduleRepeating(3600, [&](platform::Timer&) { ++ticks; });
    timer->fire();
    QCOMPARE(ticks, 1);
    QVERIFY(timer->isValid()); // firing does not stop a repeating timer
    timer->invalidate();
}

void TestTimer::survivesBeingDroppedOrStoppedInsideItsAction() {
    // Dropped: the action holds the only reference and lets go of it.
    bool gone = false;
    int ticks = 0;
    std::shared_ptr<platform::Timer> holder;
    auto sentinel = std::make_shared<Sentinel>(gone);
    holder = m_service.scheduleRepeating(kShort, [&, sentinel](platform::Timer& self) {
        ++ticks;
        self.invalidate();
        holder.reset();
        QVERIFY(!self.isValid()); // still alive until the action returns
    });
    sentinel.reset();
    QTRY_VERIFY_WITH_TIMEOUT(gone, 5000);
    QCOMPARE(ticks, 1);

    // The same through fire(), as a show that ends on its first slide does.
    gone = false;
    sentinel = std::make_shared<Sentinel>(gone);
    holder = m_service.scheduleRepeating(3600, [&, sentinel](platform::Timer&) { holder.reset(); });
    sentinel.reset();
    const std::shared_ptr<platform::Timer> caller = holder;
    caller->fire();
    QVERIFY(!holder);
    QVERIFY(!gone); // the caller's reference keeps it

    // Stopped but kept: no tick after the one that stopped it.
    int stoppedTicks = 0;
    const auto stopped = m_service.scheduleRepeating(kShort, [&](platform::Timer& self) {
        ++stoppedTicks;
        self.invalidate();
    });
    int reference = 0;
    const auto clock = m_service.scheduleRepeating(kShort, [&](platform::Timer&) { ++reference; });
    QTRY_VERIFY_WITH_TIMEOUT(reference >= 5, 5000);
    QCOMPARE(stoppedTicks, 1);
    clock->invalidate();
}

QTEST_MAIN(TestTimer)
#include "tst_timer.moc"
