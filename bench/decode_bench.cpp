// What the decoder process costs per picture: each picture of a folder is
// decoded for the screen twice, once in this process by the decoder's own
// routine and once through the decoder process (descriptor over the socket,
// pixels back in a memfd), and the difference is taken picture by picture.
//
//   decode_bench FOLDER [WIDTH HEIGHT]
//
// WIDTH x HEIGHT is the box drawn into (1920 x 1080 unless given). The
// folder is gone through three times; the two decodes alternate in which goes
// first; every file is read once beforehand, so both find it in the page
// cache. The figure is the median of the differences, each picture against
// itself, so that a moment of load on a shared machine weighs little. The decoder is started (and
// every decoding library warmed up on both sides) before anything is timed.
// Beside the times, the page faults each decode took on either side (the
// decoder's read from /proc): a figure that load does not move, and where
// memory mapped afresh for every picture shows.

#include "platform/decoder/picturedecoder.h"
#include "platform/qt/images/decoderprocess.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Runs decode on a fresh descriptor of path; ms, or -1 when it gave nothing.
template <typename Decode> double timed(const std::string& path, Decode decode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const Clock::time_point start = Clock::now();
    const bool decoded = decode(fd);
    const double ms = msSince(start);
    ::close(fd);
    return decoded ? ms : -1;
}

// Minor page faults of a process so far; pid 0 for this one.
long minorFaults(pid_t pid) {
    if (pid == 0) {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // State is field 3; minflt is field 10.
    for (int i = 3; i <= 10 && fields >> field; ++i) {
    }
    return std::atol(field.c_str());
}

void readOnce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[1 << 16];
    while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const QSize box = argc == 4 ? QSize(std::atoi(argv[2]), std::atoi(argv[3])) : QSize(1920, 1080);
    std::vector<std::string> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.is_regular_file()) {
            pictures.push_back(entry.path().string());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    if (pictures.empty()) {
        std::fprintf(stderr, "decode_bench: no pictures in %s\n", argv[1]);
        return 1;
    }
    // The decoding routine draws SVG pictures, which needs the GUI library.
    QGuiApplication app(argc, argv);
    const std::string mime = "image/jpeg";

    platform::qt::DecoderProcess decoder;
    if (!decoder.start()) {
        std::fprintf(stderr, "decode_bench: the decoder process did not start\n");
        return 1;
    }
    std::vector<double> ownFaults, helperFaults;
    auto inProcess = [&](int fd) {
        const long before = minorFaults(0);
        const bool decoded =
            platform::decoder::decodePicture(fd, box, mime).pixels.isNull() == false;
        ownFaults.push_back(double(minorFaults(0) - before));
        return decoded;
    };
    auto throughDecoder = [&](int fd) {
        const pid_t pid = decoder.processId();
        const long before = minorFaults(pid);
        const bool decoded = decoder.decode(fd, box, mime).decoded;
        if (decoded && decoder.processId() == pid) {
            helperFaults.push_back(double(minorFaults(pid) - before));
        }
        return decoded;
    };
    for (const std::string& path : pictures) {
        readOnce(path);
    }
    timed(pictures.front(), inProcess);
    timed(pictures.front(), throughDecoder);
    ownFaults.clear();
    helperFaults.clear();

    std::vector<double> own, helper, overhead;
    int missed = 0;
    std::printf("%-14s %10s %10s %10s %12s %12s\n", "picture", "in_ms", "helper_ms", "extra_ms",
                "in_faults", "helper_faults");
    constexpr std::size_t kRounds = 3;
    for (std::size_t i = 0; i < kRounds * pictures.size(); ++i) {
        const std::string& path = pictures[i % pictures.size()];
        double a = 0, b = 0;
        // Which goes first changes from one picture, and one round, to the next.
        if ((i + i / pictures.size()) % 2 == 0) {
            a = timed(path, inProcess);
            b = timed(path, throughDecoder);
        } else {
            b = timed(path, throughDecoder);
            a = timed(path, inProcess);
        }
        if (a < 0) {
            std::fprintf(stderr, "decode_bench: %s was not decoded in this process\n",
                         path.c_str());
            return 1;
        }
        if (b < 0) {
            // Past the decoder's deadline on a machine that is busy: told, not counted.
            ++missed;
            std::printf("%-14s %10.1f %10s\n",
                        std::filesystem::path(path).filename().string().c_str(), a, "missed");
            continue;
        }
        own.push_back(a);
        helper.push_back(b);
        overhead.push_back(b - a);
        std::printf("%-14s %10.1f %10.1f %10.1f %12.0f %12.0f\n",
                    std::filesystem::path(path).filename().string().c_str(), a, b, b - a,
                    ownFaults.back(), helperFaults.empty() ? -1.0 : helperFaults.back());
    }
    std::printf("%zu pictures, %zu times each, for %dx%d: median %.1f ms in this process, %.1f "
                "ms through the decoder process\n",
                pictures.size(), kRounds, box.width(), box.height(), median(own), median(helper));
    std::printf("page faults a decode, median: %.0f in this process, %.0f in the decoder process\n",
                median(ownFaults), median(helperFaults));
    if (missed > 0) {
        std::printf("%d decodes through the decoder process gave nothing (its deadline?)\n",
                    missed);
    }
    if (overhead.size() < pictures.size()) {
        return 1;
    }
    std::printf("decode_roundtrip_overhead_ms: %.1f\n", median(overhead));
    return 0;
}
