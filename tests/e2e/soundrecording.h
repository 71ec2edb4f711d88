#pragma once

// Reading back what a recorder took from the null sink's monitor: a 16-bit PCM
// WAV file, cut into short windows that are told apart by loudness and pitch.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

struct Recording {
    int rate = 0;
    std::vector<float> samples; // the first channel, full scale at +-1
};

// Takes the data chunk to the end of the file rather than trusting its size
// field, which a recorder that was stopped may not have written.
inline std::optional<Recording> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    auto u16 = [&](qsizetype at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    auto u32 = [&](qsizetype at) {
        return static_cast<std::uint32_t>(u16(at)) |
               (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    Recording out;
    int channels = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const std::uint32_t size = u32(at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            const std::uint16_t format = u16(body);
            channels = u16(body + 2);
            out.rate = static_cast<int>(u32(body + 4));
            const std::uint16_t bits = u16(body + 14);
            if ((format != 1 && format != 0xFFFE) || bits != 16 || channels < 1) {
                return std::nullopt;
            }
        } else if (id == "data") {
            if (channels < 1) {
                return std::nullopt;
            }
            const qsizetype frameBytes = 2 * static_cast<qsizetype>(channels);
            for (qsizetype frame = body; frame + frameBytes <= bytes.size(); frame += frameBytes) {
                const auto value = static_cast<std::int16_t>(u16(frame));
                out.samples.push_back(static_cast<float>(value) / 32768.0F);
            }
            return out;
        }
        at = body + static_cast<qsizetype>(size) + (size & 1U);
    }
    return std::nullopt;
}

struct Window {
    double rms = 0;
    // From the zero crossings, over the stretch between the first and the
    // last of them: a pure tone's pitch, also in a window that it fills only
    // in part.
    double hertz = 0;
};

inline std::vector<Window> windowsOf(const Recording& recording, double seconds) {
    std::vector<Window> windows;
    const auto length = static_cast<std::size_t>(seconds * recording.rate);
    if (length == 0) {
        return windows;
    }
    for (std::size_t start = 0; start + length <= recording.samples.size(); start += length) {
        double energy = 0;
        int crossings = 0;
        std::size_t first = 0;
        std::size_t last = 0;
        for (std::size_t i = start; i < start + length; ++i) {
            const float s = recording.samples[i];
            energy += static_cast<double>(s) * s;
            if (i > start && (recording.samples[i - 1] < 0) != (s < 0)) {
                if (crossings == 0) {
                    first = i;
                }
                last = i;
                ++crossings;
            }
        }
        Window window;
        window.rms = std::sqrt(energy / static_cast<double>(length));
        if (crossings > 1 && last > first) {
            window.hertz =
                (crossings - 1) * recording.rate / (2.0 * static_cast<double>(last - first));
        }
        windows.push_back(window);
    }
    return windows;
}

// A stretch of sound, in samples: [begin, end).
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The stretches of sound, split wherever at least minQuiet seconds of samples
// stay quieter than threshold.
inline std::vector<Stretch> soundStretches(const Recording& recording, float threshold,
                                           double minQuiet) {
    std::vector<Stretch> stretches;
    const auto gap = static_cast<std::size_t>(minQuiet * recording.rate);
    std::size_t lastLoud = 0;
    bool inSound = false;
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        if (std::fabs(recording.samples[i]) < threshold) {
            continue;
        }
        if (inSound && i - lastLoud > gap) {
            stretches.back().end = lastLoud + 1;
            inSound = false;
        }
        if (!inSound) {
            stretches.push_back({i, i + 1});
            inSound = true;
        }
        lastLoud = i;
    }
    if (inSound) {
        stretches.back().end = lastLoud + 1;
    }
    return stretches;
}

// The pitch of a pure tone over [begin, end), from its zero crossings.
inline double pitchOf(const Recording& recording, const Stretch& stretch) {
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = stretch.begin + 1; i < stretch.end && i < recording.samples.size(); ++i) {
        if ((recording.samples[i - 1] < 0) != (recording.samples[i] < 0)) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first) {
        return 0;
    }
    return (crossings - 1) * recording.rate / (2.0 * static_cast<double>(last - first));
}

inline double secondsOf(const Recording& recording, std::size_t samples) {
    return recording.rate > 0 ? static_cast<double>(samples) / recording.rate : 0;
}

// Quiet samples at the start and at the end, in seconds: the silence a file
// holds of its own (an MP3 encoder's delay and padding).
inline double leadingQuiet(const Recording& recording, float threshold) {
    std::size_t i = 0;
    while (i < recording.samples.size() && std::fabs(recording.samples[i]) < threshold) {
        ++i;
    }
    return recording.rate > 0 ? static_cast<double>(i) / recording.rate : 0;
}

inline double trailingQuiet(const Recording& recording, float threshold) {
    std::size_t i = recording.samples.size();
    while (i > 0 && std::fabs(recording.samples[i - 1]) < threshold) {
        --i;
    }
    return recording.rate > 0 ? static_cast<double>(recording.samples.size() - i) / recording.rate
                              : 0;
}

} // namespace testing_support
