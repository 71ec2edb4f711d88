// A show of big photos in the real view on a real X display: how late each
// tick's slide reaches the screen, how long the main thread is ever busy at
// once, and how much memory the process holds at its peak, alone and with
// the picture decoder it starts.
//
//   slide_bench FOLDER [--pause] [--no-prefetch] [--music MUSIC_FOLDER]
//
// Runs under an X server (QT_QPA_PLATFORM=xcb) with the real services. The
// show's own timer is wrapped so that each tick's due time is known exactly:
// the moment the timer was started plus k intervals (the repeating timer does
// not drift). A slide counts as painted when the view's drawRect() that drew
// it (logged its path) has returned and, for a paint inside a tick, when the
// tick (which flushes the repaint to the display) has returned. A paint that
// finds its slide still being decoded draws the background only; the slide
// is painted by the repaint that follows.

#include "media/fileutil.h"
#include "music/mp3player.h"
#include "platform/qt/images/qtimageloader.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/viewwidget.h"
#include "platform/services.h"
#include "slideshow/imagepain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point origin, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

Clock::time_point g_origin = Clock::now();
double now() {
    return msSince(g_origin, Clock::now());
}

// What happened, in milliseconds since the start of the process.
struct Schedule {
    double startedAt = 0;
    double intervalMs = 0;
    int ticks = 0;
};

struct Tick {
    int schedule = 0;
    int number = 0; // 1 for the first tick of its schedule
    double due = 0;
    double begun = 0;
    double ended = 0;
    bool preparedAtStart = false;
    std::optional<double> paintEnded; // the first paint of this tick's slide
    double loadMs = 0, drawMs = 0;    // of that paint
    std::string path;
};

struct Paint {
    double begun = 0, ended = 0, loadMs = 0;
    std::string path;
    bool paused = false;
};

struct Record {
    std::vector<Schedule> schedules;
    std::vector<Tick> ticks;
    std::vector<Paint> paints;
    std::optional<int> inTick; // index into ticks while a tick runs
    double loadMsThisPaint = 0;
    std::string lastDrawn;
    bool drewThisPaint = false;
    bool pausedThisPaint = false;
    long rssPeakKb = 0;
    std::vector<std::string> list; // the show's slides, as the walk gives them
};

Record g_record;
// Without the hints the loader decodes each slide when it is drawn, on the
// main thread: the show as it would be without background preparation.
bool g_noPrefetch = false;
platform::qt::QtImageLoader* g_loader = nullptr;

long statusKb(const char* field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0) {
            return std::atol(line.c_str() + n);
        }
    }
    return 0;
}

// The processes this one started (the picture decoder, when there is one),
// found by parentage alone: whatever the program is called, whether it was
// restarted.
std::vector<std::string> children() {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        std::string pid;
        while (list >> pid) {
            out.push_back(pid);
        }
    }
    return out;
}

class RecordingTimers : public platform::TimerService {
public:
    explicit RecordingTimers(platform::TimerService& real) : m_real(real) {}

    std::shared_ptr<platform::Timer>
    scheduleRepeating(double intervalSeconds,
                      std::function<void(platform::Timer&)> action) override {
        const int schedule = static_cast<int>(g_record.schedules.size());
        auto timer = m_real.scheduleRepeating(
            intervalSeconds, [schedule, action = std::move(action)](platform::Timer& t) {
                Schedule& s = g_record.schedules[static_cast<std::size_t>(schedule)];
                Tick tick;
                tick.schedule = schedule;
                tick.number = ++s.ticks;
                tick.due = s.startedAt + s.intervalMs * tick.number;
                tick.begun = now();
                // Every tick moves the show on by one slide, pauses or not.
                const std::size_t slide = g_record.ticks.size() + 1;
                if (g_loader && slide < g_record.list.size()) {
                    tick.preparedAtStart = g_loader->hasPrepared(g_record.list[slide]);
                }
                g_record.ticks.push_back(tick);
                g_record.inTick = static_cast<int>(g_record.ticks.size()) - 1;
                action(t);
                g_record.ticks.back().ended = now();
                g_record.inTick.reset();
            });
        // The timer counts from its start, which is now.
        g_record.schedules.push_back({now(), intervalSeconds * 1000.0, 0});
        return timer;
    }

private:
    platform::TimerService& m_real;
};

