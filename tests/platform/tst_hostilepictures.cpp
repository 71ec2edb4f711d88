// A show over pictures made to hurt their decoders (huge declared sizes and
// chunks, cut-off files, offsets that loop, decoders kept busy), each one
// followed by a good picture of a colour of its own, on the real platform:
// the real controller, ImagePain in a real view and the real image loader.
// Each hostile file is to be an empty slide (or what a partial decode gives)
// decided within the decoding deadline, the slide after it right, the
// application's memory unmoved, and the show on time.

#include "corpus/hostilepictures.h"
#include "corpus/media.h"
#include "corpus/showrig.h"
#include "platform/qt/images/qtimageloader.h"
#include "platform/services.h"
#include "platform/timer.h"

#include <QPainter>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's runtime (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

using corpus::HostileCase;
using corpus::Look;

namespace {

// How long a picture may take to be decided, slide painted: the loader's
// deadline for one picture (about 2 s) with room for a loaded two-core
// machine under the sanitizers. The figures are printed.
constexpr double kDecidedWithinMs = 6000;
// A main-thread operation this long is a hang as far as the user can tell.
constexpr double kStallLimitMs = 1000;
// Memory the application may gain over the whole corpus, once warmed up.
constexpr long kAllowedGrowthKb = 5 * 1024;
// How late a tick (with its redraw) may come against the one-second
// schedule. 50 ms is the goal, measured by `make bench`
// (hostile_tick_late_max_ms); a test on a loaded two-core machine under the
// sanitizers, with a decoder spinning on one of the cores, asserts only what
// a user would call a stutter.
constexpr double kTickLateLimitMs = 250;
// A good picture's colour after the encoders' rounding.
constexpr int kColourTolerance = 24;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer the resident size grows by design (freed blocks are
// held back, shadow memory): the heap in use is counted instead, from every
// allocation and release while the meter runs. Blocks made before it ran
// are freed while it runs too, so what counts is the largest rise of the
// heap over its lowest point before.
std::atomic<bool> g_metering{false};
std::atomic<long long> g_heapNet{0};
std::atomic<long long> g_heapLow{0};
std::atomic<long long> g_heapRise{0};

void onMalloc(const volatile void* /*p*/, std::size_t size) {
    if (!g_metering.load(std::memory_order_relaxed)) {
        return;
    }
    const long long now = g_heapNet.fetch_add((long long)size) + (long long)size;
    const long long rise = now - g_heapLow.load();
    long long peak = g_heapRise.load();
    while (rise > peak && !g_heapRise.compare_exchange_weak(peak, rise)) {
    }
}

void onFree(const volatile void* p) {
    if (!g_metering.load(std::memory_order_relaxed) || !p) {
        return;
    }
    const auto size = (long long)__sanitizer_get_allocated_size(p);
    const long long now = g_heapNet.fetch_sub(size) - size;
    long long low = g_heapLow.load();
    while (now < low && !g_heapLow.compare_exchange_weak(low, now)) {
    }
}
#else
// The process's resident memory at its peak since the last reset, and now.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Resets VmHWM to the current resident size.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}
#endif

class MemoryMeter {
public:
    void start() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        m_usable = installed;
        g_heapNet = 0;
        g_heapLow = 0;
        g_heapRise = 0;
        m_running = true;
        g_metering = true;
#else
        m_usable = resetPeakResident();
        m_baseKb = statusKb("VmRSS:");
#endif
    }
    void stop() {
#if defined(__SANITIZE_ADDRESS__)
        m_running = false;
        g_metering = false;
        m_peakGrowthKb = long(g_heapRise.load() / 1024);
        m_endGrowthKb = long(g_heapNet.load() / 1024);
#else
        m_peakGrowthKb = statusKb("VmHWM:") - m_baseKb;
        m_endGrowthKb = statusKb("VmRSS:") - m_baseKb;
#endif
    }
    // The test's own work (a look at the screen) is not the application's.
    void hold(bool held) {
#if defined(__SANITIZE_ADDRESS__)
        g_metering = !held && m_running;
#else
        (void)held; // what it takes was taken in the warm-up too, and is reused
#endif
    }
    bool usable() const {
        return m_usable;
    }
    long peakGrowthKb() const {
        return m_peakGrowthKb;
    }
    long endGrowthKb() const {
        return m_endGrowthKb;
    }
    static const char* what() {
#if defined(__SANITIZE_ADDRESS__)
        return "heap in use";
#else
        return "resident memory";
#endif
    }

private:
    bool m_usable = false;
    bool m_running = false;
    long m_baseKb = 0;
    long m_peakGrowthKb = 0;
    long m_endGrowthKb = 0;
};

// The show's timer with the moment each tick was due and when it was over.
struct TickRecord {
    double due = 0, begun = 0, ended = 0;
};

class RecordingTimers : public platform::TimerService {
public:
    explicit RecordingTimers(platform::TimerService& real) : m_real(real) {}

