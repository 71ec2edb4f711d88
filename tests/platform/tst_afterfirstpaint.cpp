// Work held back until the main window's first frame: none of it runs while
// the window is still on its way, all of it runs once it has painted, and
// it runs even when no window ever comes.

#include "platform/qt/ui/afterfirstpaint.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QWidget>
#include <QtTest>

namespace {

// Notes whether it has painted by the time the held work runs.
class Canvas : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent* /*event*/) override { painted = true; }
};

} // namespace

class TestAfterFirstPaint : public QObject {
    Q_OBJECT

private slots:
    void runsOnceTheWindowHasPaintedAndNotBefore() {
        Canvas window;
        window.resize(200, 100);
        std::vector<bool> paintedWhenRun;
        platform::qt::afterFirstPaint([&] { paintedWhenRun.push_back(window.painted); });
        platform::qt::afterFirstPaint([&] { paintedWhenRun.push_back(window.painted); });
        // Held while the window has not been shown, whatever the loop does,
        // though it is watched already.
        window.winId();
        platform::qt::watchFirstPaint(window);
        QTest::qWait(200);
        QVERIFY(paintedWhenRun.empty());
        window.show();
        QTRY_COMPARE(paintedWhenRun.size(), std::size_t{2});
        QCOMPARE(paintedWhenRun, (std::vector<bool>{true, true}));
        // Once painted, new work runs at the next pass of the loop.
        bool late = false;
        platform::qt::afterFirstPaint([&late] { late = true; });
        QVERIFY(!late);
        QTRY_VERIFY(late);
    }

    // Run on its own as tst_afterfirstpaint_fallback: the second counts from
    // the first work held in the process, and once released, work is held no
    // more.
    void runsAfterASecondWhenNoWindowComes() {
        QElapsedTimer clock;
        clock.start();
        bool ran = false;
        platform::qt::afterFirstPaint([&ran] { ran = true; });
        QTest::qWait(300);
        if (ran && clock.elapsed() < 900) {
            QSKIP("released already by the window's test in this process");
        }
        QVERIFY(!ran);
        QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
        QVERIFY(clock.elapsed() >= 900);
    }
};

QTEST_MAIN(TestAfterFirstPaint)
#include "tst_afterfirstpaint.moc"
