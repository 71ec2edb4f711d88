#include "corpus/oddmp3.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace testing_support {

namespace {

std::optional<QByteArray> sox(const QString& workDir, const QString& name,
                              const QStringList& format, double seconds) {
    const QString path = workDir + "/" + name;
    QProcess process;
    process.start("sox", QStringList{"-q", "-n"} + format +
                             QStringList{path, "synth", QString::number(seconds), "sine", "440"});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

struct Frames {
    std::vector<QByteArray> frames;
    int samples = 0; // per frame
    int rate = 0;
    int ms(std::size_t count) const {
        return rate ? static_cast<int>(static_cast<long long>(count) * samples * 1000 / rate) : 0;
    }
};

// The layer III frames of an encoder's output, cut apart by their headers.
Frames framesOf(const QByteArray& mp3) {
    static constexpr std::array<int, 15> kMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                   112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<int, 15> kMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> kRates = {44100, 48000, 32000};
    Frames out;
    qsizetype at = 0;
    while (at + 4 <= mp3.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(mp3.constData() + at);
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || (h[2] >> 4) == 0 || (h[2] >> 4) == 15) {
            break;
        }
        const int version = (h[1] >> 3) & 3;
        const bool mpeg1 = version == 3;
        const int rate = kRates[static_cast<std::size_t>((h[2] >> 2) & 3)] / (mpeg1          ? 1
                                                                              : version == 2 ? 2
                                                                                             : 4);
        const int kbps = (mpeg1 ? kMpeg1 : kMpeg2)[static_cast<std::size_t>(h[2] >> 4)];
        const qsizetype length = (mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((h[2] >> 1) & 1);
        out.frames.push_back(mp3.mid(at, length));
        out.samples = mpeg1 ? 1152 : 576;
        out.rate = rate;
        at += length;
    }
    return out;
}

QByteArray join(const std::vector<QByteArray>& frames, std::size_t from, std::size_t count) {
    QByteArray out;
    for (std::size_t i = from; i < from + count && i < frames.size(); ++i) {
        out += frames[i];
    }
    return out;
}

QByteArray syncsafe(std::uint32_t n) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((n >> (7 * (3 - i))) & 0x7F);
    }
    return out;
}

QByteArray bigEndian(std::uint32_t n) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
    }
    return out;
}

QByteArray littleEndian(std::uint32_t n) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    return out;
}

// An ID3v2 tag of the given version around frames, padded to size bytes in
// all when size is larger.
QByteArray id3v2(int version, const QByteArray& frames, int size = 0, char flags = 0) {
    QByteArray body = frames;
    if (size > body.size() + 10) {
        body += QByteArray(size - 10 - body.size(), '\0');
    }
    return QByteArray("ID3") + char(version) + '\0' + flags +
           syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// A text frame of ID3v2.3 or 2.4 (ten-byte header); sizeField overrides the
// size written in its header.
QByteArray textFrame(int version, const char* id, const QByteArray& text,
                     std::optional<QByteArray> sizeField = std::nullopt) {
    const QByteArray body = '\x03' + text; // UTF-8
    const auto size = static_cast<std::uint32_t>(body.size());
    return QByteArray(id, 4) + sizeField.value_or(version == 4 ? syncsafe(size) : bigEndian(size)) +
           QByteArray(2, 0) + body;
}

// ID3v2.3's unsynchronisation: a zero byte after every 0xFF that is followed
// by a byte with its top three bits set, or by a zero.
QByteArray unsynchronised(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        out += in[i];
        if (static_cast<unsigned char>(in[i]) == 0xFF &&
            (i + 1 == in.size() || (static_cast<unsigned char>(in[i + 1]) & 0xE0) == 0xE0 ||
             in[i + 1] == 0)) {
            out += '\0';
        }
    }
    return out;
}

QByteArray id3v1() {
    QByteArray tag = "TAG";
    tag += QByteArray("Odd title").leftJustified(30, '\0');
    tag += QByteArray("Odd artist").leftJustified(30, '\0');
    tag += QByteArray("Odd album").leftJustified(30, '\0');
    tag += "2024";
    tag += QByteArray(30, '\0');
    tag += char(12);
    return tag;
}

QByteArray apev2() {
    auto item = [](const QByteArray& key, const QByteArray& value) {
        return littleEndian(static_cast<std::uint32_t>(value.size())) + littleEndian(0) + key +
               '\0' + value;
    };
    const QByteArray items = item("Title", "Odd title") + item("Artist", "Odd artist");
    auto block = [&](bool header) {
        return QByteArray("APETAGEX") + littleEndian(2000) +
               littleEndian(static_cast<std::uint32_t>(items.size() + 32)) + littleEndian(2) +
               littleEndian(0x80000000U | (header ? 0x20000000U : 0)) + QByteArray(8, '\0');
    };
    return block(true) + items + block(false);
}