    std::shared_ptr<platform::Timer>
    scheduleRepeating(double intervalSeconds,
                      std::function<void(platform::Timer&)> action) override {
        const double started = corpus::nowMs();
        const double interval = intervalSeconds * 1000.0;
        auto count = std::make_shared<int>(0);
        m_startedAt.push_back(started);
        return m_real.scheduleRepeating(
            intervalSeconds,
            [this, started, interval, count, action = std::move(action)](platform::Timer& t) {
                TickRecord tick;
                tick.due = started + interval * ++*count;
                tick.begun = corpus::nowMs();
                action(t);
                tick.ended = corpus::nowMs();
                m_ticks.push_back(tick);
            });
    }

    const std::vector<TickRecord>& ticks() const { return m_ticks; }
    const std::vector<double>& startedAt() const { return m_startedAt; }

private:
    platform::TimerService& m_real;
    std::vector<TickRecord> m_ticks;
    std::vector<double> m_startedAt;
};

struct SlideSeen {
    int lines = 0;         // "drawRect path:" lines for it in the pass
    double decidedMs = -1; // from its tick (or Play All) to its line
    Look look = Look::Black;
    QColor centre;
};

const char* outcomeName(HostileCase::Outcome outcome) {
    return outcome == HostileCase::Outcome::Empty ? "empty slide" : "either";
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= kColourTolerance &&
           std::abs(a.green() - b.green()) <= kColourTolerance &&
           std::abs(a.blue() - b.blue()) <= kColourTolerance;
}

} // namespace

class TstHostilePictures : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<corpus::HostilePictures> m_corpus;
    // Of the measured pass, by path.
    std::map<std::string, SlideSeen> m_seen;
    bool m_ran = false;

    void showOnce(corpus::ShowRig& rig, std::map<std::string, SlideSeen>& seen,
                  MemoryMeter* memory = nullptr);

private slots:
    void initTestCase();
    void everySlideDecidedAndMemoryUnmoved();
    void eachCase_data();
    void eachCase();
    void realClockShowOnTime();
    void cleanupTestCase();
};

void TstHostilePictures::initTestCase() {
    const double start = corpus::nowMs();
    m_corpus = std::make_unique<corpus::HostilePictures>();
    qInfo("%zu hostile pictures made in %.0f ms under %s", m_corpus->cases().size(),
          corpus::nowMs() - start, m_corpus->folder().c_str());
    // The font cache, once.
    QImage scratch(64, 64, QImage::Format_RGB32);
    QPainter(&scratch).drawText(2, 20, QStringLiteral("warm"));
}

