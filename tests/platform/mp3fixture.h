#pragma once

// Short MP3 files made at test time with sox (libsox-fmt-mp3): a sine tone of
// a given pitch (or a sweep between two) and length; by default mono,
// 22.05 kHz, 32 kbit/s.

#include <QProcess>
#include <QStringList>

#include <string>

namespace testing_support {

struct Mp3Format {
    int rate = 22050;
    int channels = 1;
    // sox's -C for MP3: the bit rate in kbit/s, or a negative value for a
    // variable bit rate of that quality.
    QString compression = "32";
};

// Writes the tone to path; true when sox made it. sox takes file names as
// text, so a name that is not valid UTF-8 is made under a plain name by the
// caller and renamed or linked.
inline bool makeSineMp3(const std::string& path, const QString& hertz, double seconds,
                        const Mp3Format& format, double silenceAfter = 0) {
    QStringList arguments{"-q",
                          "-n",
                          "-r",
                          QString::number(format.rate),
                          "-c",
                          QString::number(format.channels),
                          "-C",
                          format.compression,
                          QString::fromLocal8Bit(path.c_str()),
                          "synth",
                          QString::number(seconds),
                          "sine",
                          hertz};
    if (silenceAfter > 0) {
        arguments << "pad"
                  << "0" << QString::number(silenceAfter);
    }
    QProcess sox;
    sox.start("sox", arguments);
    if (!sox.waitForFinished(30000)) {
        sox.kill();
        sox.waitForFinished(1000);
        return false;
    }
    return sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

inline bool makeToneMp3(const std::string& path, int hertz, double seconds,
                        const Mp3Format& format = {}) {
    return makeSineMp3(path, QString::number(hertz), seconds, format);
}

// A sine whose pitch rises from fromHz to toHz over its length, then
// silenceAfter seconds of silence.
inline bool makeSweepMp3(const std::string& path, int fromHz, int toHz, double seconds,
                         double silenceAfter = 0, const Mp3Format& format = {}) {
    return makeSineMp3(path, QString("%1-%2").arg(fromHz).arg(toHz), seconds, format, silenceAfter);
}

} // namespace testing_support
