// The order by date over a folder of photos with EXIF dates, warm cache:
// the dates read by a decoder process (its start included) and the list
// sorted, against `exiftool -fast2 -DateTimeOriginal` over the same files,
// runs alternating. Prints the medians and their ratio.

#include "media/dateorder.h"
#include "platform/background.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderdates.h"
#include "platform/services.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Progress : public platform::WorkProgress {
public:
    bool isCancelled() const override { return false; }
    void report(std::int64_t count) override { last = count; }
    std::int64_t last = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) {
        std::fprintf(stderr, "no files in %s\n", folder.c_str());
        return 1;
    }
    platform::qt::PosixFileSystem files;
    const std::string exiftool =
        "exiftool -fast2 -DateTimeOriginal -q -q '" + folder + "' > /dev/null 2>&1";

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < 4; ++run) {
        // A decoder of its own each run: the start of its process is part of
        // what a show waits for.
        const Clock::time_point start = Clock::now();
        {
            platform::qt::DecoderDates dates(&files);
            platform::Services services;
            services.files = &files;
            services.dates = &dates;
            const platform::Services previous = platform::installServices(services);
            std::vector<std::string> list = paths;
            Progress progress;
            if (!orderByDateTaken(list, progress) ||
                progress.last != static_cast<std::int64_t>(list.size())) {
                std::fprintf(stderr, "the order by date did not finish\n");
                return 1;
            }
            platform::installServices(previous);
        }
        const double took = ms(Clock::now() - start);
        const Clock::time_point before = Clock::now();
        if (std::system(exiftool.c_str()) != 0) {
            std::fprintf(stderr, "exiftool failed\n");
            return 1;
        }
        const double baseline = ms(Clock::now() - before);
        // The first run warms the cache for both.
        if (run > 0) {
            ours.push_back(took);
            theirs.push_back(baseline);
        }
        std::printf("run %d: order by date %.1f ms, exiftool %.1f ms\n", run, took, baseline);
    }
    const double mine = median(ours);
    const double base = median(theirs);
    std::printf("files: %zu\n", paths.size());
    std::printf("exiftool_ms_10k: %.1f\n", base);
    std::printf("date_order_ms_10k: %.1f\n", mine);
    std::printf("date_order_ratio_vs_exiftool: %.3f\n", mine / base);
    return 0;
}