class RecordingImages : public platform::ImageLoader {
public:
    explicit RecordingImages(platform::ImageLoader& real) : m_real(real) {}
    platform::Image load(const std::string& path) override {
        const double start = now();
        platform::Image image = m_real.load(path);
        g_record.loadMsThisPaint += now() - start;
        return image;
    }
    void prefetch(const std::string& path, platform::Size drawSize) override {
        if (!g_noPrefetch) {
            m_real.prefetch(path, drawSize);
        }
    }
    void planAhead(const std::vector<std::string>& coming, platform::Size drawSize,
                   double interval) override {
        if (!g_noPrefetch) {
            m_real.planAhead(coming, drawSize, interval);
        }
    }
    bool prepare(const std::string& path, platform::Size drawSize,
                 std::function<void()> whenReady) override {
        return g_noPrefetch || m_real.prepare(path, drawSize, std::move(whenReady));
    }
    bool awaitReady(const std::string& path, platform::Size drawSize) override {
        return g_noPrefetch || m_real.awaitReady(path, drawSize);
    }

private:
    platform::ImageLoader& m_real;
};

class CapturingLog : public platform::LogSink {
public:
    explicit CapturingLog(platform::LogSink* real) : m_real(real) {}
    void write(std::string_view message) override {
        static constexpr std::string_view drawn = "drawRect path:";
        static constexpr std::string_view paused = "image pause title ";
        if (message.starts_with(drawn)) {
            g_record.lastDrawn = std::string(message.substr(drawn.size()));
            g_record.drewThisPaint = true;
        } else if (message.starts_with(paused)) {
            g_record.pausedThisPaint = true;
        }
        if (m_real && std::getenv("SLIDE_BENCH_LOG")) {
            m_real->write(message);
        }
    }

private:
    platform::LogSink* m_real;
};

