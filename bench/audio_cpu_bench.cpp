// The processor time that ten tracks cost: the application and its sound
// decoder process together, playing them one after another as the player
// does, against a plain playbin in one process playing the same files
// through the same sink.
//
//   audio_cpu_bench MUSIC_FOLDER
//
// Runs inside tests/tools/with-pulse. Prints audio_cpu_ratio_vs_playbin (the
// goal is at most 1.2) and each side's figures.

#include "music/mp3player.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/services.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, from /proc; 0 once it is gone.
double cpuSecondsOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
        if (i == 15) {
            break;
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::vector<std::string> childrenOfSelf() {
    std::vector<std::string> out;
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::string pid;
    while (list >> pid) {
        out.push_back(pid);
    }
    return out;
}

// The confined path: what the application runs.
double confinedSeconds(const std::vector<std::string>& tracks, double& helperSeconds) {
    int argc = 1;
    char name[] = "audio_cpu_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::qt::RealServices real;
    std::map<std::string, double> children; // the last reading of each helper
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const std::string& child : childrenOfSelf()) {
            children[child] = std::max(children[child], cpuSecondsOf(child));
        }
    });
    watch.start(50);
    const double before = selfCpuSeconds();
    mp3Player player;
    bool over = false;
    mp3Player::setTrackObserver([&](const mp3Player::Track& track) {
        if (track.path.empty()) {
            over = true;
            QTimer::singleShot(0, &app, [&app] { app.quit(); });
        }
    });
    player.set1stMusicFromList(tracks);
    QTimer::singleShot(600000, &app, [&app] { app.quit(); });
    app.exec();
    // The last track's last moments are still sounding when it is told.
    QTimer::singleShot(1500, &app, [&app] { app.quit(); });
    app.exec();
    for (const std::string& child : childrenOfSelf()) {
        children[child] = std::max(children[child], cpuSecondsOf(child));
    }
    mp3Player::setTrackObserver({});
    const double self = selfCpuSeconds() - before;
    helperSeconds = 0;
    for (const auto& [pid, seconds] : children) {
        helperSeconds += seconds;
    }
    return over ? self : -1;
}

// A plain playbin, a new one a track, each played to its end.
double playbinSeconds(const std::vector<std::string>& tracks) {
    gst_init(nullptr, nullptr);
    const double before = selfCpuSeconds();
    for (const std::string& track : tracks) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        gchar* uri = gst_filename_to_uri(track.c_str(), nullptr);
        g_object_set(playbin, "uri", uri, nullptr);
        g_free(uri);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(playbin);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message) {
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
    return selfCpuSeconds() - before;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MUSIC_FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> tracks;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const QString& file : folder.entryList({"*.mp3"}, QDir::Files, QDir::Name)) {
        tracks.push_back(QFile::encodeName(folder.filePath(file)).toStdString());
    }
    if (tracks.size() < 2) {
        std::fprintf(stderr, "audio_cpu_bench: no tracks in %s\n", argv[1]);
        return 1;
    }
    double helper = 0;
    const double confined = confinedSeconds(tracks, helper);
    if (confined < 0) {
        std::fprintf(stderr, "audio_cpu_bench: the playlist did not end\n");
        return 1;
    }
    const double plain = playbinSeconds(tracks);
    std::printf("%zu tracks: application %.3f s + sound decoder %.3f s of processor time; a "
                "plain playbin %.3f s\n",
                tracks.size(), confined, helper, plain);
    std::printf("audio_cpu_ratio_vs_playbin: %.2f\n", plain > 0 ? (confined + helper) / plain : 0);
    return 0;
}
