// How long the main thread goes without answering while Play All walks a big
// tree: the real window, controller and view on the real services, the
// pictures of the walk bench's tree (100,000 entries in 1,000 folders)
// chosen, Play All pressed, and a 5 ms timer on the main thread noting how
// late it comes until the walk is over. Prints the same for a walk inside
// Play All, as it was, for comparison.

#include "app/appdelegate.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/mainwindowassembly.h"
#include "platform/services.h"
#include "slideshow/imagepain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

class NullLog : public platform::LogSink {
public:
    void write(std::string_view) override {}
};

constexpr int kBeatMs = 5;

struct Measure {
    double blockMaxMs = 0;
    double walkMs = 0;
};

// One Play All over the tree; with inPlayAll, the walk runs inside it on the
// main thread.
Measure playAllOnce(const std::string& tree, bool inPlayAll) {
    NullLog log;
    platform::Services services = platform::services();
    services.log = &log;
    if (inPlayAll) {
        services.background = nullptr;
    }
    const platform::Services previous = platform::installServices(services);

    platform::ApplicationParts parts;
    parts.makeView = [](std::string_view, const platform::Rect& frame) {
        return std::unique_ptr<platform::View>(ImagePain::initWithFrame(frame));
    };
    parts.makeDelegate = [] { return std::make_unique<AppDelegate>(); };
    Measure measure;
    {
        platform::qt::MainWindowAssembly assembly(parts);
        auto& app = static_cast<AppDelegate&>(assembly.delegate());
        assembly.launch();
        app.setChosenFolders(AppDelegate::Folders::Pictures, {tree});
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        const auto nowMs = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
        // A gap counts when the walk was under way at both of its beats: the
        // start of the show after the walk is not the walk's.
        double lastBeat = 0;
        bool walkingAtLastBeat = false;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(kBeatMs);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const double now = nowMs();
            const bool walking = app.isLookingForFiles();
            if (walking && walkingAtLastBeat) {
                measure.blockMaxMs = std::max(measure.blockMaxMs, now - lastBeat - kBeatMs);
            }
            lastBeat = now;
            walkingAtLastBeat = walking;
        });
        heartbeat.start();
        double pressedAt = -1;
        // From inside the event loop, as a click would. A walk inside Play
        // All holds the main thread for the whole click.
        QTimer::singleShot(0, [&] {
            pressedAt = nowMs();
            assembly.window().findChild<QPushButton*>(QStringLiteral("btnPlayAll"))->click();
            measure.blockMaxMs = std::max(measure.blockMaxMs, nowMs() - pressedAt);
            walkingAtLastBeat = app.isLookingForFiles();
            lastBeat = nowMs();
        });
        while (clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (pressedAt >= 0 && !app.isLookingForFiles()) {
                break;
            }
        }
        measure.walkMs = nowMs() - pressedAt;
        heartbeat.stop();
        assembly.terminate();
    }
    platform::installServices(previous);
    return measure;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE (the tree that walk_bench makes)\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    if (!std::filesystem::exists(std::filesystem::path(tree) / "d9" / "sub99")) {
        std::fprintf(stderr, "%s is not walk_bench's tree; run walk_bench on it first\n",
                     tree.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    const platform::qt::RealServices real;

    // Warms the cache and the type database, as the walk bench does.
    playAllOnce(tree, false);
    const Measure before = playAllOnce(tree, true);
    std::printf(
        "walk inside Play All, on the main thread: walk %.0f ms, main thread held %.1f ms\n",
        before.walkMs, before.blockMaxMs);
    double worst = 0;
    for (int run = 0; run < 3; ++run) {
        const Measure after = playAllOnce(tree, false);
        std::printf("walk off the main thread: walk %.0f ms, longest main-thread gap %.1f ms\n",
                    after.walkMs, after.blockMaxMs);
        worst = std::max(worst, after.blockMaxMs);
    }
    std::printf("walk_ui_block_max_ms: %.1f\n", worst);
    return 0;
}