QByteArray lyrics3v2() {
    const QByteArray fields = "IND00002"
                              "10"
                              "LYR00011"
                              "odd lyrics!";
    const QByteArray body = "LYRICSBEGIN" + fields;
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

// The first frame of an encoder's VBR output with a Xing header, its frame
// count set to frames.
QByteArray withXingCount(QByteArray xingFrame, std::uint32_t frames) {
    const qsizetype at = xingFrame.indexOf("Xing");
    if (at >= 0 && at + 12 <= xingFrame.size()) {
        xingFrame.replace(at + 8, 4, bigEndian(frames));
    }
    return xingFrame;
}

// A silent MPEG-1 frame like the first of CBR frames, carrying a VBRI header
// (as Fraunhofer's encoder writes it) 32 bytes after its header.
QByteArray vbriFrame(const QByteArray& like, std::uint32_t frames, std::uint32_t bytes) {
    QByteArray frame = like.left(4) + QByteArray(like.size() - 4, '\0');
    const QByteArray vbri = QByteArray("VBRI") + char(0) + char(1) + char(0) + char(0) + char(0) +
                            char(50) + bigEndian(bytes) + bigEndian(frames) + QByteArray(8, '\0');
    frame.replace(36, vbri.size(), vbri);
    return frame;
}

// Every frame header rewritten to bit rate index 0: free format, whose frame
// length a decoder learns from the distance between headers.
QByteArray freeFormat(const std::vector<QByteArray>& frames, std::size_t count) {
    QByteArray out;
    for (std::size_t i = 0; i < count && i < frames.size(); ++i) {
        QByteArray frame = frames[i];
        frame[2] = static_cast<char>(frame[2] & 0x0F);
        out += frame;
    }
    return out;
}

} // namespace

std::vector<OddMp3> makeOddMp3s(const QString& workDir) {
    // One second of 440 Hz in three encodings.
    const auto cbr = sox(workDir, "cbr.mp3", {"-r", "44100", "-c", "1", "-C", "128"}, 1.0);
    const auto vbr = sox(workDir, "vbr.mp3", {"-r", "44100", "-c", "1", "-C", "-4.2"}, 1.0);
    const auto m25 = sox(workDir, "m25.mp3", {"-r", "8000", "-c", "1", "-C", "16"}, 1.0);
    if (!cbr || !vbr || !m25) {
        return {};
    }
    const Frames c = framesOf(*cbr);
    const Frames v = framesOf(*vbr);
    const Frames m = framesOf(*m25);
    if (c.frames.size() < 30 || v.frames.size() < 30 || m.frames.size() < 10 ||
        v.frames[0].indexOf("Xing") < 0) {
        return {};
    }
    const std::size_t n = c.frames.size();
    const QByteArray audio = join(c.frames, 0, n);
    const int audioMs = c.ms(n);
    const QByteArray title = textFrame(4, "TIT2", "Odd title");

    std::vector<OddMp3> odd;
    // Tags of each version in front of good audio.
    odd.push_back(
        {"id3v2.2 tag", id3v2(2, QByteArray("TT2\0\0\x0a\0Odd title", 16), 200) + audio, audioMs});
    odd.push_back(
        {"id3v2.3 tag", id3v2(3, textFrame(3, "TIT2", "Odd title"), 300) + audio, audioMs});
    odd.push_back({"id3v2.4 tag", id3v2(4, title, 300) + audio, audioMs});
    // Malformed frames inside a tag whose own size is right.
    odd.push_back(
        {"frame size not syncsafe",
         id3v2(4, textFrame(4, "TIT2", QByteArray(200, 'a'), bigEndian(201)), 400) + audio,
         audioMs});
    odd.push_back({"frame of size zero",
                   id3v2(4, textFrame(4, "TIT2", "x", syncsafe(0)) + title, 300) + audio, audioMs});
    odd.push_back({"frame longer than the tag",
                   id3v2(4, textFrame(4, "TIT2", "Odd", syncsafe(5000)), 300) + audio, audioMs});
    odd.push_back(
        {"unsynchronised tag",
         id3v2(3, unsynchronised(textFrame(3, "TIT2", "\xff\xfb\xff\x00\xff\xe0")), 0, '\x80') +
             audio,
         audioMs});
    // The file of a music folder that once held the list: 2,000 bytes, an
    // ID3v2.4 tag whose POPM frame claims more than the tag holds, an
    // encoder's Xing header still counting the four minutes of the file it
    // was cut from, and one frame of audio that decodes to nothing on its
    // own.
    {
        const QByteArray popm = QByteArray("POPM") + syncsafe(4000) + QByteArray(2, 0) +
                                QByteArray("no-one@example.org\0\xff\0\0\0\x07", 24);
        const QByteArray tail = withXingCount(v.frames[0], 4 * 60 * 44100 / 1152) + v.frames[1];
        odd.push_back({"malformed POPM frame and a stale Xing count",
                       id3v2(4, popm, static_cast<int>(2000 - tail.size())) + tail, v.ms(1)});
    }
    odd.push_back({"tags only", id3v2(4, title, 2000) + id3v1(), 0});
    // Headers that claim more, or less, than the file holds.
    odd.push_back({"Xing header claiming 20 minutes over 1 s",
                   withXingCount(v.frames[0], 20 * 60 * 44100 / 1152) +
                       join(v.frames, 1, v.frames.size() - 1),
                   v.ms(v.frames.size() - 1)});
    odd.push_back({"VBRI header",
                   vbriFrame(c.frames[0], static_cast<std::uint32_t>(n),
                             static_cast<std::uint32_t>(audio.size())) +
                       audio,
                   audioMs});
    // Other ways of writing the audio.
    odd.push_back({"MPEG-2.5 at 8 kHz", join(m.frames, 0, m.frames.size()), m.ms(m.frames.size())});
    odd.push_back({"free format", freeFormat(c.frames, n), audioMs});
    odd.push_back({"cut in a frame", audio.left(audio.size() / 2 + 100), c.ms(n / 2 + 1)});
    odd.push_back({"one frame", c.frames[0], c.ms(1)});
    // Tags at the end.
    odd.push_back({"APEv2 tag", audio + apev2(), audioMs});
    odd.push_back({"Lyrics3 and ID3v1 tags", audio + lyrics3v2() + id3v1(), audioMs});
    odd.push_back({"ID3v1 tag", audio + id3v1(), audioMs});
    return odd;
}

} // namespace testing_support
