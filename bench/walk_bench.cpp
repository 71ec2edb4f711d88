// The collector over a large generated tree, against `find -L TREE -type f`
// over the same tree, alternating runs with a warm cache. Prints the median
// times and their ratio.

#include "media/fileutil.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/services.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Drops each message, so the timed walks do not pay for writing a log.
class NullLog : public platform::LogSink {
public:
    void write(std::string_view) override {}
};

// The walk as it would be without the two shortcuts: a look at every entry
// (the listing's entry types ignored) and the MIME database asked for every
// name (no cache by suffix).
class NaiveFileSystem : public platform::FileSystem {
public:
    explicit NaiveFileSystem(platform::FileSystem& real) : m_real(real) {}
    platform::FolderListing listFolder(const std::string& path) override {
        platform::FolderListing listing = m_real.listFolder(path);
        for (platform::FolderEntry& entry : listing.entries) {
            // The real file system still makes the listing; only the kinds it reported are wiped,
            // so the walk has to find out for itself what each entry is.
            entry.kind = platform::EntryKind::Unknown;
        }
        return listing;
    }
    bool fileExists(const std::string& path, bool* isFolder) override {
        return m_real.fileExists(path, isFolder);
    }
    std::string typeOfFile(const std::string& path) override {
        // MatchExtension goes by the name alone and does not open the file, so the extra cost
        // measured here is the database lookup and not reading contents.
        const QMimeType type = m_database.mimeTypeForFile(
            QFileInfo(QString::fromUtf8(path.data(), qsizetype(path.size()))).fileName(),
            QMimeDatabase::MatchExtension);
        // A name the database does not know yields its default type, which is turned into an empty
        // string, as an invalid one is.
        return type.isValid() && !type.isDefault() ? type.name().toStdString() : std::string();
    }
    bool typeConformsTo(const std::string& type, std::string_view identifier) override {
        return m_real.typeConformsTo(type, identifier);
    }

private:
    // Borrowed, not owned: the wrapped file system has to outlive this one.
    platform::FileSystem& m_real;
    QMimeDatabase m_database;
};

// The file system with its read-ahead never told what a walk will list: each
// folder is read when the walk asks for it.
class NoReadAheadFileSystem : public platform::FileSystem {
public:
    // The four calls below go straight to the real file system. The read-ahead hint is not among
    // them, so it stops at the base class and the real one never hears of it.
    explicit NoReadAheadFileSystem(platform::FileSystem& real) : m_real(real) {}
    platform::FolderListing listFolder(const std::string& path) override {
        return m_real.listFolder(path);
    }
    bool fileExists(const std::string& path, bool* isFolder) override {
        return m_real.fileExists(path, isFolder);
    }
    std::string typeOfFile(const std::string& path) override { return m_real.typeOfFile(path); }
    bool typeConformsTo(const std::string& type, std::string_view identifier) override {
        return m_real.typeConformsTo(type, identifier);
    }

private:
    platform::FileSystem& m_real;
};

