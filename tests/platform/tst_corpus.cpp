// A whole show and playlist over folders full of bad files, on the real
// platform layer: nothing may crash, hang or stop the music. The slide timer
// runs on a virtual clock so that every slide is checked through the real
// rendering in moments; one short show runs on the real clock. The music
// plays on the sound server that tests/tools/with-pulse starts for it.

#include "contract/sandbox.h"
#include "corpus/badcorpus.h"
#include "corpus/media.h"
#include "corpus/showrig.h"
#include "platform/qt/audio/qtaudiobackend.h"
#include "platform/qt/images/decoderprocess.h"
#include "slideshow/imagepain.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

using corpus::Case;
using corpus::Look;
using corpus::Outcome;
using corpus::Side;

namespace {

// One operation of the main thread (a tick with its redraw, a click, a pump
// of the event loop that loads the next track) that takes longer than this
// is a hang as far as the user can tell. Generous on purpose: this catches
// hangs, not slowness, on a loaded two-core machine under the sanitizers;
// the figures are printed. The walk is measured apart.
constexpr double kStallLimitMs = 1000;
// A good track is a 1 s tone; a track passed over goes in a moment.
constexpr double kPlayedAtLeastMs = 800;
constexpr double kSkippedWithinMs = 700;
constexpr int kPlaylistTimeoutMs = 60000;

struct SlideSeen {
    int count = 0; // how many slides showed this path
    Look look = Look::Black;
    double tickMs = 0;
    double pauseMs = 0;
};

struct TrackSeen {
    int starts = 0;
    double runMs = 0;     // from its start to the next track's (or the list's end)
    double longestMs = 0; // the longest pump while it was the current track
};

std::string printable(const std::string& path) {
    std::string out;
    for (const char c :
         path.size() > 120 ? path.substr(0, 60) + "..." + path.substr(path.size() - 40) : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Shown:
        return "shown";
    case Outcome::Empty:
        return "empty slide";
    case Outcome::Played:
        return "played";
    case Outcome::Skipped:
        return "skipped";
    case Outcome::Either:
        return "either";
    case Outcome::Absent:
        return "not listed";
    }
    return "?";
}

} // namespace

class TstCorpus : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<corpus::BadCorpus> m_corpus;
    std::map<std::string, SlideSeen> m_slides;
    std::map<std::string, TrackSeen> m_tracks;
    bool m_ran = false;
    // Why the show as an unprivileged user cannot run here, if it cannot.
    QString m_cannotRun;

private slots:
    void initTestCase();
    void wholeShowAndPlaylist();
    void eachCase_data();
    void eachCase();
    void realClockShowEndsOnTime();
    void folderRemovedMidShow();
    void cleanupTestCase();
};

void TstCorpus::initTestCase() {
    const double start = corpus::nowMs();
    m_corpus = std::make_unique<corpus::BadCorpus>();
    qInfo("corpus made in %.0f ms under %s", corpus::nowMs() - start, m_corpus->root().c_str());

    // What the first Play All of a process pays once (GStreamer's start, the
    // font cache) is paid here as root, before the show drops its rights.
    {
        platform::qt::QtAudioBackend backend;
        struct Quiet : platform::AudioOutputListener {
            void trackEnded() override {}
        } quiet;
        const double t0 = corpus::nowMs();
        auto output = backend.createOutput(quiet);
        QVERIFY(output->load(m_corpus->music() + "/01 good.mp3"));
        output->play();
        qInfo("first start of the audio back end: %.0f ms", corpus::nowMs() - t0);
        QTest::qWait(50);
        output->halt();
    }
    QImage scratch(64, 64, QImage::Format_RGB32);
    QPainter(&scratch).drawText(2, 20, QStringLiteral("warm"));
}

