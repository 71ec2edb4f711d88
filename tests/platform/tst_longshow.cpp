// A long evening: 10,000 slides and 200 track changes on the virtual clock,
// through the real rendering (ViewWidget, the real image loader on small real
// files) and the real player on the real audio back end. The process must
// not grow with the length of the show. It is measured once it has settled:
// the allocator's main heap takes a thousand slides or so to reach its
// working size (a one-time step of about 4 MB, at a different slide each
// run), which is no growth with the length of the show.

#include "corpus/media.h"
#include "corpus/showrig.h"
#include "music/mp3player.h"

#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kMeasuredSlides = 10000;
constexpr int kMeasuredTrackChanges = 200;
constexpr int kWarmUpSlides = 2500;
constexpr int kSlides = kWarmUpSlides + kMeasuredSlides;
constexpr double kSecondsPerTrack = double(kMeasuredSlides) / kMeasuredTrackChanges;
constexpr int kTrackChanges = int(kSlides / kSecondsPerTrack);
constexpr long kAllowedGrowthKb = 5 * 1024;
// A track change gets this long on the real clock, for GStreamer to take the
// new track up before the next change.
constexpr int kTrackSettleMs = 40;

} // namespace

class TstLongShow : public QObject {
    Q_OBJECT

private:
    std::string m_root;

private slots:
    void initTestCase();
    void tenThousandSlidesAndTwoHundredTracks();
    void cleanupTestCase();
};

void TstLongShow::initTestCase() {
    char pattern[] = "/tmp/foldershow-longshow-XXXXXX";
    QVERIFY(::mkdtemp(pattern));
    m_root = pattern;
    QVERIFY(::mkdir((m_root + "/pictures").c_str(), 0755) == 0);
    QVERIFY(::mkdir((m_root + "/music").c_str(), 0755) == 0);

    // A few kinds and sizes of picture, each copied many times over: every
    // slide is a file of its own, read and decoded afresh.
    struct Source {
        const char* format;
        const char* suffix;
        int width, height;
        QColor colour;
    };
    const std::vector<Source> sources = {
        {"png", ".png", 64, 48, Qt::red},    {"jpg", ".jpg", 320, 240, Qt::green},
        {"jpg", ".jpg", 800, 600, Qt::blue}, {"png", ".png", 240, 320, Qt::yellow},
        {"bmp", ".bmp", 100, 100, Qt::cyan}, {"jpg", ".jpg", 1024, 768, Qt::magenta},
        {"png", ".png", 961, 1, Qt::white},  {"jpg", ".jpg", 48, 64, Qt::gray},
    };
    std::vector<QByteArray> encoded;
    for (const Source& s : sources) {
        encoded.push_back(corpus::encodePicture(s.format, s.width, s.height, s.colour));
    }
    char name[64];
    for (int i = 0; i < kSlides; ++i) {
        const std::size_t k = std::size_t(i) % sources.size();
        std::snprintf(name, sizeof name, "/pictures/s%05d%s", i, sources[k].suffix);
        corpus::writeBytes(m_root + name, encoded[k]);
    }
    // Long enough that no track ends by itself before it is changed.
    const QByteArray tone = corpus::toneMp3(330, 5.0);
    QVERIFY2(!tone.isEmpty(), "sox could not make an MP3");
    for (int i = 0; i <= kTrackChanges; ++i) {
        std::snprintf(name, sizeof name, "/music/t%03d.mp3", i);
        corpus::writeBytes(m_root + name, tone);
    }
}

void TstLongShow::tenThousandSlidesAndTwoHundredTracks() {
    corpus::ShowRig rig(corpus::ShowRig::Clock::Virtual, /*keepLog=*/false);
    rig.playAll({m_root + "/pictures"}, {});
    QVERIFY(rig.showRunning());

    // The player of the music, as the controller would hold it, with its
    // track changes on the same virtual clock as the slides.
    mp3Player player;
    player.set1stMusic({m_root + "/music"}, false);
    int changes = 0;
    const std::shared_ptr<platform::Timer> changer =
        rig.clock().scheduleRepeating(kSecondsPerTrack, [&](platform::Timer&) {
            player.cancel();
            ++changes;
        });

    long before = 0;
    long heapBefore = 0;
    int lastChange = 0;
    double longestTick = 0;
    for (int tick = 1; tick <= kSlides; ++tick) {
        const double took = rig.tick();
        if (tick < kSlides) {
            longestTick = std::max(longestTick, took);
        }
        rig.pump();
        if (changes != lastChange) {
            lastChange = changes;
            rig.pumpUntil([] { return false; }, kTrackSettleMs);
        }
        if (tick == kWarmUpSlides) {
            before = corpus::residentKb();
            heapBefore = corpus::heapInUseKb();
        }
        if (tick < kSlides) {
            QVERIFY2(rig.showRunning(), qPrintable(QString("the show ended at tick %1").arg(tick)));
        }
    }
    QVERIFY(!rig.showRunning());
    rig.pump();
    const long after = corpus::residentKb();
    const long heapAfter = corpus::heapInUseKb();
    changer->invalidate();

    qInfo("%ld slides drawn, %d track changes, %ld track starts; longest tick %.1f ms, longest "
          "stall %.1f ms (%s)",
          rig.log().drawn(), changes, rig.log().trackStarts(), longestTick,
          rig.stalls().longestMs(), rig.stalls().longestPhase().c_str());
    qInfo("resident memory after %d slides: %ld kB; after %d: %ld kB; growth %ld kB (allowed %ld)",
          kWarmUpSlides, before, kSlides, after, after - before, kAllowedGrowthKb);
    QVERIFY(rig.log().drawn() >= kSlides);
    QCOMPARE(changes, kTrackChanges);
    QCOMPARE(rig.log().trackStarts(), long(kTrackChanges + 1));
    QVERIFY(before > 0);
    if (heapAfter >= 0) {
        // The sanitizer keeps freed blocks back for a while: what counts is
        // the heap still in use.
        qInfo("heap in use after %d slides: %ld kB; after %d: %ld kB; growth %ld kB", kWarmUpSlides,
              heapBefore, kSlides, heapAfter, heapAfter - heapBefore);
        QVERIFY2(heapAfter - heapBefore <= kAllowedGrowthKb,
                 qPrintable(QString("the heap grew by %1 kB").arg(heapAfter - heapBefore)));
    } else {
        QVERIFY2(after - before <= kAllowedGrowthKb,
                 qPrintable(QString("grew by %1 kB").arg(after - before)));
    }
}

void TstLongShow::cleanupTestCase() {
    if (!m_root.empty()) {
        corpus::removeTree(m_root);
    }
}

QTEST_MAIN(TstLongShow)
#include "tst_longshow.moc"