// One Play All over the folder on the virtual clock: each slide is waited
// for until its line is written, then looked at.
void TstHostilePictures::showOnce(corpus::ShowRig& rig, std::map<std::string, SlideSeen>& seen,
                                  MemoryMeter* memory) {
    const std::vector<std::string> slides = m_corpus->slides();
    seen.clear();
    const long drawnAtStart = rig.log().drawn();
    double start = corpus::nowMs();
    rig.playAll({m_corpus->folder()}, {});
    QVERIFY(rig.showRunning());
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const std::string& path = slides[i];
        long before = drawnAtStart;
        if (i > 0) {
            before = rig.log().drawn();
            rig.stalls().setPhase("slide " + std::to_string(i) + ": " + path);
            start = corpus::nowMs();
            // The second the slide before stands gives the loader time to
            // prepare this one; the event loop runs meanwhile, as in a show.
            if (auto* loader =
                    dynamic_cast<platform::qt::QtImageLoader*>(platform::services().images)) {
                rig.pumpUntil([&] { return loader->isIdle(); }, int(kDecidedWithinMs));
            }
            rig.tick();
            QVERIFY2(rig.showRunning(), qPrintable(QString("the show ended at slide %1").arg(i)));
        }
        const bool drawn =
            rig.pumpUntil([&] { return rig.log().drawn() > before; }, int(kDecidedWithinMs));
        SlideSeen& s = seen[path];
        s.lines = int(rig.log().drawn() - before);
        if (drawn) {
            QCOMPARE(rig.log().lastDrawn(), path);
            s.decidedMs = rig.log().lines().back().ms - start;
        }
        if (memory) {
            memory->hold(true);
        }
        {
            const QImage shot = rig.shot();
            s.look = corpus::lookOf(shot);
            s.centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        }
        if (memory) {
            memory->hold(false);
        }
    }
    rig.tick();
    QVERIFY2(!rig.showRunning(), "the show did not end after its last slide");
    rig.pump();
}

// The folder is shown twice by one application: the first time warms it up
// (every decoder and code path has run once), the second is measured.
void TstHostilePictures::everySlideDecidedAndMemoryUnmoved() {
    corpus::ShowRig rig(corpus::ShowRig::Clock::Virtual);
    std::map<std::string, SlideSeen> warmUp;
    showOnce(rig, warmUp);
    if (QTest::currentTestFailed()) {
        return;
    }
    const double warmStall = rig.stalls().longestMs();
    qInfo("warm-up show: longest main-thread stall %.1f ms (%s)", warmStall,
          rig.stalls().longestPhase().c_str());

    MemoryMeter memory;
    memory.start();
    QVERIFY(memory.usable());
    showOnce(rig, m_seen, &memory);
    memory.stop();
    if (QTest::currentTestFailed()) {
        return;
    }
    m_ran = true;
    qInfo("measured show: %s rose by at most %ld kB, %+ld kB at its end (allowed %ld); "
          "longest main-thread stall %.1f ms (%s)",
          MemoryMeter::what(), memory.peakGrowthKb(), memory.endGrowthKb(), kAllowedGrowthKb,
          rig.stalls().longestMs(), rig.stalls().longestPhase().c_str());
    QVERIFY2(memory.peakGrowthKb() <= kAllowedGrowthKb,
             qPrintable(QString("the application's %1 rose by %2 kB over the corpus")
                            .arg(MemoryMeter::what())
                            .arg(memory.peakGrowthKb())));
    QVERIFY2(rig.stalls().longestMs() < kStallLimitMs,
             qPrintable(QString("the main thread stalled %1 ms in %2")
                            .arg(rig.stalls().longestMs())
                            .arg(rig.stalls().longestPhase().c_str())));
}

void TstHostilePictures::eachCase_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < m_corpus->cases().size(); ++i) {
        const HostileCase& c = m_corpus->cases()[i];
        QTest::newRow((c.format + ": " + c.name).c_str()) << int(i);
    }
}

void TstHostilePictures::eachCase() {
    QFETCH(int, index);
    QVERIFY2(m_ran, "the show over the corpus did not run to its end");
    const HostileCase& c = m_corpus->cases()[std::size_t(index)];
    const SlideSeen& bad = m_seen.at(c.path);
    const SlideSeen& good = m_seen.at(c.goodPath);
    qInfo("%s slide decided in %.0f ms (expected %s%s); the good one after it %s in %.0f ms",
          corpus::describe(bad.look), bad.decidedMs, outcomeName(c.outcome),
          c.spins ? ", keeps a decoder busy" : "", qPrintable(good.centre.name()), good.decidedMs);
    QVERIFY2(bad.decidedMs >= 0, "not decided in time: no \"drawRect path:\" line");
    QCOMPARE(bad.lines, 1);
    if (c.outcome == HostileCase::Outcome::Empty) {
        QCOMPARE(bad.look, Look::Black);
    }
    QVERIFY2(good.decidedMs >= 0, "the good picture after it was not drawn in time");
    QCOMPARE(good.lines, 1);
    QVERIFY2(near(good.centre, c.goodColour),
             qPrintable(QString("the good picture after it shows %1, not %2")
                            .arg(good.centre.name(), c.goodColour.name())));
    QVERIFY(good.decidedMs <= kDecidedWithinMs);
}