// Folder f becomes d(f / 100)/sub(f % 100), so 1,000 folders run from d0/sub0 to d9/sub99. The
// endings repeat every five files: with 100 entries, each folder gets 20 of each kind, 40 of them
// .jpg or .png.
void makeTree(const std::filesystem::path& root, int folders, int entriesPerFolder) {
    static const char* kinds[] = {".jpg", ".png", ".mp3", ".txt", ""};
    for (int f = 0; f < folders; ++f) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "x" + std::string.
        std::string top = "d", sub = "sub";
        top += std::to_string(f / 100);
        sub += std::to_string(f % 100);
        const auto dir = root / top / sub;
        std::filesystem::create_directories(dir);
        for (int e = 0; e < entriesPerFolder; ++e) {
            std::string name = "file";
            name += std::to_string(e);
            name += kinds[e % 5];
            // The temporary stream creates an empty file and closes it at the end of the
            // statement; the walk is about names and folders, not contents.
            std::ofstream(dir / name);
        }
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy, so sorting leaves the caller's runs in the order they were made. 15 values give
// index 7, the middle one; an even count gives the upper of the two middle ones, index 2 of 4. The
// vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [runs]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path tree = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    // d9/sub99 is the last folder makeTree creates, so finding it stands for a tree already built,
    // which later runs reuse. Otherwise whatever is at the path is deleted before the tree is
    // made; changing the counts below means changing this marker too.
    if (!std::filesystem::exists(tree / "d9" / "sub99")) {
        std::filesystem::remove_all(tree);
        makeTree(tree, 1000, 100); // 1,000 folders, 100,000 files
    }

    NullLog log;
    platform::qt::PosixFileSystem files;
    platform::Services services;
    services.log = &log;
    services.files = &files;
    platform::installServices(services);

    // The quotes keep a path with spaces as one argument, and the redirection keeps printing to a
    // terminal out of the time.
    const std::string findCommand = "find -L '" + tree.string() + "' -type f > /dev/null";
    // What starting a shell costs, so that the figure for find is find's own.
    std::vector<double> spawnTimes;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system("true") != 0) {
            return 1;
        }
        spawnTimes.push_back(seconds(start));
    }
    const double spawn = median(spawnTimes);

    std::vector<double> walkTimes, findTimes;
    std::size_t found = 0;
    // One of each first, to warm the cache.
    for (int i = -1; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> list;
        FileUtil().GetAllFile({tree.string()}, list, FileUtil::kImages, false);
        double walk = seconds(start);
        // Overwritten in each round; the last count is what the later walks are held to.
        found = list.size();

        start = std::chrono::steady_clock::now();
        if (std::system(findCommand.c_str()) != 0) {
            std::fprintf(stderr, "find failed\n");
            return 1;
        }
        // If the command takes 42 ms and an empty shell 2 ms, 40 ms is kept for find.
        double find = seconds(start) - spawn;
        // Round -1 is run but not recorded: 15 runs make 16 rounds and 15 times for each side.
        if (i >= 0) {
            walkTimes.push_back(walk);
            findTimes.push_back(find);
        }
    }
    std::printf("walk: %zu images, median %.1f ms; find -L: median %.1f ms (less %.1f ms to start "
                "it)\n",
                found, median(walkTimes) * 1e3, median(findTimes) * 1e3, spawn * 1e3);

    // What the read-ahead is worth: the walk with it and without it, in turn.
    NoReadAheadFileSystem plain(files);
    std::vector<double> aheadTimes, plainTimes;
    for (int i = -1; i < runs; ++i) {
        // Both variants run within each round, so a slow spell of the machine falls on both and
        // not on one median alone.
        for (platform::FileSystem* used : {static_cast<platform::FileSystem*>(&files),
                                           static_cast<platform::FileSystem*>(&plain)}) {
            services.files = used;
            platform::installServices(services);
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::string> list;
            FileUtil().GetAllFile({tree.string()}, list, FileUtil::kImages, false);
            const double walk = seconds(start);
            // Times compare only if the walks did the same work, so a different count ends the
            // benchmark instead of printing a figure.
            if (list.size() != found) {
                std::fprintf(stderr, "a walk found %zu images, not %zu\n", list.size(), found);
                return 1;
            }
            if (i >= 0) {
                (used == &files ? aheadTimes : plainTimes).push_back(walk);
            }
        }
    }
    // Back to the real file system, so the installed services no longer point at the wrapper.
    services.files = &files;
    platform::installServices(services);
    std::printf("read-ahead: walk median %.1f ms with it, %.1f ms without it (%.2f times find)\n",
                median(aheadTimes) * 1e3, median(plainTimes) * 1e3,
                median(plainTimes) / median(findTimes));
    // Positive when the read-ahead helps: medians of 50 ms without it and 40 ms with it print
    // 10.0.
    std::printf("walk_read_ahead_gain_ms: %.1f\n", (median(plainTimes) - median(aheadTimes)) * 1e3);

    // For comparison only, a few times: it is slow.
    NaiveFileSystem naive(files);
    services.files = &naive;
    platform::installServices(services);
    std::vector<double> naiveTimes;
    // Always three runs, whatever the argument says, and none is set aside for warming, since the
    // walks above have already read the tree.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> list;
        FileUtil().GetAllFile({tree.string()}, list, FileUtil::kImages, false);
        naiveTimes.push_back(seconds(start));
        if (list.size() != found) {
            std::fprintf(stderr, "the naive walk found %zu images, not %zu\n", list.size(), found);
            return 1;
        }
    }
    services.files = &files;
    platform::installServices(services);
    std::printf("for comparison, a walk that looks at every entry and asks the MIME database for "
                "every name: median %.1f ms, %.2f times find\n",
                median(naiveTimes) * 1e3, median(naiveTimes) / median(findTimes));
    // Uses the walks that alternated with find, not those of the read-ahead comparison. Below 1
    // the walk is the faster: 30 ms against 40 ms prints 0.75.
    std::printf("walk_ratio_vs_find: %.2f\n", median(walkTimes) / median(findTimes));
    return 0;
}
