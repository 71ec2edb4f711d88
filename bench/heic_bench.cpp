// What one big HEIC costs the decoder, against heif-convert of the same file
// to a JPEG (libheif's own tool, which decodes on one thread), in the same
// run.
//
//   heic_bench FILE.heic [WIDTH HEIGHT]
//
// Times, each the median of a few runs with the file in memory: libheif with
// its own HEVC decoder and with ours at several thread counts (in this
// process, for the choice of the number), then the decoder process itself
// (descriptor in, pixels out, for a WIDTH x HEIGHT screen), then
// `heif-convert -q 50`. The figure is the decoder process's time over
// heif-convert's.

#include "platform/formats/decoders.h"
#include "platform/qt/images/decoderprocess.h"

#include <QGuiApplication>

#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// ms of each run of work, which says whether it worked; -1 when one failed.
template <typename Work> double medianMs(Work work) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const Clock::time_point start = Clock::now();
        if (!work()) {
            return -1;
        }
        times.push_back(msSince(start));
    }
    return median(times);
}

bool heifConvert(const std::string& file, const std::string& jpeg) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("heif-convert", "heif-convert", "-q", "50", file.c_str(), jpeg.c_str(),
                 static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE.heic [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const QSize box = argc == 4 ? QSize(std::atoi(argv[2]), std::atoi(argv[3])) : QSize(1920, 1080);
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (data.empty()) {
        std::fprintf(stderr, "heic_bench: cannot read %s\n", file.c_str());
        return 1;
    }
    QGuiApplication app(argc, argv);
    heif_init(nullptr);
    auto decodeHere = [&] {
        return platform::formats::detail::decodeHeif(data.data(), data.size(), box).has_value();
    };

    // libheif's own decoder first, before ours is registered above it.
    const double own = medianMs(decodeHere);
    std::printf("in this process, libheif's own HEVC decoder: %.0f ms\n", own);
    const int processors = int(std::thread::hardware_concurrency());
    for (int threads : {1, 2, 4, 8, processors}) {
        if (threads > processors && threads != 1) {
            continue;
        }
        platform::formats::detail::registerHevcDecoder(threads);
        std::printf("in this process, ours with %2d worker threads: %.0f ms\n", threads,
                    medianMs(decodeHere));
    }

    platform::qt::DecoderProcess decoder;
    if (!decoder.start()) {
        std::fprintf(stderr, "heic_bench: the decoder process did not start\n");
        return 1;
    }
    auto throughDecoder = [&] {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const bool decoded = fd >= 0 && decoder.decode(fd, box, "image/heic").decoded;
        if (fd >= 0) {
            ::close(fd);
        }
        return decoded;
    };
    const double helper = medianMs(throughDecoder);
    char jpeg[] = "/tmp/heic_bench_XXXXXX.jpg";
    const int jpegFd = ::mkstemps(jpeg, 4);
    if (jpegFd >= 0) {
        ::close(jpegFd);
    }
    const double convert = medianMs([&] { return heifConvert(file, jpeg); });
    ::unlink(jpeg);
    std::printf("the decoder process, for %dx%d: %.0f ms\n", box.width(), box.height(), helper);
    std::printf("heif-convert -q 50 to a JPEG: %.0f ms\n", convert);
    if (helper <= 0 || convert <= 0) {
        std::fprintf(stderr, "heic_bench: a decode failed (the decoder's deadline?)\n");
        return 1;
    }
    std::printf("heic_24mp_decode_ratio_vs_heif_convert: %.2f\n", helper / convert);
    return 0;
}