// The folder as a show on the real one-second timer, nothing looked at on
// the way: every tick comes on time and draws, whatever its decoders do.
void TstHostilePictures::realClockShowOnTime() {
    const std::vector<std::string> slides = m_corpus->slides();
    corpus::ShowRig rig(corpus::ShowRig::Clock::Real);
    platform::Services services = platform::services();
    RecordingTimers timers(*services.timers);
    services.timers = &timers;
    const platform::Services previous = platform::installServices(services);

    rig.playAll({m_corpus->folder()}, {});
    const bool ended =
        rig.pumpUntil([&] { return !rig.showRunning(); }, int(slides.size()) * 1000 + 30000);
    platform::installServices(previous);
    QVERIFY2(ended, "the show did not end");
    QCOMPARE(timers.startedAt().size(), std::size_t(1));
    const double started = timers.startedAt().front();

    // The slide of each tick, and the moment its line was written.
    std::map<std::string, double> drawnAt;
    for (const corpus::LogLine& line : rig.log().starting("drawRect path:")) {
        drawnAt.emplace(line.text, line.ms - started);
    }
    const std::vector<TickRecord>& ticks = timers.ticks();
    QCOMPARE(ticks.size(), slides.size());
    double lateMax = 0;
    std::size_t lateAt = 0;
    std::vector<double> late;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        late.push_back(ticks[k].ended - ticks[k].due);
        if (late.back() > lateMax) {
            lateMax = late.back();
            lateAt = k + 1;
        }
    }
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1,
                                       std::size_t(std::ceil(0.99 * double(sorted.size()))) - 1)];

    // How late each good picture reached the screen, from the log.
    double goodLateMax = 0;
    std::string goodLatest;
    int goodMissed = 0;
    std::set<std::string> goodOnes(m_corpus->warmUp().begin(), m_corpus->warmUp().end());
    for (const HostileCase& c : m_corpus->cases()) {
        goodOnes.insert(c.goodPath);
    }
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (!goodOnes.count(slides[i])) {
            continue;
        }
        const auto it = drawnAt.find(slides[i]);
        if (it == drawnAt.end()) {
            ++goodMissed;
            qInfo("good picture never drawn in its second: %s", slides[i].c_str());
            continue;
        }
        const double slideLate = it->second - 1000.0 * double(i);
        if (slideLate > goodLateMax) {
            goodLateMax = slideLate;
            goodLatest = slides[i];
        }
    }
    qInfo("%zu ticks: late p99 %.1f ms, max %.1f ms (tick %zu: %s); good pictures on screen at "
          "most %.1f ms after their tick (%s), %d never; longest main-thread stall %.1f ms (%s)",
          ticks.size(), p99, lateMax, lateAt,
          lateAt < slides.size() ? slides[lateAt].c_str() : "end", goodLateMax, goodLatest.c_str(),
          goodMissed, rig.stalls().longestMs(), rig.stalls().longestPhase().c_str());
    // For the benchmarks, which collect it.
    std::printf("hostile_tick_late_max_ms: %.1f\n", lateMax);
    std::fflush(stdout);
    QVERIFY2(lateMax <= kTickLateLimitMs,
             qPrintable(QString("tick %1 came %2 ms late").arg(lateAt).arg(lateMax)));
}

void TstHostilePictures::cleanupTestCase() {
    m_corpus.reset();
}

QTEST_MAIN(TstHostilePictures)
#include "tst_hostilepictures.moc"
