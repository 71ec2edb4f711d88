// Which library decodes the show's pictures: QImageReader (with libheif for
// HEIC, as the decoder process does it) or libvips (its thumbnail operation:
// shrink-on-load, auto-rotation). Each decode runs in a process of its own,
// started afresh, so that its peak resident memory is its own; the figures
// are medians over several runs. Run through bench/decoder_choice, which
// makes the pictures.
//
//   decoder_choice --make DIR          writes the test pictures into DIR
//   decoder_choice --measure DIR RUNS  prints the table
//   decoder_choice --decode FILE W H   one decode, fitted into W x H (a child)

#include "platform/formats/extraformats.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Both decoders are given this box. The table's heading in measure() spells out 1920x1080 by hand
// and must change with it.
constexpr int kBoxWidth = 1920;
constexpr int kBoxHeight = 1080;

// Only differences between two readings mean anything; the steady clock keeps them right when the
// system time is set meanwhile.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Smooth shapes and a grain of noise: a photo's detail, so that the
// compressed data is about as large as a camera's.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same grain on each run of --make, so figures from different days
    // rest on the same pictures.
    std::mt19937 random(24);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            // The waves stay within 128 ± 90, that is 38 to 218. This leaves 37 levels at the
            // upper end and 38 at the lower, about six deviations of the grain, so clamping hardly
            // ever flattens it.
            const double r = 128 + 90 * std::sin(6.0 * u + 2.0 * std::sin(9.0 * v));
            const double g = 128 + 90 * std::sin(5.0 * v + 3.0 * std::cos(7.0 * u));
            const double b = 128 + 90 * std::sin(8.0 * (u + v));
            // One grain value serves all three channels, so the noise varies brightness and not
            // colour.
            const double n = grain(random);
            auto clamp = [](double c) { return std::clamp(int(c), 0, 255); };
            line[x] = qRgb(clamp(r + n), clamp(g + n), clamp(b + n));
        }
    }
    return image;
}

bool write(const QImage& image, const QString& path, const char* format, bool progressive) {
    QImageWriter writer(path, format);
    if (QByteArray(format) == "jpeg") {
        writer.setQuality(90);
        writer.setProgressiveScanWrite(progressive);
    }
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

int make(const QString& dir) {
    const QImage photo = photoLike(6000, 4000);
    // Both JPEGs hold the same pixels at the same quality, so their rows in the table differ by
    // the progressive coding alone. The && chain stops at the first picture that cannot be
    // written.
    bool ok = write(photo, dir + "/baseline.jpg", "jpeg", false) &&
              write(photo, dir + "/progressive.jpg", "jpeg", true);
    ok = ok && write(photoLike(12000, 8000), dir + "/big.png", "png", false);
    ok = ok && write(photoLike(16, 16), dir + "/tiny.png", "png", false);
    return ok ? 0 : 1;
}

// The whole picture, fitted into the box, in the painter's format: as the
// decoder process hands it over.
int decodeOne(const char* path, int boxWidth, int boxHeight) {
    const QSize box(boxWidth, boxHeight);
    // The clock starts inside the child, so the decode time leaves out the process start that the
    // parent's wall time includes.
    const double start = nowMs();
    QImage image;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return 2;
    }
    // peek leaves the file position at the start, so whichever branch follows still reads the
    // picture from its first byte.
    const QByteArray head = file.peek(256);
    const auto format = platform::formats::sniffExtraFormat(
        reinterpret_cast<const unsigned char*>(head.constData()), std::size_t(head.size()),
        QByteArray(path).endsWith(".heic") ? "image/heif" : "");
    if (format != platform::formats::ExtraFormat::None) {
        platform::formats::prepareExtraFormats();
        const QByteArray data = file.readAll();
        auto picture = platform::formats::decodeExtraFormat(
            format, reinterpret_cast<const unsigned char*>(data.constData()),
            std::size_t(data.size()), box);
        if (picture) {
            image = picture->image;
        }
    } else {
        QImageReader reader(&file);
        // Applies the orientation stored in the picture, as vips thumbnail does by itself;
        // otherwise the two would not do the same work.
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Pictures are only ever shrunk: the 16x16 one keeps its size. For 6000x4000 the height
        // binds (1080/4000 = 0.27 against 0.32), giving 1620x1080. The size must be set before
        // read(), so that a format able to shrink while decoding can do so.
        if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
            reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
        }
        image = reader.read();
        if (!image.isNull()) {
            // The conversion falls within the timed part, because a picture is of use to the
            // painter only after it.
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        }
    }
    if (image.isNull()) {
        return 1;
    }
    // runChild() takes the number at the start of this line as the decode time, so it must stay
    // first and nothing may be printed before it.
    std::printf("%.1f %dx%d\n", nowMs() - start, image.width(), image.height());
    return 0;
}

struct Run {
    bool ok = false;
    double wallMs = 0;
    double peakMb = 0;
    double decodeMs = -1; // as the child measured it, where it can
};

