// The silence between two tracks as it comes out of the sound server: the
// real player plays a folder of short tones, parecord records the null sink's
// monitor meanwhile, and the recording's silent stretches between tones, less
// the silence the files themselves hold, are the gaps.
//
//   track_gap_bench MUSIC_FOLDER WORK_FOLDER [--plain-player] [--suffix=S]
//
// Runs inside tests/tools/with-pulse (NULLSINK_MONITOR names the source to
// record, NULLSINK_LATENCY_MS how long the recorder's blocks are: under
// WITH_PULSE_LATENCY_MS=2000 the sink is a slow one). Prints track_gap_ms,
// the median gap, and track_cut_ms, the largest part of any track's own sound
// that was not heard; each name followed by S (e.g. _high_latency). Each track is also decoded on
// its own, by the player's decoder (and by sox, for comparison), to learn how much silence the
// encoder put at its ends. With --plain-player, a bare QMediaPlayer given each next track at the
// end of the last one plays instead of mp3Player: the gap as it is without any head start on the
// next track.

#include "music/mp3player.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/services.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioOutput>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_origin = Clock::now();
double now() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_origin).count();
}

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
};

// 16-bit PCM WAV. A recorder stopped by a signal may leave the data chunk's
// length unwritten: the data then runs to the end of the file.
std::optional<Wav> readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1]))
                                                            << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    Wav wav;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            if (u16(body) != 1 || u16(body + 14) != 16) {
                std::fprintf(stderr, "%s: not 16-bit PCM\n", path.c_str());
                return std::nullopt;
            }
            wav.channels = int(u16(body + 2));
            wav.rate = int(u32(body + 4));
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            std::size_t end = body + size;
            if (size == 0 || size == 0xffffffffu || end > bytes.size()) {
                end = bytes.size();
            }
            const std::size_t count = (end - body) / 2;
            wav.samples.resize(count);
            std::memcpy(wav.samples.data(), bytes.data() + body, count * 2);
            break;
        }
        at = body + size + (size & 1u);
    }
    if (wav.rate <= 0 || wav.channels <= 0) {
        return std::nullopt;
    }
    return wav;
}