// Play All over the corpus as an unprivileged user; every slide is looked at
// and paused over (the path text is drawn too), and the music is let play to
// the end of its list.
void TstCorpus::wholeShowAndPlaylist() {
    // Under tests/tools/with-pulse the music must really reach the server:
    // a track that could not connect would only be timed, never played.
    if (qEnvironmentVariableIsSet("PULSE_SERVER")) {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Failed to connect")));
    }
    // The show walks the corpus with an unprivileged user's file rights,
    // which the decoders started meanwhile have too: from a build inside a
    // folder only its owner may enter, they could not be started.
    const std::string decoder = platform::qt::DecoderProcess::defaultHelperPath();
    if (::geteuid() == 0 && !testing_support::everyoneCanWalkTo(decoder)) {
        m_cannotRun = QStringLiteral("an unprivileged user cannot reach the decoder %1: the build "
                                     "is inside a folder only its owner may enter")
                          .arg(QString::fromStdString(decoder));
        QSKIP(qPrintable(m_cannotRun));
    }
    const std::vector<std::string> pictures = m_corpus->listed(Side::Picture);
    const std::vector<std::string> tracks = m_corpus->listed(Side::Track);
    const int slides = int(pictures.size());
    corpus::ShowRig rig(corpus::ShowRig::Clock::Virtual);
    double longestTick = 0;
    double longestPause = 0;
    double playlistEnd = 0;
    {
        corpus::FileAccessAs nobody(corpus::BadCorpus::kUnprivilegedUid);
        QVERIFY(nobody.active());

        const double playAllMs = rig.playAll({m_corpus->pictures()}, {m_corpus->music()});
        qInfo("Play All, both walks included: %.0f ms", playAllMs);
        nobody.asBefore([&] { m_corpus->removeAfterWalk(); });

        for (int tick = 0;; ++tick) {
            QVERIFY2(tick <= slides, "the show went on past its last slide");
            if (tick > 0) {
                rig.stalls().setPhase("slide " + std::to_string(tick));
                const long drawnBefore = rig.log().drawn();
                const double tickMs = rig.tick();
                QVERIFY2(tick == slides || rig.log().drawn() > drawnBefore, "a tick drew nothing");
                longestTick = std::max(longestTick, tickMs);
                rig.pump();
                if (tick == slides) {
                    QVERIFY2(!rig.showRunning(), "the show did not end after its last slide");
                    break;
                }
                QVERIFY2(
                    rig.showRunning(),
                    qPrintable(QString("the show ended at tick %1 of %2").arg(tick).arg(slides)));
                m_slides[rig.log().lastDrawn()].tickMs = tickMs;
            }
            SlideSeen& seen = m_slides[rig.log().lastDrawn()];
            ++seen.count;
            seen.look = corpus::lookOf(rig.shot());
            // Paused, the slide carries its path; resumed, it goes on.
            seen.pauseMs = rig.click();
            longestPause = std::max({longestPause, seen.pauseMs, rig.click()});
        }

        rig.stalls().setPhase("music after the show");
        const bool ended = rig.pumpUntil([&] { return rig.musicIndex() >= int(tracks.size()); },
                                         kPlaylistTimeoutMs);
        playlistEnd = corpus::nowMs();
        QVERIFY2(ended, qPrintable(QString("the music stopped at track %1 of %2")
                                       .arg(rig.musicIndex())
                                       .arg(tracks.size())));
    }

    std::vector<corpus::LogLine> starts = rig.log().starting("set1stMusic path=");
    for (const corpus::LogLine& line : rig.log().starting("stop path=")) {
        starts.push_back(line);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        TrackSeen& seen = m_tracks[starts[i].text];
        ++seen.starts;
        seen.runMs = (i + 1 < starts.size() ? starts[i + 1].ms : playlistEnd) - starts[i].ms;
        seen.longestMs =
            rig.longestPumpByTrack().count(int(i)) ? rig.longestPumpByTrack().at(int(i)) : 0;
    }
    std::vector<std::string> started;
    for (const corpus::LogLine& line : starts) {
        started.push_back(line.text);
    }
    QCOMPARE(started, tracks);

    qInfo("%d slides, %zu tracks; longest tick with its redraw %.1f ms, longest pause or "
          "resume %.1f ms; longest main-thread stall %.1f ms (%s)",
          slides, tracks.size(), longestTick, longestPause, rig.stalls().longestMs(),
          rig.stalls().longestPhase().c_str());
    QVERIFY2(rig.stalls().longestMs() < kStallLimitMs,
             qPrintable(QString("the main thread stalled %1 ms in %2")
                            .arg(rig.stalls().longestMs())
                            .arg(rig.stalls().longestPhase().c_str())));
    m_ran = true;
}

void TstCorpus::eachCase_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < m_corpus->cases().size(); ++i) {
        const Case& c = m_corpus->cases()[i];
        QTest::newRow(
            (std::string(c.side == Side::Picture ? "picture: " : "track: ") + c.name).c_str())
            << int(i);
    }
}

void TstCorpus::eachCase() {
    QFETCH(int, index);
    if (!m_cannotRun.isEmpty()) {
        QSKIP(qPrintable(m_cannotRun));
    }
    QVERIFY2(m_ran, "the show over the corpus did not run to its end");
    const Case& c = m_corpus->cases()[std::size_t(index)];
    for (const std::string& path : c.paths) {
        const std::string shown = printable(path);
        if (c.side == Side::Picture) {
            const auto it = m_slides.find(path);
            if (c.outcome == Outcome::Absent) {
                QVERIFY2(it == m_slides.end(),
                         qPrintable("listed: " + QString::fromStdString(shown)));
                continue;
            }
            QVERIFY2(it != m_slides.end(),
                     qPrintable("not shown: " + QString::fromStdString(shown)));
            const SlideSeen& seen = it->second;
            qInfo("%s: %s slide, tick %.1f ms, pause %.1f ms (expected %s)", shown.c_str(),
                  corpus::describe(seen.look), seen.tickMs, seen.pauseMs, outcomeName(c.outcome));
            QCOMPARE(seen.count, 1);
            if (c.outcome == Outcome::Shown) {
                QCOMPARE(seen.look, Look::Picture);
            } else if (c.outcome == Outcome::Empty) {
                QCOMPARE(seen.look, Look::Black);
            }
            QVERIFY(seen.tickMs < kStallLimitMs);
            QVERIFY(seen.pauseMs < kStallLimitMs);
        } else {
            const auto it = m_tracks.find(path);
            if (c.outcome == Outcome::Absent) {
                QVERIFY2(it == m_tracks.end(),
                         qPrintable("listed: " + QString::fromStdString(shown)));
                continue;
            }
            QVERIFY2(it != m_tracks.end(),
                     qPrintable("never started: " + QString::fromStdString(shown)));
            const TrackSeen& seen = it->second;
            qInfo("%s: ran %.0f ms, longest pump %.1f ms (expected %s)", shown.c_str(), seen.runMs,
                  seen.longestMs, outcomeName(c.outcome));
            QCOMPARE(seen.starts, 1);
            if (c.outcome == Outcome::Played) {
                QVERIFY2(seen.runMs >= kPlayedAtLeastMs, "passed over instead of played");
            } else if (c.outcome == Outcome::Skipped) {
                QVERIFY2(seen.runMs < kSkippedWithinMs, "not passed over at once");
            }
            QVERIFY(seen.longestMs < kStallLimitMs);
        }
    }
}