// One child process: its wall time from start to end and its peak resident
// memory.
Run runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const double start = nowMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // putenv keeps the pointer and makes no copy; the strings live in the child's copy of env,
        // which lasts until the exec.
        for (const std::string& e : env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execvp needs the closing null and returns only when it fails. The child then exits with
        // 127, so a program that is not installed ends up as a failed run.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[256];
    // The output is drained before the wait, since a child blocked on a full pipe would never
    // exit. The end of file comes only because the parent has closed its own writing end.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    // A failed fork is checked only here, after the pipe has been closed on both ends. wait4 gives
    // the usage of this one child, where RUSAGE_CHILDREN would give the largest peak of all
    // children so far.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    Run run;
    run.wallMs = nowMs() - start;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Linux counts ru_maxrss in kilobytes: 204800 becomes 200 MB.
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    if (!text.empty()) {
        // atof stops at the space: "45.2 1620x1080" gives 45.2. A child that prints nothing keeps
        // the -1.
        run.decodeMs = std::atof(text.c_str());
    }
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count takes the mean of the middle two: 10, 20, 30, 40 gives 25.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// self is the name this program was started by; it is run again with --decode, so that Qt's
// decodes get a fresh process as those of vips do. Every vips run overwrites the same out.v, which
// is removed at the end.
int measure(const std::string& dir, int runs, const char* self) {
    const std::string out = dir + "/out.v";
    struct Decoder {
        const char* name;
        bool vips;
        std::vector<std::string> env;
    };
    const std::vector<Decoder> decoders{{"QImageReader", false, {}},
                                        {"libvips", true, {}},
                                        {"libvips, 1 thread", true, {"VIPS_CONCURRENCY=1"}}};
    const std::vector<std::pair<const char*, std::string>> pictures{
        {"start-up only (16x16 PNG)", "tiny.png"},
        {"24 MP baseline JPEG", "baseline.jpg"},
        {"24 MP progressive JPEG", "progressive.jpg"},
        {"24 MP HEIC", "photo.heic"},
        {"12000x8000 PNG", "big.png"}};
    const std::string box = std::to_string(kBoxWidth);
    std::printf("%-28s %-18s %10s %10s %10s\n", "picture (to a 1920x1080 fit)", "decoder",
                "wall ms", "decode ms", "peak MB");
    for (const auto& [label, name] : pictures) {
        const std::string path = dir + "/" + name;
        // The decoders take turns, run by run, so that a change in the
        // machine's load falls on each of them alike.
        std::vector<std::vector<Run>> results(decoders.size());
        for (int i = 0; i < runs; ++i) {
            for (std::size_t d = 0; d < decoders.size(); ++d) {
                std::vector<std::string> argv;
                if (decoders[d].vips) {
                    argv = {"vips",
                            "thumbnail",
                            path,
                            out,
                            box,
                            "--height",
                            std::to_string(kBoxHeight)};
                } else {
                    argv = {self, "--decode", path, box, std::to_string(kBoxHeight)};
                }
                results[d].push_back(runChild(argv, decoders[d].env));
            }
        }
        for (std::size_t d = 0; d < decoders.size(); ++d) {
            std::vector<double> wall, peak, decode;
            bool ok = true;
            for (const Run& run : results[d]) {
                // One failed run marks the whole row as failed, since a median over the runs left
                // would not compare with the other rows.
                ok = ok && run.ok;
                wall.push_back(run.wallMs);
                peak.push_back(run.peakMb);
                // Runs without a decode time are left out, as their -1 would drag the median down;
                // with none at all the column shows a dash.
                if (run.decodeMs >= 0) {
                    decode.push_back(run.decodeMs);
                }
            }
            if (!ok) {
                std::printf("%-28s %-18s %10s\n", label, decoders[d].name, "failed");
                continue;
            }
            char decodeText[32] = "-";
            if (!decode.empty()) {
                std::snprintf(decodeText, sizeof decodeText, "%.0f", median(decode));
            }
            std::printf("%-28s %-18s %10.0f %10s %10.1f\n", label, decoders[d].name, median(wall),
                        decodeText, median(peak));
        }
        // Into a file or pipe, stdout is buffered in blocks; the flush lets the rows of each
        // picture appear as soon as they are measured.
        std::fflush(stdout);
    }
    ::unlink(out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--make" && argc == 3) {
        return make(QString::fromLocal8Bit(argv[2]));
    }
    if (mode == "--measure" && argc == 4) {
        // atoi gives 0 for text that is no number; at least one run is made, so the medians have a
        // value to work on.
        return measure(argv[2], std::max(1, std::atoi(argv[3])), argv[0]);
    }
    if (mode == "--decode" && argc == 5) {
        return decodeOne(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: %s --make DIR | --measure DIR RUNS | --decode FILE WIDTH HEIGHT\n",
                 argv[0]);
    return 2;
}
