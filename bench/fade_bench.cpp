// Fades of a show of photos in the real view on a real X display: how late
// each frame of each fade reaches the screen against the refresh it was due
// at, and how many refreshes of a fade went by with no frame of their own.
//
//   fade_bench FOLDER [--fade SECONDS] [--interval SECONDS] [--suffix NAME]
//              [--scale-every-frame]
//
// Runs under an X server (QT_QPA_PLATFORM=xcb) with the real services, the
// view full screen on the X server's screen, whatever its size. A fade's
// refreshes are on a grid from the moment its first paint (the tick's, which
// shows the old picture) asked for the first frame: refresh k is due k
// periods later. A frame counts as shown when the view's repaint of it, the
// flush to the X server included, has returned, and as due at the latest
// refresh of the grid at or before its paint began; a refresh with no frame
// begun in its period is a dropped one. --scale-every-frame draws the fade
// from the decoded pixels, scaled at every frame, instead of from copies
// scaled once beforehand: the candidate the view does not take.

#include "platform/qt/images/qtimagedata.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/viewwidget.h"
#include "platform/services.h"
#include "slideshow/imagepain.h"

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_origin = Clock::now();
double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_origin).count();
}

struct Frame {
    double begun = 0;
    double shown = 0;
};

struct FadeRecord {
    double start = 0;      // the first frame asked for
    double slidePaint = 0; // the slide's paint began: its line was written
    std::vector<Frame> frames;
};

// When the latest "drawRect path:" line was written: the paint that starts a
// fade scales both pictures before its clock starts.
double g_lastSlideLine = 0;

class SlideLines : public platform::LogSink {
public:
    explicit SlideLines(platform::LogSink* real) : m_real(real) {}
    void write(std::string_view message) override {
        if (message.starts_with("drawRect path:")) {
            g_lastSlideLine = nowMs();
        }
        if (m_real && std::getenv("FADE_BENCH_LOG")) {
            m_real->write(message);
        }
    }

private:
    platform::LogSink* m_real;
};

// The view's widget, noting when each fade asks for its first frame and when
// each frame is on its way to the screen.
class TimedWidget : public platform::qt::ViewWidget {
public:
    using ViewWidget::ViewWidget;

    void requestFrame() override {
        if (!m_inFrame) {
            fades.push_back({nowMs(), g_lastSlideLine, {}});
        }
        ViewWidget::requestFrame();
    }

    std::vector<FadeRecord> fades;

protected:
    void showFrame() override {
        Frame frame;
        frame.begun = nowMs();
        m_inFrame = true;
        ViewWidget::showFrame();
        m_inFrame = false;
        frame.shown = nowMs();
        if (!fades.empty()) {
            fades.back().frames.push_back(frame);
        }
    }

private:
    bool m_inFrame = false;
};

// The decoded pixels as the loader gives them, never scaled beforehand.
class Unprepared : public platform::qt::QtImageData {
public:
    explicit Unprepared(std::shared_ptr<const platform::ImageData> real)
        : m_real(std::move(real)),
          m_pixels(dynamic_cast<const platform::qt::QtImageData*>(m_real.get())) {}
    int pixelsWide() const override { return m_real->pixelsWide(); }
    int pixelsHigh() const override { return m_real->pixelsHigh(); }
    platform::Size size() const override { return m_real->size(); }
    QImage pixelsFor(QSize drawSize) const override {
        return m_pixels ? m_pixels->pixelsFor(drawSize) : QImage();
    }
    void prepareToDraw(platform::Size /*drawSize*/) const override {}

private:
    std::shared_ptr<const platform::ImageData> m_real;
    const platform::qt::QtImageData* m_pixels;
};

