// Watches a few pixels of the X screen and tells when they first take a
// given colour: a camera on the display for a driver in another process.
//
//   screen_probe X Y RRGGBB TIMEOUT_MS
//
// Prints "ready" once it is watching, then, as soon as the 4 x 4 pixels at
// (X, Y) are all within a small tolerance of the colour, "seen MS" where MS
// is CLOCK_MONOTONIC in milliseconds (Python's time.monotonic() reads the
// same clock), and how long one look at the screen takes. Exits 1 when the
// colour is not seen in time.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool near(QRgb a, QRgb b) {
    constexpr int kTolerance = 12;
    return std::abs(qRed(a) - qRed(b)) <= kTolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const QRgb want = 0xff000000u | QRgb(std::strtoul(argv[3], nullptr, 16));
    const double timeout = std::atof(argv[4]);

    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screen_probe: no screen\n");
        return 1;
    }
    auto look = [&] {
        const QImage pixels = screen->grabWindow(0, x, y, 4, 4).toImage();
        if (pixels.width() < 4 || pixels.height() < 4) {
            return false;
        }
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                if (!near(pixels.pixel(i, j), want)) {
                    return false;
                }
            }
        }
        return true;
    };
    look(); // the first look sets up the connection's buffers
    std::printf("ready\n");
    std::fflush(stdout);

    const double start = monotonicMs();
    long looks = 0;
    double slowest = 0;
    double previous = start;
    while (monotonicMs() - start < timeout) {
        const double before = monotonicMs();
        const bool seen = look();
        const double after = monotonicMs();
        ++looks;
        slowest = std::max(slowest, after - before);
        if (seen) {
            // The colour arrived after the previous look began and before
            // this one ended: "seen" is the later bound, "window" the span.
            std::printf("seen %.3f\nwindow %.3f\nlook: %.3f ms on average, %.3f ms at most\n",
                        after, after - previous, (after - start) / double(looks), slowest);
            return 0;
        }
        previous = before;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("not seen in %.0f ms\n", timeout);
    return 1;
}