// The show's view, noting when each of its paints is over.
class TimedPain : public ImagePain {
public:
    using ImagePain::ImagePain;
    void drawRect(platform::GraphicsContext& context, const platform::Rect& dirtyRect) override {
        Paint paint;
        paint.begun = now();
        g_record.loadMsThisPaint = 0;
        g_record.drewThisPaint = false;
        g_record.pausedThisPaint = false;
        ImagePain::drawRect(context, dirtyRect);
        paint.ended = now();
        paint.loadMs = g_record.loadMsThisPaint;
        if (g_record.drewThisPaint) {
            paint.path = g_record.lastDrawn;
        }
        paint.paused = g_record.pausedThisPaint;
        g_record.paints.push_back(paint);
        g_record.rssPeakKb = std::max(g_record.rssPeakKb, statusKb("VmRSS:"));
        // The latest tick's slide, in the tick or after it.
        if (g_record.drewThisPaint && !g_record.ticks.empty()) {
            Tick& tick = g_record.ticks.back();
            if (!tick.paintEnded) {
                tick.paintEnded = paint.ended;
                tick.loadMs = paint.loadMs;
                tick.drawMs = paint.ended - paint.begun;
                tick.path = paint.path;
            }
        }
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void click(QWidget& widget) {
    const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
    const QPointF global = widget.mapToGlobal(at);
    QCoreApplication::postEvent(&widget,
                                new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&widget,
                                new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [--pause] [--no-prefetch] [--music FOLDER]\n",
                     argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool withPause = false;
    // Music played through the show, as Play All does: its decoder process
    // counts in the total.
    std::string musicFolder;
    for (int i = 2; i < argc; ++i) {
        withPause = withPause || std::strcmp(argv[i], "--pause") == 0;
        g_noPrefetch = g_noPrefetch || std::strcmp(argv[i], "--no-prefetch") == 0;
        if (std::strcmp(argv[i], "--music") == 0 && i + 1 < argc) {
            musicFolder = argv[++i];
        }
    }

    QApplication app(argc, argv);
    platform::qt::RealServices real;
    platform::Services services = platform::services();
    g_loader = dynamic_cast<platform::qt::QtImageLoader*>(services.images);
    CapturingLog log(services.log);
    RecordingTimers timers(*services.timers);
    RecordingImages images(*services.images);
    services.log = &log;
    services.timers = &timers;
    services.images = &images;
    platform::installServices(services);
    FileUtil().GetAllFile({folder}, g_record.list, FileUtil::kImages, false);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("screen %dx%d, %d cores\n", screen.width(), screen.height(),
                QThread::idealThreadCount());

    // A main window with the view in its layout, as the application has it.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    TimedPain pain(platform::Rect{0, 0, 640, 400});
    auto* host = new platform::qt::ViewWidget(pain, &window);
    host->setMinimumSize(640, 400);
    layout->addWidget(host);
    window.resize(800, 600);
    window.show();

    // The main thread's heartbeat: the longest gap between two beats, less
    // the beat's own period, is the longest time the thread was busy.
    double lastBeat = 0, blockMax = 0, blockAt = 0;
    bool showing = false;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double t = now();
        if (showing && t - lastBeat - 1.0 > blockMax) {
            blockMax = t - lastBeat - 1.0;
            blockAt = t;
        }
        lastBeat = t;
    });

    std::unique_ptr<mp3Player> music;
    double walkStart = 0, walkEnd = 0, pauseClickAt = 0;
    int exitCode = 0;
    bool paused = false, resumed = false;

    // Bounded: the show of a folder of 30 slides lasts about 31 seconds.
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "slide_bench: the show did not end in time\n");
        exitCode = 1;
        app.quit();
    });

    QTimer::singleShot(500, &app, [&] {
        heartbeat.start();
        walkStart = now();
        lastBeat = walkStart;
        // From here on, the walk included: it is the start of the show.
        showing = true;
        if (!musicFolder.empty()) {
            music = std::make_unique<mp3Player>();
            music->set1stMusic({musicFolder}, false);
        }
        pain.set1stImage({folder}, false);
        walkEnd = now();
    });

    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!showing) {
            return;
        }
        if (withPause && !paused && g_record.ticks.size() >= 10 && !g_record.inTick) {
            paused = true;
            pauseClickAt = now();
            click(*host);
            QTimer::singleShot(700, &app, [&] {
                resumed = true;
                click(*host);
            });
        }
        if (pain.isHidden() && !pain.isInFullScreenMode()) {
            showing = false;
            app.quit();
        }
    });
    poll.start();

    // Resident memory sampled every 2 ms from another thread, so that the
    // peak can be put in time; VmHWM alone says only how high.
    // With it, the resident memory of the processes this one started, read
    // in the same sample: the application and its decoder together.
    std::atomic<bool> sampling{true};
    std::atomic<long> sampledPeakKb{0};
    std::atomic<double> sampledPeakAt{0};
    std::atomic<long> totalPeakKb{0};
    std::atomic<long> childPeakKb{0};
    std::atomic<int> childrenSeen{0};
    const long before = statusKb("VmRSS:");
    std::vector<std::pair<double, long>> samples; // the sampler's alone until it is joined
    samples.reserve(40000);
    // Where the total's peak lies: each process's share of it, and of what
    // kind (heap and stacks, mapped files, shared memory), as sampled then.
    std::string peakBreakdown;
    double peakTotalAt = 0;
    auto shares = [](const std::string& process) {
        std::string name;
        std::ifstream comm("/proc/" + process + "/comm");
        std::getline(comm, name);
        char line[200];
        std::snprintf(
            line, sizeof line, "%s %.1f MB (anon %.1f, file %.1f, shmem %.1f)", name.c_str(),
            statusKb("VmRSS:", process) / 1024.0, statusKb("RssAnon:", process) / 1024.0,
            statusKb("RssFile:", process) / 1024.0, statusKb("RssShmem:", process) / 1024.0);
        return std::string(line);
    };
    std::thread sampler([&] {
        std::set<std::string> seen;
        while (sampling) {
            const long kb = statusKb("VmRSS:");
            long childKb = 0;
            const std::vector<std::string> running = children();
            for (const std::string& child : running) {
                // 0 for one that has just gone.
                childKb += std::max(0L, statusKb("VmRSS:", child));
                seen.insert(child);
            }
            if (kb + childKb > totalPeakKb) {
                peakTotalAt = now();
                peakBreakdown = shares("self");
                for (const std::string& child : running) {
                    peakBreakdown += "; " + shares(child);
                }
            }
            samples.emplace_back(now(), kb);
            if (kb > sampledPeakKb) {
                sampledPeakKb = kb;
                sampledPeakAt = now();
            }
            totalPeakKb = std::max(totalPeakKb.load(), kb + childKb);
            childPeakKb = std::max(childPeakKb.load(), childKb);
            childrenSeen = int(seen.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    QElapsedTimer wall;
    wall.start();
    app.exec();
    heartbeat.stop();
    poll.stop();
    sampling = false;
    sampler.join();

    if (g_record.schedules.empty() || g_record.paints.empty()) {
        std::fprintf(stderr, "slide_bench: the show never started\n");
        return 1;
    }

    std::vector<double> lateness;
    std::printf("set1stImage: %.1f ms (the walk, full screen); show started at +%.1f ms\n",
                walkEnd - walkStart, g_record.schedules.front().startedAt - walkStart);
    // The window was painted before the show too, with no slide.
    const auto first = std::find_if(g_record.paints.begin(), g_record.paints.end(),
                                    [](const Paint& p) { return !p.path.empty(); });
    if (first != g_record.paints.end()) {
        std::printf("slide 0 (no tick): painted %.1f ms after the timer started (load %.1f ms, "
                    "drawRect %.1f ms)\n",
                    first->ended - g_record.schedules.front().startedAt, first->loadMs,
                    first->ended - first->begun);
    }
    std::printf("%5s %3s %9s %9s %8s %8s %8s %5s %7s  %s\n", "tick", "sch", "begun+", "late",
                "load", "draw", "flush", "ready", "rss_mb", "path");
    for (std::size_t i = 0; i < g_record.ticks.size(); ++i) {
        const Tick& tick = g_record.ticks[i];
        // The most memory held from this tick to the next, while the next
        // slide was being prepared.
        const double until = i + 1 < g_record.ticks.size() ? g_record.ticks[i + 1].begun : 1e300;
        long rssKb = 0;
        for (const auto& [t, kb] : samples) {
            if (t >= tick.begun && t < until) {
                rssKb = std::max(rssKb, kb);
            }
        }
        if (!tick.paintEnded) {
            std::printf("%5d %3d %9.1f %9s (no slide: the show ended)\n", tick.number,
                        tick.schedule, tick.begun - tick.due, "-");
            continue;
        }
        const double painted = std::max(*tick.paintEnded, tick.ended);
        const double late = painted - tick.due;
        lateness.push_back(late);
        const std::size_t slash = tick.path.rfind('/');
        std::printf("%5d %3d %9.1f %9.1f %8.1f %8.1f %8.1f %5s %7.1f  %s\n", tick.number,
                    tick.schedule, tick.begun - tick.due, late, tick.loadMs, tick.drawMs,
                    tick.ended - *tick.paintEnded, tick.preparedAtStart ? "yes" : "no",
                    rssKb / 1024.0,
                    slash == std::string::npos ? tick.path.c_str() : tick.path.c_str() + slash + 1);
    }
    if (withPause) {
        for (const Paint& p : g_record.paints) {
            if (p.paused && p.begun >= pauseClickAt) {
                std::printf("pause click: path drawn over the slide %.1f ms after the click\n",
                            p.ended - pauseClickAt);
                break;
            }
        }
        if (!resumed) {
            std::printf("pause click: the show ended before the resume\n");
        }
    }
    std::printf("main thread: longest busy stretch %.1f ms, at +%.1f ms into the show\n", blockMax,
                blockAt - g_record.schedules.front().startedAt);
    std::printf("rss: %.1f MB before the show; at paints at most %.1f MB; sampled peak %.1f MB "
                "at +%.1f ms into the show; VmHWM %.1f MB; the show took %.1f s\n",
                before / 1024.0, g_record.rssPeakKb / 1024.0, sampledPeakKb / 1024.0,
                sampledPeakAt - g_record.schedules.front().startedAt, statusKb("VmHWM:") / 1024.0,
                wall.elapsed() / 1e3);
    if (exitCode != 0 || lateness.empty()) {
        return 1;
    }
    std::printf("slide_late_p99_ms: %.1f\n", percentile(lateness, 99));
    std::printf("slide_late_max_ms: %.1f\n", percentile(lateness, 100));
    std::printf("main_thread_block_max_ms: %.1f\n", blockMax);
    std::printf("rss: the processes started by this one (%d seen): at most %.1f MB together; "
                "with this one at most %.1f MB, sampled together every 2 ms\n",
                childrenSeen.load(), childPeakKb / 1024.0, totalPeakKb / 1024.0);
    if (!g_record.schedules.empty()) {
        std::printf("rss: at the total's peak, +%.1f ms into the show: %s\n",
                    peakTotalAt - g_record.schedules.front().startedAt, peakBreakdown.c_str());
    }
    std::printf("rss_peak_mb: %.1f\n", statusKb("VmHWM:") / 1024.0);
    // This process alone is the application; its decoders are apart.
    std::printf("rss_peak_app_mb: %.1f\n", statusKb("VmHWM:") / 1024.0);
    std::printf("rss_peak_total_mb: %.1f\n", totalPeakKb / 1024.0);
    return 0;
}