// Three slides, the middle one unreadable, on the real one-second timer:
// the show leaves full screen three seconds after it started.
void TstCorpus::realClockShowEndsOnTime() {
    const std::string dir = m_corpus->root() + "/short";
    std::filesystem::create_directories(dir);
    const QByteArray png = corpus::encodePicture("png", 64, 48, corpus::BadCorpus::kPictureColour);
    corpus::writeBytes(dir + "/a.png", png);
    corpus::writeBytes(dir + "/b.jpg", {});
    corpus::writeBytes(dir + "/c.png", png);

    corpus::ShowRig rig(corpus::ShowRig::Clock::Real);
    rig.playAll({dir}, {});
    const double started = corpus::nowMs();
    QVERIFY(rig.showRunning());
    QVERIFY(rig.pumpUntil([&] { return !rig.showRunning(); }, 15000));
    const double took = corpus::nowMs() - started;

    const std::vector<corpus::LogLine> drawn = rig.log().starting("drawRect path:");
    QCOMPARE(drawn.size(), std::size_t(3));
    qInfo("slides at %.0f, %.0f, %.0f ms; full screen left at %.0f ms; longest stall %.1f ms",
          drawn[0].ms - started, drawn[1].ms - started, drawn[2].ms - started, took,
          rig.stalls().longestMs());
    // Three slides of a second each: not before, and no hang after (generous
    // for the sanitizer build on a loaded machine).
    QVERIFY2(took >= 2900 && took < 10000, qPrintable(QString("ended after %1 ms").arg(took)));
    QVERIFY(rig.view().isHidden());
    QVERIFY(rig.stalls().longestMs() < kStallLimitMs);
}

// The picture and music folders go away while the show and the music run:
// the slides left are empty, the show ends on time, the tracks left are
// passed over and the list comes to its end.
void TstCorpus::folderRemovedMidShow() {
    const std::string pictures = m_corpus->root() + "/gone-pictures";
    const std::string music = m_corpus->root() + "/gone-music";
    std::filesystem::create_directories(pictures);
    std::filesystem::create_directories(music);
    const QByteArray png = corpus::encodePicture("png", 64, 48, corpus::BadCorpus::kPictureColour);
    const QByteArray tone = corpus::readBytes(m_corpus->music() + "/01 good.mp3");
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) {
        corpus::writeBytes(pictures + "/" + name, png);
    }
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) {
        corpus::writeBytes(music + "/" + name, tone);
    }

    corpus::ShowRig rig(corpus::ShowRig::Clock::Virtual);
    rig.playAll({pictures}, {music});
    QCOMPARE(corpus::lookOf(rig.shot()), Look::Picture);
    rig.tick();
    QCOMPARE(corpus::lookOf(rig.shot()), Look::Picture);
    std::filesystem::remove_all(pictures);
    std::filesystem::remove_all(music);
    for (int tick = 2; tick < 4; ++tick) {
        QCOMPARE(rig.tick() < kStallLimitMs, true);
        rig.pump();
        QVERIFY(rig.showRunning());
        QCOMPARE(corpus::lookOf(rig.shot()), Look::Black);
    }
    rig.tick();
    QVERIFY(!rig.showRunning());

    QVERIFY(rig.pumpUntil([&] { return rig.musicIndex() >= 3; }, kPlaylistTimeoutMs));
    const std::vector<corpus::LogLine> next = rig.log().starting("stop path=");
    QCOMPARE(next.size(), std::size_t(2));
    // The first track was open before its folder went; the others are gone.
    const std::vector<corpus::LogLine> first = rig.log().starting("set1stMusic path=");
    QCOMPARE(first.size(), std::size_t(1));
    qInfo("first track ran %.0f ms, the two gone ones %.0f ms together", next[0].ms - first[0].ms,
          corpus::nowMs() - next[0].ms);
    QVERIFY(next[0].ms - first[0].ms >= kPlayedAtLeastMs);
    QVERIFY(rig.stalls().longestMs() < kStallLimitMs);
}

void TstCorpus::cleanupTestCase() {
    m_corpus.reset();
}

QTEST_MAIN(TstCorpus)
#include "tst_corpus.moc"