// The file as the player's own decoder (GStreamer, through Qt) gives it: it
// may drop an encoder's padding that a plain decode keeps.
std::optional<Wav> decodeLikeThePlayer(const std::string& path) {
    QAudioDecoder decoder;
    decoder.setSource(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
    Wav wav;
    bool failed = false;
    QEventLoop loop;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, [&] {
        const QAudioBuffer buffer = decoder.read();
        const QAudioFormat format = buffer.format();
        wav.rate = format.sampleRate();
        wav.channels = format.channelCount();
        const qsizetype count = buffer.sampleCount();
        for (qsizetype i = 0; i < count; ++i) {
            float v = 0;
            switch (format.sampleFormat()) {
            case QAudioFormat::Int16:
                v = buffer.constData<std::int16_t>()[i] / 32768.0f;
                break;
            case QAudioFormat::Int32:
                v = float(buffer.constData<std::int32_t>()[i] / 2147483648.0);
                break;
            case QAudioFormat::Float:
                v = buffer.constData<float>()[i];
                break;
            case QAudioFormat::UInt8:
                v = (buffer.constData<std::uint8_t>()[i] - 128) / 128.0f;
                break;
            default:
                failed = true;
                break;
            }
            wav.samples.push_back(std::int16_t(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, &loop, &QEventLoop::quit);
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop, [&] {
        failed = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, [&] {
        failed = true;
        loop.quit();
    });
    decoder.start();
    loop.exec();
    if (failed || wav.rate <= 0 || wav.channels <= 0) {
        return std::nullopt;
    }
    return wav;
}

// Sound is any frame at or above -40 dBFS in some channel; stretches of sound
// closer than kBridgeMs (a sine's own zero crossings) are one.
constexpr int kThreshold = 328;
constexpr double kBridgeMs = 5.0;

struct Span {
    double startMs = 0, endMs = 0;
};

std::vector<Span> soundSpans(const Wav& wav) {
    std::vector<Span> spans;
    const std::size_t frames = wav.frames();
    const double msPerFrame = 1000.0 / wav.rate;
    std::optional<std::size_t> start;
    std::size_t last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        bool loud = false;
        for (int c = 0; c < wav.channels; ++c) {
            loud = loud ||
                   std::abs(int(wav.samples[f * std::size_t(wav.channels) + std::size_t(c)])) >=
                       kThreshold;
        }
        if (!loud) {
            continue;
        }
        if (start && double(f - last) * msPerFrame > kBridgeMs) {
            spans.push_back({double(*start) * msPerFrame, double(last + 1) * msPerFrame});
            start.reset();
        }
        if (!start) {
            start = f;
        }
        last = f;
    }
    if (start) {
        spans.push_back({double(*start) * msPerFrame, double(last + 1) * msPerFrame});
    }
    return spans;
}

std::string name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class CapturingLog : public platform::LogSink {
public:
    void write(std::string_view message) override {
        for (const std::string_view start : {"set1stMusic path=", "stop path="}) {
            if (message.starts_with(start)) {
                trackStarts.push_back(now());
                trackPaths.emplace_back(message.substr(start.size()));
            }
        }
        if (std::getenv("TRACK_GAP_BENCH_LOG")) {
            std::fprintf(stderr, "%9.1f %.*s\n", now(), int(message.size()), message.data());
        }
    }
    std::vector<double> trackStarts;
    std::vector<std::string> trackPaths;
};

int run(QGuiApplication& app, const std::string& folder, const std::string& work, bool plain,
        const std::string& suffix) {
    const char* monitor = std::getenv("NULLSINK_MONITOR");
    if (!monitor) {
        std::fprintf(stderr, "NULLSINK_MONITOR is not set: run inside tests/tools/with-pulse\n");
        return 1;
    }

    // The files' own silence, found the same way as the recording's: as a
    // plain decode (sox) gives it, and as the player's decoder does.
    struct Own {
        double lengthMs = 0, leadMs = 0, trailMs = 0;
    };
    auto ownOf = [](const std::optional<Wav>& wav) -> std::optional<Own> {
        const std::vector<Span> spans = wav ? soundSpans(*wav) : std::vector<Span>{};
        if (spans.empty()) {
            return std::nullopt;
        }
        const double length = double(wav->frames()) * 1000.0 / wav->rate;
        return Own{length, spans.front().startMs, length - spans.back().endMs};
    };
    // Every track of the folder, as the walk orders them.
    std::vector<std::string> files;
    for (const QString& name :
         QDir(QString::fromStdString(folder)).entryList({"*.mp3"}, QDir::Files)) {
        files.push_back(folder + "/" + name.toStdString());
    }
    std::map<std::string, Own> ownByPath, plainByPath;
    for (const std::string& file : files) {
        const std::string wavPath = work + "/plain.wav";
        std::optional<Own> plain;
        if (QProcess::execute(
                "sox", {QString::fromStdString(file), QString::fromStdString(wavPath)}) == 0) {
            plain = ownOf(readWav(wavPath));
        }
        const std::optional<Own> own = ownOf(decodeLikeThePlayer(file));
        if (!plain || !own) {
            std::fprintf(stderr, "could not decode %s (sox: %s, the player's decoder: %s)\n",
                         file.c_str(), plain ? "yes" : "no", own ? "yes" : "no");
            return 1;
        }
        ownByPath[file] = *own;
        plainByPath[file] = *plain;
        std::printf("%s as the player decodes it: %.1f ms long, %.1f ms silent at its start and "
                    "%.1f ms at its end; sox: %.1f ms long, %.1f and %.1f ms silent\n",
                    name(file).c_str(), own->lengthMs, own->leadMs, own->trailMs, plain->lengthMs,
                    plain->leadMs, plain->trailMs);
    }
    if (files.size() < 2) {
        std::fprintf(stderr, "%s holds fewer than two MP3 files\n", folder.c_str());
        return 1;
    }
    const double toneLengthMs = ownByPath.begin()->second.lengthMs;

    const std::string recording = work + "/rec.wav";
    QFile::remove(QString::fromStdString(recording));
    QProcess recorder;
    const int recorderLatencyMs =
        std::getenv("NULLSINK_LATENCY_MS") ? std::atoi(std::getenv("NULLSINK_LATENCY_MS")) : 50;
    recorder.start("parecord", {QStringLiteral("--latency-msec=%1").arg(recorderLatencyMs),
                                QStringLiteral("--device=%1").arg(monitor), "--file-format=wav",
                                QString::fromStdString(recording)});
    if (!recorder.waitForStarted(5000)) {
        std::fprintf(stderr, "parecord did not start\n");
        return 1;
    }

    platform::qt::RealServices real;
    platform::Services services = platform::services();
    CapturingLog log;
    services.log = &log;
    platform::installServices(services);

    mp3Player player;
    // The plain way, for comparison: one player that is given the next track
    // when it reports the end of the current one.
    QMediaPlayer plainPlayer;
    QAudioOutput plainOutput;
    std::size_t plainNext = 0;
    auto plainStart = [&] {
        const std::string& path = files[plainNext++];
        log.write((plainNext == 1 ? "set1stMusic path=" : "stop path=") + path);
        plainPlayer.setSource(
            QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
        plainPlayer.play();
    };
    if (plain) {
        plainPlayer.setAudioOutput(&plainOutput);
        QObject::connect(&plainPlayer, &QMediaPlayer::mediaStatusChanged,
                         [&](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia && plainNext < files.size()) {
                                 plainStart();
                             }
                         });
    }
    auto playing = [&] {
        return plain ? plainPlayer.playbackState() == QMediaPlayer::PlayingState
                     : player.isPlaying();
    };
    std::size_t tracks = 0;
    int status = 0;
    double recordingSeen = 0;
    // Bounded everywhere: the recorder must begin writing within 5 s, and the
    // tracks must be over within their length plus 2 s each.
    QTimer poll;
    poll.setInterval(10);
    QTimer::singleShot(5000, &app, [&] {
        if (recordingSeen == 0) {
            std::fprintf(stderr, "parecord wrote nothing in 5 s\n");
            status = 1;
            app.quit();
        }
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (recordingSeen == 0) {
            // Some silence first, so that the first tone has a start.
            if (QFileInfo(QString::fromStdString(recording)).size() > 44 + 44100 * 4 / 5) {
                recordingSeen = now();
                if (plain) {
                    plainStart();
                } else {
                    player.set1stMusic({folder}, false);
                }
                tracks = files.size();
                QTimer::singleShot(int(tracks) * int(toneLengthMs + 2000) + 2000, &app, [&] {
                    std::fprintf(stderr, "the tracks did not end in time\n");
                    status = 1;
                    app.quit();
                });
            }
            return;
        }
        // Between two tracks the player is briefly not playing too.
        // A track takes a while to start sounding; its length after its
        // start it may still be playing.
        if (!playing() && log.trackStarts.size() >= tracks &&
            now() - log.trackStarts.back() > toneLengthMs + 500) {
            // The last track is over; keep recording a little past it, as
            // the recorder writes what it gets a block late.
            poll.stop();
            QTimer::singleShot(std::max(1000, 2 * recorderLatencyMs + 500), &app,
                               [&] { app.quit(); });
        }
    });
    poll.start();
    app.exec();
    ::kill(pid_t(recorder.processId()), SIGINT);
    if (!recorder.waitForFinished(5000)) {
        recorder.kill();
        recorder.waitForFinished(2000);
    }
    if (status != 0) {
        return status;
    }

    const std::optional<Wav> rec = readWav(recording);
    if (!rec) {
        std::fprintf(stderr, "%s is not a readable recording\n", recording.c_str());
        return 1;
    }
    std::vector<Span> spans = soundSpans(*rec);
    // A tone is a long stretch of sound; anything short is not one of ours.
    std::erase_if(spans, [&](const Span& s) { return s.endMs - s.startMs < toneLengthMs / 3; });
    const std::size_t played = log.trackStarts.size();
    std::printf("recording: %.1f s at %d Hz, %zu tones heard of %zu tracks started\n",
                double(rec->frames()) / rec->rate, rec->rate, spans.size(), played);
    if (spans.size() < 2 || spans.size() != played) {
        for (const Span& span : spans) {
            std::fprintf(stderr, "sound from %.1f to %.1f ms\n", span.startMs, span.endMs);
        }
        std::fprintf(stderr, "heard %zu tones, expected %zu\n", spans.size(), played);
        return 1;
    }
    std::vector<double> gaps;
    double cut = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto own = ownByPath.find(log.trackPaths[i]);
        if (own == ownByPath.end()) {
            std::fprintf(stderr, "the player played a file not in the folder\n");
            return 1;
        }
        const double sound = own->second.lengthMs - own->second.leadMs - own->second.trailMs;
        const double heard = spans[i].endMs - spans[i].startMs;
        cut = std::max(cut, sound - heard);
        std::printf("track %zu: heard %.1f ms of %.1f ms of sound in %s\n", i + 1, heard, sound,
                    name(log.trackPaths[i]).c_str());
    }
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        const double raw = spans[i + 1].startMs - spans[i].endMs;
        const auto ends = ownByPath.find(log.trackPaths[i]);
        const auto starts = ownByPath.find(log.trackPaths[i + 1]);
        if (ends == ownByPath.end() || starts == ownByPath.end()) {
            std::fprintf(stderr, "the player played a file not in the folder\n");
            return 1;
        }
        const double net = raw - ends->second.trailMs - starts->second.leadMs;
        const double between = log.trackStarts[i + 1] - log.trackStarts[i];
        gaps.push_back(net);
        std::printf("gap %zu: %.1f ms silent, %.1f ms beyond the files' own; heard %.1f ms of "
                    "%s (%.1f ms of sound in the file); the next track was started %.1f ms after "
                    "this one\n",
                    i + 1, raw, net, spans[i].endMs - spans[i].startMs,
                    name(log.trackPaths[i]).c_str(),
                    ends->second.lengthMs - ends->second.leadMs - ends->second.trailMs, between);
    }
    std::printf("track_gap_ms%s: %.1f\n", suffix.c_str(), median(gaps));
    std::printf("track_cut_ms%s: %.1f\n", suffix.c_str(), std::max(0.0, cut));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's audio decoder fails on what FFmpeg's MP3 decoders give it, which
    // GStreamer may choose once gstreamer1.0-libav is installed: the files
    // are measured with GStreamer's own MP3 decoder, as they are played.
    if (qEnvironmentVariableIsEmpty("GST_PLUGIN_FEATURE_RANK")) {
        qputenv("GST_PLUGIN_FEATURE_RANK", "avdec_mp3float:NONE,avdec_mp3:NONE");
    }
    bool plain = false;
    std::string suffix;
    bool usage = argc < 3;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain-player") == 0) {
            plain = true;
        } else if (std::strncmp(argv[i], "--suffix=", 9) == 0) {
            suffix = argv[i] + 9;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s MUSIC_FOLDER WORK_FOLDER [--plain-player] [--suffix=S]\n",
                     argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The plain-player baseline goes through Qt Multimedia, whose FFmpeg back
    // end crashes on Qt 6.4 without a sound device.
    if (!std::getenv("QT_MEDIA_BACKEND")) {
        setenv("QT_MEDIA_BACKEND", "gstreamer", 1);
    }
    QGuiApplication app(argc, argv);
    return run(app, argv[1], argv[2], plain, suffix);
}
