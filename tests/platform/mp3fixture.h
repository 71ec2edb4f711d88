#pragma once

// Short MP3 files made at test time with sox (libsox-fmt-mp3): a sine tone of
// a given pitch and length; by default mono, 22.05 kHz, 32 kbit/s.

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
inline bool makeToneMp3(const std::string& path, int hertz, double seconds,
                        const Mp3Format& format = {}) {
    QProcess sox;
    sox.start("sox", {"-q", "-n", "-r", QString::number(format.rate), "-c",
                      QString::number(format.channels), "-C", format.compression,
                      QString::fromLocal8Bit(path.c_str()), "synth", QString::number(seconds),
                      "sine", QString::number(hertz)});
    if (!sox.waitForFinished(30000)) {
        sox.kill();
        sox.waitForFinished(1000);
        return false;
    }
    return sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

} // namespace testing_support
