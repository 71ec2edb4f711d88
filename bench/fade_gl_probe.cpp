// The other way a fade could be drawn, measured side by side with the view's:
// a full-screen QOpenGLWidget that blends two textures of the screen's size,
// on whatever OpenGL the display gives (Mesa's software rasteriser here, with
// no GPU). The same refresh grid and the same figures as fade_bench, from
// frames timed when their swap is over.
//
//   fade_gl_probe PICTURE1 PICTURE2 [--fades N] [--fade SECONDS] [--suffix NAME]
//
// The pictures are this benchmark's own fixtures, read in this process.

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLTexture>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Set before main runs, so every later nowMs() is above zero; main relies on that when it uses a
// start of 0 to mean that no fade is running.
const Clock::time_point g_origin = Clock::now();
double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_origin).count();
}

// Nearest rank on a sorted copy, so the caller's order stays. The 50th of 5 values has rank
// ceil(2.5) = 3, index 2; the clamp keeps p = 0 from reaching index -1.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

class FadeGl : public QOpenGLWidget {
public:
    FadeGl(QImage from, QImage to) : m_from(std::move(from)), m_to(std::move(to)) {}

    // The new picture's share, from 0 to 1. Setting it draws nothing until update() is called.
    double alpha = 0;

protected:
    void initializeGL() override {
        m_blitter.create();
        // A QImage starts at its top row and an OpenGL texture at its bottom one, so the rows are
        // flipped to match OriginBottomLeft in paintGL. Textures need a current context, which the
        // constructor does not have.
        m_fromTexture = std::make_unique<QOpenGLTexture>(m_from.mirrored());
        m_toTexture = std::make_unique<QOpenGLTexture>(m_to.mirrored());
        renderer = reinterpret_cast<const char*>(context()->functions()->glGetString(GL_RENDERER));
    }
    void paintGL() override {
        QOpenGLFunctions* gl = context()->functions();
        // The old picture goes down opaque and replaces whatever was there; the new one is then
        // blended over it. With opaque pictures, alpha 0.25 gives a quarter new and three quarters
        // old.
        gl->glDisable(GL_BLEND);
        const QMatrix4x4 whole = QOpenGLTextureBlitter::targetTransform(
            QRectF(0, 0, width(), height()), QRect(0, 0, width(), height()));
        m_blitter.bind();
        m_blitter.setOpacity(1.0);
        m_blitter.blit(m_fromTexture->textureId(), whole, QOpenGLTextureBlitter::OriginBottomLeft);
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        m_blitter.setOpacity(float(alpha));
        m_blitter.blit(m_toTexture->textureId(), whole, QOpenGLTextureBlitter::OriginBottomLeft);
        m_blitter.release();
    }

public:
    std::string renderer;

private:
    QImage m_from, m_to;
    QOpenGLTextureBlitter m_blitter;
    std::unique_ptr<QOpenGLTexture> m_fromTexture, m_toTexture;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s PICTURE1 PICTURE2 [--fades N] [--fade SECONDS] "
                     "[--suffix NAME]\n",
                     argv[0]);
        return 2;
    }
    int fades = 6;
    double fadeSeconds = 0.6;
    std::string suffix;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fades") == 0 && i + 1 < argc) {
            fades = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--fade") == 0 && i + 1 < argc) {
            fadeSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--suffix") == 0 && i + 1 < argc) {
            suffix = argv[++i];
        }
    }
    QApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Scaled beforehand, as the view does it.
    const QImage from = QImage(argv[1])
                            .scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
    const QImage to = QImage(argv[2])
                          .scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGBA8888);
    // Scaling or converting a null image gives a null image, so one check here covers both files.
    if (from.isNull() || to.isNull()) {
        std::fprintf(stderr, "fade_gl_probe: cannot read the pictures\n");
        return 1;
    }
    FadeGl widget(from, to);
    widget.showFullScreen();

    // The grid is fixed at 60 Hz, whatever the screen's own rate.
    const double period = 1000.0 / 60.0;
    std::vector<double> lateness;
    int dropped = 0;
    int fade = 0;
    double start = 0;
    long slot = 0;
    // 0.6 s is 36 periods; the small subtraction keeps a rounding error from making that 37.
    const long refreshes = std::lround(std::ceil(fadeSeconds * 1000.0 / period - 1e-6));
    double begun = 0;
    QTimer frameTimer;
    frameTimer.setSingleShot(true);
    frameTimer.setTimerType(Qt::PreciseTimer);

    auto schedule = [&] {
        // The next refresh of the grid still ahead.
        const double now = nowMs();
        long next = slot + 1;
        if (start + double(next) * period <= now) {
            // A refresh already past is skipped. With slot 3, start 1000 and now 1075, refresh 4
            // was due at 1066.7, so the next is 5, at 1083.3.
            next = long(std::floor((now - start) / period)) + 1;
        }
        // Rounded up to whole milliseconds: a timer firing just before the refresh would have its
        // frame counted in the period before.
        frameTimer.start(int(std::ceil(start + double(next) * period - now)));
    };
    auto startFade = [&] {
        start = nowMs();
        slot = 0;
        widget.alpha = 0;
        schedule();
    };
    QObject::connect(&frameTimer, &QTimer::timeout, [&] {
        begun = nowMs();
        // Progress follows the clock, not a count of frames, so a late frame jumps ahead and the
        // fade keeps its length.
        widget.alpha = std::min(1.0, (begun - start) / (fadeSeconds * 1000.0));
        widget.update();
    });
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] {
        // Swaps before the first fade and in the pauses between fades are not fade frames.
        if (start == 0) {
            return;
        }
        const double shown = nowMs();
        // Each frame takes a refresh of its own, even if two begin in one period. From slot 3, a
        // frame begun 5.4 periods in takes 5, and refresh 4 is dropped.
        const long s = std::max(slot + 1, long(std::floor((begun - start) / period)));
        // Capped at the fade's end: with 36 refreshes, going from slot 34 to 40 drops only 35 and
        // 36.
        dropped += int(std::min(s, refreshes + 1) - slot - 1);
        lateness.push_back(shown - (start + double(s) * period));
        slot = s;
        if (widget.alpha >= 1.0) {
            // The fade can be complete before its last refresh: at 0.61 s there are 37, but a
            // frame begun at 612 ms is already whole in slot 36.
            if (slot < refreshes) {
                dropped += int(refreshes - slot);
            }
            if (++fade >= fades) {
                app.quit();
                return;
            }
            QTimer::singleShot(300, &app, startFade);
            // Cleared until startFade sets it again, so repaints during the 300 ms pause are
            // ignored.
            start = 0;
            return;
        }
        schedule();
    });
    QTimer::singleShot(1000, &app, startFade);
    // Also a limit on the options: a run needing more than 60 s ends with status 1 and prints no
    // figures.
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "fade_gl_probe: not done in time\n");
        app.exit(1);
    });
    if (app.exec() != 0 || lateness.empty()) {
        return 1;
    }
    std::printf("screen %dx%d, OpenGL renderer: %s; %d fades of %.2f s\n", screen.width(),
                screen.height(), widget.renderer.c_str(), fades, fadeSeconds);
    std::printf("fade frames: %zu; late p50 %.1f ms, p99 %.1f ms, max %.1f ms; dropped %d\n",
                lateness.size(), percentile(lateness, 50), percentile(lateness, 99),
                percentile(lateness, 100), dropped);
    std::printf("fade_gl_frame_late_p99_ms%s: %.1f\n", suffix.c_str(), percentile(lateness, 99));
    std::printf("fade_gl_dropped_frames%s: %d\n", suffix.c_str(), dropped);
    return 0;
}
