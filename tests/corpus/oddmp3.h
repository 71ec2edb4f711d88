#pragma once

// MP3 files of the odd kinds found in real music folders, made at test time:
// the audio frames come from sox (libsox-fmt-mp3, which encodes with LAME),
// the tags and the damage are written byte by byte around them.

#include <QByteArray>
#include <QString>

#include <vector>

namespace testing_support {

struct OddMp3 {
    const char* name; // what it is, fit for a file name
    QByteArray bytes; // the whole file
    int soundMs;      // the most audio a decoder can get from it
};

// Every odd kind, made with scratch files in workDir; empty when sox failed.
std::vector<OddMp3> makeOddMp3s(const QString& workDir);

} // namespace testing_support