class UnpreparedImages : public platform::ImageLoader {
public:
    explicit UnpreparedImages(platform::ImageLoader& real) : m_real(real) {}
    platform::Image load(const std::string& path) override {
        platform::Image image = m_real.load(path);
        if (image.isNull()) {
            return image;
        }
        // Kept alive by the wrapper: the loader's copy may be let go.
        auto held = std::make_shared<platform::Image>(image);
        std::shared_ptr<const platform::ImageData> data(held, held->data());
        return platform::Image(std::make_shared<Unprepared>(std::move(data)));
    }
    void prefetch(const std::string& path, platform::Size drawSize) override {
        m_real.prefetch(path, drawSize);
    }
    bool prepare(const std::string& path, platform::Size drawSize,
                 std::function<void()> whenReady) override {
        return m_real.prepare(path, drawSize, std::move(whenReady));
    }
    bool awaitReady(const std::string& path, platform::Size drawSize) override {
        return m_real.awaitReady(path, drawSize);
    }

private:
    platform::ImageLoader& m_real;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FOLDER [--fade SECONDS] [--interval SECONDS] [--suffix NAME] "
                     "[--scale-every-frame]\n",
                     argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    double fadeSeconds = 0.6;
    double interval = 1.5;
    std::string suffix;
    bool scaleEveryFrame = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fade") == 0 && i + 1 < argc) {
            fadeSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc) {
            interval = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--suffix") == 0 && i + 1 < argc) {
            suffix = argv[++i];
        } else if (std::strcmp(argv[i], "--scale-every-frame") == 0) {
            scaleEveryFrame = true;
        }
    }

    QApplication app(argc, argv);
    platform::qt::RealServices real;
    platform::Services services = platform::services();
    UnpreparedImages unprepared(*services.images);
    if (scaleEveryFrame) {
        services.images = &unprepared;
    }
    SlideLines lines(services.log);
    services.log = &lines;
    platform::installServices(services);
    platform::ShowOptions options;
    options.interval = interval;
    options.transition = platform::Transition::Fade;
    options.fade = fadeSeconds;
    ImagePain::setShowOptions(options);
    fadeSeconds = options.fadeSeconds();

    ImagePain pain(platform::Rect{0, 0, 640, 400});
    TimedWidget widget(pain);
    widget.resize(640, 400);
    widget.show();

    int exitCode = 0;
    bool showing = false;
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "fade_bench: the show did not end in time\n");
        exitCode = 1;
        app.quit();
    });
    QTimer::singleShot(500, &app, [&] {
        showing = true;
        pain.set1stImage({folder}, false);
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (showing && pain.isHidden() && !pain.isInFullScreenMode()) {
            app.quit();
        }
    });
    poll.start();
    app.exec();

    const QSize screen = QGuiApplication::primaryScreen()->size();
    const double period = double(widget.framePeriod().count()) / 1e6;
    std::printf("screen %dx%d at %.2f Hz (a frame every %.2f ms), %d cores; fade %.2f s of "
                "%.2f s, %s\n",
                screen.width(), screen.height(), 1000.0 / period, period,
                QThread::idealThreadCount(), fadeSeconds, interval,
                scaleEveryFrame ? "scaled at every frame" : "from copies scaled beforehand");

    std::vector<double> lateness;
    std::vector<double> startDelays;
    int dropped = 0;
    std::printf("%4s %7s %7s %8s %8s %8s\n", "fade", "frames", "due", "dropped", "late_p50",
                "late_max");
    for (std::size_t f = 0; f < widget.fades.size(); ++f) {
        const FadeRecord& fade = widget.fades[f];
        // Refreshes up to the fade's end: the last frame shows the new
        // picture whole.
        const long refreshes = std::lround(std::ceil(fadeSeconds * 1000.0 / period - 1e-6));
        long previous = 0;
        int fadeDropped = 0;
        std::vector<double> late;
        for (const Frame& frame : fade.frames) {
            const long slot =
                std::max(previous + 1, long(std::floor((frame.begun - fade.start) / period)));
            fadeDropped += int(std::min(slot, refreshes + 1) - previous - 1);
            late.push_back(frame.shown - (fade.start + double(slot) * period));
            previous = slot;
        }
        if (previous < refreshes) {
            fadeDropped += int(refreshes - previous); // the fade's end came without them
        }
        dropped += fadeDropped;
        startDelays.push_back(fade.start - fade.slidePaint);
        lateness.insert(lateness.end(), late.begin(), late.end());
        std::printf("%4zu %7zu %7ld %8d %8.1f %8.1f\n", f + 1, fade.frames.size(), refreshes,
                    fadeDropped, percentile(late, 50), percentile(late, 100));
    }
    if (exitCode != 0 || lateness.empty()) {
        std::fprintf(stderr, "fade_bench: no fade was seen\n");
        return 1;
    }
    std::printf("fade frames: %zu; late p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", lateness.size(),
                percentile(lateness, 50), percentile(lateness, 99), percentile(lateness, 100));
    // Not a frame's lateness: the slide's own tick comes this much later.
    std::printf("fade start after the slide's line (its pictures scaled): p50 %.1f ms, max "
                "%.1f ms\n",
                percentile(startDelays, 50), percentile(startDelays, 100));
    std::printf("fade_frame_late_p99_ms%s: %.1f\n", suffix.c_str(), percentile(lateness, 99));
    std::printf("fade_dropped_frames%s: %d\n", suffix.c_str(), dropped);
    return 0;
}
