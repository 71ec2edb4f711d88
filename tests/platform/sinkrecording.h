#pragma once

// What came out of the null sink that tests/tools/with-pulse starts: the
// monitor recorded while a test plays, and the sounds in it, each with its
// length and pitch, so that a track that fails silently or is cut does not
// pass for one that played.

#include "e2e/soundrecording.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace testing_support {

constexpr int kRecordRate = 44100;
constexpr float kQuietSample = 0.02F;
// Quiet that parts two sounds: longer than a tone's own zero crossings.
constexpr double kSplitSeconds = 0.02;

// Records the null sink's monitor from start() to stop(): what came out.
class SinkRecorder {
public:
    explicit SinkRecorder(QString wav) : m_wav(std::move(wav)) {}
    ~SinkRecorder() {
        if (m_recorder.state() != QProcess::NotRunning) {
            m_recorder.kill();
            m_recorder.waitForFinished(2000);
        }
    }
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Returns once the recorder writes what it hears, so that nothing is
    // missed.
    bool start() {
        if (qEnvironmentVariableIsEmpty("NULLSINK_MONITOR")) {
            return false;
        }
        m_recorder.start("parecord", {"--latency-msec=50",
                                      "--device=" + qEnvironmentVariable("NULLSINK_MONITOR"),
                                      "--format=s16le", "--rate=" + QString::number(kRecordRate),
                                      "--channels=1", "--file-format=wav", m_wav});
        if (!m_recorder.waitForStarted(5000)) {
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (size() < 44 + kRecordRate * 2 / 10) {
            if (waited.elapsed() > 15000) {
                return false;
            }
            QTest::qWait(20);
        }
        return true;
    }

    // Where the recording stands now, in samples.
    std::size_t samplesNow() const {
        const qint64 bytes = size();
        return bytes > 44 ? static_cast<std::size_t>((bytes - 44) / 2) : 0;
    }

    // Records a while more (the recorder writes what it gets a block late),
    // and on until the sink has been quiet for a while, then stops. A track
    // told over a little before its last sound ends in the sink as late as
    // the sink's latency, which a loaded sound server raises: its end is
    // waited for, not guessed, so that a tone is never taken as cut because
    // the recording stopped first.
    std::optional<Recording> stop(double moreSeconds = 0.3) {
        const qint64 wanted = size() + static_cast<qint64>(moreSeconds * kRecordRate * 2);
        QElapsedTimer waited;
        waited.start();
        while ((size() < wanted || !quietAtEnd()) && waited.elapsed() < 10000) {
            QTest::qWait(20);
        }
        m_recorder.terminate();
        if (!m_recorder.waitForFinished(5000)) {
            return std::nullopt;
        }
        return readWav(m_wav);
    }

private:
    qint64 size() const { return QFileInfo(m_wav).size(); }

    // The last 0.3 s written hold no sound.
    bool quietAtEnd() const {
        constexpr qint64 kQuietBytes = kRecordRate * 2 * 3 / 10;
        QFile file(m_wav);
        const qint64 bytes = size();
        if (bytes < 44 + kQuietBytes || !file.open(QIODevice::ReadOnly) ||
            !file.seek(44 + (bytes - 44 - kQuietBytes) / 2 * 2)) {
            return false;
        }
        const QByteArray tail = file.read(kQuietBytes);
        for (qsizetype at = 0; at + 1 < tail.size(); at += 2) {
            const auto sample = static_cast<std::int16_t>(
                static_cast<std::uint8_t>(tail[at]) |
                (static_cast<std::uint16_t>(static_cast<std::uint8_t>(tail[at + 1])) << 8));
            if (std::abs(sample / 32768.0F) >= kQuietSample) {
                return false;
            }
        }
        return true;
    }

    QString m_wav;
    QProcess m_recorder;
};

struct Heard {
    double seconds = 0;
    double hertz = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The sounds in a recording, each with its length and pitch.
inline std::vector<Heard> soundsIn(const Recording& recording) {
    std::vector<Heard> heard;
    for (const auto& stretch : soundStretches(recording, kQuietSample, kSplitSeconds)) {
        heard.push_back({secondsOf(recording, stretch.end - stretch.begin),
                         pitchOf(recording, stretch), stretch.begin, stretch.end});
    }
    return heard;
}

inline QByteArray describe(const std::vector<Heard>& sounds) {
    QByteArray text = QByteArray::number(qulonglong(sounds.size())) + " sounds:";
    for (const Heard& sound : sounds) {
        text += " " + QByteArray::number(sound.seconds, 'f', 3) + " s at " +
                QByteArray::number(sound.hertz, 'f', 0) + " Hz;";
    }
    return text;
}

// Exactly one sound, of the tone at hertz, lasting about seconds: the file
// was decoded and came out of the sink whole, not cut, not silent.
inline bool heardOnce(const std::optional<Recording>& recording, double hertz, double seconds,
                      QByteArray& what) {
    if (!recording) {
        what = "no readable recording";
        return false;
    }
    const std::vector<Heard> sounds = soundsIn(*recording);
    what = describe(sounds);
    // The encoder's edges, the recorder's blocks.
    return sounds.size() == 1 && std::abs(sounds[0].hertz - hertz) < hertz * 0.05 &&
           std::abs(sounds[0].seconds - seconds) < 0.1;
}

// The last sound is the tone at hertz, about seconds long, and any before it
// are short (what a broken file may hold): the good track after them played.
inline bool heardLast(const std::optional<Recording>& recording, double hertz, double seconds,
                      QByteArray& what) {
    if (!recording) {
        what = "no readable recording";
        return false;
    }
    const std::vector<Heard> sounds = soundsIn(*recording);
    what = describe(sounds);
    if (sounds.empty()) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < sounds.size(); ++i) {
        if (sounds[i].seconds > 0.1) {
            return false;
        }
    }
    return std::abs(sounds.back().hertz - hertz) < hertz * 0.05 &&
           std::abs(sounds.back().seconds - seconds) < 0.1;
}

} // namespace testing_support
