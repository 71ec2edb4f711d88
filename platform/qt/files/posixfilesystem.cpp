#include "platform/qt/files/posixfilesystem.h"

#include "platform/qt/files/naturalorder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::qt {

namespace {

// Lets the caches be asked with a view of bytes already in hand, with no key
// string made for the question.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

bool hasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// One character of a glob at p against the byte c: a literal, "?" or a
// bracket class. Advances p past it. "?" takes a whole UTF-8 sequence, as the
// database (which matches text, not bytes) would.
bool matchOne(std::string_view pattern, std::size_t& p, std::string_view name, std::size_t& s) {
    const auto c = static_cast<unsigned char>(name[s]);
    const char head = pattern[p];
    if (head == '?') {
        ++p;
        ++s;
        if (c >= 0xc0) {
            while (s < name.size() && (static_cast<unsigned char>(name[s]) & 0xc0) == 0x80) {
                ++s;
            }
        }
        return true;
    }
    if (head == '[') {
        std::size_t q = p + 1;
        const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
        if (negate) {
            ++q;
        }
        bool found = false;
        bool first = true;
        for (; q < pattern.size() && (first || pattern[q] != ']'); first = false) {
            unsigned char low = static_cast<unsigned char>(pattern[q]);
            unsigned char high = low;
            if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                high = static_cast<unsigned char>(pattern[q + 2]);
                q += 3;
            } else {
                ++q;
            }
            found = found || (c >= low && c <= high);
        }
        if (q < pattern.size()) { // a closed class
            p = q + 1;
            ++s;
            return found != negate;
        }
        // An unclosed "[" stands for itself.
    }
    if (head != static_cast<char>(c)) {
        return false;
    }
    ++p;
    ++s;
    return true;
}

// Glob matching of a lower-cased name against a lower-cased pattern.
bool globMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (s < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            resumeAt = s;
            continue;
        }
        std::size_t np = p;
        std::size_t ns = s;
        if (p < pattern.size() && matchOne(pattern, np, name, ns)) {
            p = np;
            s = ns;
            continue;
        }
        if (starAt == std::string_view::npos) {
            return false;
        }
        p = starAt;
        s = ++resumeAt;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string mimeNameForFileName(const QString& fileName) {
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return {};
    }
    return type.name().toStdString();
}

QString fileNameText(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What the MIME database's name patterns say about names beyond a plain
// "*.ext". Asking the database costs microseconds a name (tens of them for a
// name without a dot), so most answers come from a cache keyed by the
// lower-cased last suffix; that is exact for every name that no other kind of
// pattern can match. This filter knows those other patterns, read from the
// same globs2 files the database is built from, and sends the few names they
// may match to the database itself. It may know more patterns than the
// database uses (that only costs time), never fewer.
class GlobFilter {
public:
    // False when some part of the database could not be read as globs2: then
    // nothing is known beyond the suffix cache.
    bool complete() const { return m_complete; }

    void load() {
        const QStringList folders =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                      QStandardPaths::LocateDirectory);
        // Without freedesktop.org.xml in any of them, Qt answers from a copy
        // built into it, which these files do not describe.
        m_complete = std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
            return QFileInfo::exists(
                QDir(folder).filePath(QStringLiteral("packages/freedesktop.org.xml")));
        });
        for (const QString& folder : folders) {
            std::ifstream globs(
                QFile::encodeName(QDir(folder).filePath(QStringLiteral("globs2"))).toStdString());
            if (!globs) {
                m_complete = false;
                continue;
            }
            std::string line;
            while (std::getline(globs, line)) {
                addLine(line);
            }
        }
    }

    // Whether a pattern other than "*.ext" may match this lower-cased name;
    // dot is the position of its last dot, or npos.
    bool mayMatchOtherPattern(std::string_view name, std::size_t dot) const {
        if (name.empty()) {
            return false;
        }
        // Most names begin with a byte that no whole name does: no hash then.
        if (m_exactStarts[static_cast<unsigned char>(name[0])] &&
            m_exact.find(name) != m_exact.end()) {
            return true;
        }
        if (dot == std::string_view::npos) {
            for (const std::string& tail : m_tails) {
                if (name.ends_with(tail)) {
                    return true;
                }
            }
        } else if (!m_exactCaseSuffixes.empty() &&
                   m_exactCaseSuffixes.find(name.substr(dot + 1)) != m_exactCaseSuffixes.end()) {
            return true;
        } else if (!m_compound.empty()) {
            std::size_t pos = dot;
            for (std::size_t parts = 2; parts <= m_compoundParts && pos > 0; ++parts) {
                pos = name.rfind('.', pos - 1);
                if (pos == std::string_view::npos) {
                    break;
                }
                if (m_compound.find(name.substr(pos + 1)) != m_compound.end()) {
                    return true;
                }
            }
        }
        for (const WildPattern& wild : m_wild) {
            if ((wild.first == '\0' || wild.first == name[0]) &&
                name.find(wild.mustHold) != std::string_view::npos &&
                globMatches(wild.pattern, name)) {
                return true;
            }
        }
        return false;
    }

private:
    // "weight:type:pattern[:flags]"
    void addLine(const std::string& line) {
        if (line.empty() || line[0] == '#') {
            return;
        }
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            return;
        }
        std::string pattern = line.substr(second + 1);
        bool caseSensitive = false;
        if (const std::size_t flags = pattern.rfind(':'); flags != std::string::npos) {
            const std::string_view tail = std::string_view(pattern).substr(flags + 1);
            if (tail.find_first_not_of("cs,") == std::string_view::npos) {
                caseSensitive = tail.find("cs") != std::string_view::npos;
                pattern.resize(flags);
            }
        }
        if (pattern.empty() || pattern == "__NOGLOBS__") {
            return;
        }
        add(asciiLower(pattern), caseSensitive);
    }

    void add(std::string pattern, bool caseSensitive) {
        const std::string_view p = pattern;
        if (p.find('.') == std::string_view::npos) {
            if (!hasWildcard(p)) {
                addExact(std::move(pattern));
            } else if (p[0] == '*' && !hasWildcard(p.substr(1))) {
                // "*~": the suffix cache covers it for names with a dot.
                m_tails.emplace_back(p.substr(1));
            } else {
                addWild(std::move(pattern));
            }
            return;
        }
        if (p.starts_with("*.")) {
            const std::string_view rest = p.substr(2);
            if (rest.find('.') == std::string_view::npos &&
                rest.find('*') == std::string_view::npos) {
                // A plain suffix pattern: the cache's own case, unless its
                // letter case matters ("*.C" is C++, "*.c" is C).
                if (caseSensitive) {
                    m_exactCaseSuffixes.emplace(rest);
                }
                return;
            }
            if (!hasWildcard(rest)) {
                m_compound.emplace(rest);
                const auto parts =
                    static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '.')) + 1;
                m_compoundParts = std::max(m_compoundParts, parts);
                return;
            }
        } else if (!hasWildcard(p)) {
            addExact(std::move(pattern));
            return;
        }
        addWild(std::move(pattern));
    }

    void addExact(std::string name) {
        m_exactStarts[static_cast<unsigned char>(name[0])] = true;
        m_exact.insert(std::move(name));
    }

    // A pattern with wildcards, and its longest run of plain characters,
    // which a matching name must hold somewhere, and its first byte when that
    // is plain, which a matching name must begin with: most names fail those.
    struct WildPattern {
        std::string pattern;
        std::string mustHold;
        char first = '\0';
    };

    void addWild(std::string pattern) {
        std::string longest;
        std::string run;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (c == '*' || c == '?' || c == '[') {
                if (c == '[') {
                    const std::size_t close = pattern.find(']', i + 2);
                    if (close == std::string::npos) {
                        longest.clear(); // an unusual class: no shortcut
                        run.clear();
                        break;
                    }
                    i = close;
                }
                run.clear();
                continue;
            }
            run += c;
            if (run.size() > longest.size()) {
                longest = run;
            }
        }
        const char first = hasWildcard(pattern.substr(0, 1)) ? '\0' : pattern[0];
        m_wild.push_back({std::move(pattern), std::move(longest), first});
    }

    bool m_complete = false;
    std::unordered_set<std::string, TextHash, std::equal_to<>>
        m_exact;                                            // "makefile", "cmakelists.txt"
    std::array<bool, 256> m_exactStarts{};                  // their first bytes
    std::set<std::string, std::less<>> m_exactCaseSuffixes; // "c" of "*.C" and "*.c"
    std::set<std::string, std::less<>> m_compound;          // "tar.gz", "svg.gz"
    std::size_t m_compoundParts = 0;
    std::vector<std::string> m_tails; // "~" of "*~"
    std::vector<WildPattern> m_wild;  // "readme*", "*.so.[0-9]*"
};

struct Conformance {
    bool image = false;
    bool mp3 = false;
};

Conformance conformanceOf(const std::string& type) {
    const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(QString::fromStdString(type));
    Conformance out;
    if (!mime.isValid()) {
        return out;
    }
    // Aliases (audio/x-mp3, image/pjpeg...) resolve to the canonical name.
    const QString name = mime.name();
    const QString imagePrefix = QStringLiteral("image/");
    out.image = name.startsWith(imagePrefix);
    if (!out.image) {
        const QStringList ancestors = mime.allAncestors();
        out.image = std::any_of(ancestors.begin(), ancestors.end(),
                                [&](const QString& a) { return a.startsWith(imagePrefix); });
    }
    const QString mpeg = QStringLiteral("audio/mpeg");
    out.mp3 = name == mpeg || mime.inherits(mpeg);
    return out;
}

// Suffixes are few in any library; names without a dot (remembered only when
// the patterns are unknown) may be many.
constexpr std::size_t kMaxSuffixesRemembered = 65536;
constexpr std::size_t kMaxNamesRemembered = 4096;

} // namespace

struct PosixFileSystem::TypeCache {
    std::once_flag filterOnce;
    GlobFilter filter;

    std::mutex mutex;
    TextMap<std::string> bySuffix;
    TextMap<std::string> byName;
    TextMap<Conformance> conformance;

    const GlobFilter& globs() {
        std::call_once(filterOnce, [this] { filter.load(); });
        return filter;
    }

    // The database's answer for the name that askedName() makes, remembered
    // under key; a map that reaches limit starts again rather than grow
    // without end. The name is made only when the answer is not yet known:
    // making it costs more than the rest of a known answer.
    template <typename MakeName>
    std::string remembered(TextMap<std::string>& map, std::string_view key, MakeName askedName,
                           std::size_t limit) {
        {
            std::lock_guard lock(mutex);
            if (auto it = map.find(key); it != map.end()) {
                return it->second;
            }
        }
        std::string answer = mimeNameForFileName(askedName());
        std::lock_guard lock(mutex);
        if (map.size() >= limit) {
            map.clear();
        }
        map.emplace(key, answer);
        return answer;
    }
};

namespace {

// In natural order, by keys made once a name rather than naturalCompare at
// each of the sort's comparisons; the keys' first eight bytes, held as a
// number, decide most of them without a look at the rest.
void sortNaturally(std::vector<FolderEntry>& entries) {
    struct Item {
        std::uint64_t head;
        std::size_t offset;
        std::size_t size;
        std::size_t index;
    };
    std::string keys;
    keys.reserve(entries.size() * 16);
    std::vector<Item> items;
    items.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t offset = keys.size();
        appendNaturalKey(keys, entries[i].name);
        std::uint64_t head = 0;
        for (std::size_t k = offset; k < offset + 8; ++k) {
            head = (head << 8) | (k < keys.size() ? static_cast<unsigned char>(keys[k]) : 0u);
        }
        items.push_back({head, offset, keys.size() - offset, i});
    }
    const std::string_view all = keys;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int byKey = all.substr(a.offset, a.size).compare(all.substr(b.offset, b.size));
        return byKey != 0 ? byKey < 0 : naturalLess(entries[a.index].name, entries[b.index].name);
    });
    std::vector<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const Item& item : items) {
        sorted.push_back(std::move(entries[item.index]));
    }
    entries = std::move(sorted);
}

// The entries of one folder, read now.
FolderListing readFolder(const std::string& path) {
    FolderListing listing;
    // O_NONBLOCK: a FIFO reached under a folder's name must not hold the walk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return listing;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return listing;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listing;
    }
    listing.readable = true;
    listing.entries.reserve(64);
    listing.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        EntryKind kind = EntryKind::NotFolder;
        if (entry->d_type == DT_DIR) {
            kind = EntryKind::Folder;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            kind = EntryKind::Unknown;
        }
        listing.entries.push_back({name, kind});
    }
    ::closedir(dir);
    sortNaturally(listing.entries);
    return listing;
}

// Threads that may read ahead of a walk: none on one core, where they would
// only take turns with it; a few at most, as the walk, which takes the
// listings one by one, then becomes the slower side.
std::size_t readAheadThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? CPU_COUNT(&cpus)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::clamp(usable - 1, 0, 4));
}

} // namespace

// Reads the folders that a walk has said it will list, on a few threads of
// its own, so that the walk finds them read when it gets there. A walk goes
// depth first: the folders of the latest naming are wanted first, in their
// order, then those of the one before. Listings read and not yet taken are
// few (kMaxAhead); when a sooner folder is named, the one wanted last gives
// way and is read again later, or by the walk itself.
//
// A listing is only ever given to the thread that named its folder, once, in
// answer to the listFolder() that the naming announced: it cannot be older
// than that naming.
class PosixFileSystem::ReadAhead {
public:
    explicit ReadAhead(std::size_t threads) : m_workers(threads) {}

    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        for (Worker& worker : m_workers) {
            if (worker.thread.joinable()) {
                worker.thread.join();
            }
        }
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The folders of one naming, wanted before those of every earlier one.
    void expect(const std::vector<std::string>& folders) {
        std::lock_guard lock(m_mutex);
        const std::size_t depth = m_batches.size();
        Batch& batch = m_batches.emplace_back();
        batch.jobs.reserve(folders.size());
        batch.left = folders.size();
        const std::thread::id owner = std::this_thread::get_id();
        for (std::size_t i = 0; i < folders.size(); ++i) {
            auto job = std::make_unique<Job>();
            job->path = folders[i];
            job->owner = owner;
            job->batch = depth;
            job->index = i;
            m_byPath.emplace(job->path, job.get());
            batch.jobs.push_back(std::move(job));
        }
        startWorkers(folders.size());
        // A thread for each folder: more would only wake to find nothing.
        for (std::size_t i = 0; i < std::min(folders.size(), m_workers.size()); ++i) {
            m_work.notify_one();
        }
    }

    // This thread's walk has stopped: what it named and did not take is
    // dropped, and a listing still being read is dropped once read.
    void abandon() {
        std::lock_guard lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        std::vector<Job*> mine;
        for (const auto& [path, job] : m_byPath) {
            if (job->owner == self) {
                mine.push_back(job);
            }
        }
        for (Job* job : mine) {
            if (job->state == State::Reading) {
                job->owner = std::thread::id();
                job->abandoned = true;
                continue;
            }
            if (job->state == State::Ready) {
                release(*job);
            }
            forget(*job);
        }
        if (!mine.empty()) {
            m_work.notify_all();
        }
    }

    // The listing of path read ahead for this thread, or nothing when it was
    // not named or not yet begun: then the caller reads it itself.
    std::optional<FolderListing> take(const std::string& path) {
        std::unique_lock lock(m_mutex);
        Job* job = find(path);
        if (!job) {
            return std::nullopt;
        }
        while (job->state == State::Reading) {
            job->wanted = true;
            // Rather than wait, read the next folder wanted: on two cores the
            // walk would otherwise only take turns with one reader.
            Job* next = nextToRead();
            if (next && makeRoomFor(*next)) {
                read(*next, lock);
            } else {
                m_ready.wait(lock);
            }
        }
        std::optional<FolderListing> listing;
        const bool wasFull = m_held.size() >= kMaxAhead;
        if (job->state == State::Ready) {
            listing = std::move(job->listing);
            release(*job);
        }
        forget(*job);
        if (wasFull) {
            m_work.notify_one();
        }
        return listing;
    }

private:
    static constexpr std::size_t kMaxAhead = 256;
    // How long a thread stays for more work before it ends; another starts
    // when more comes.
    static constexpr std::chrono::milliseconds kLinger{50};

    enum class State { Waiting, Reading, Ready };

    struct Job {
        std::string path;
        std::thread::id owner;
        std::size_t batch = 0; // depth of its naming in m_batches
        std::size_t index = 0; // place in its naming
        State state = State::Waiting;
        bool wanted = false;    // its walk waits for it: it may not give way
        bool abandoned = false; // its walk stopped while it was being read
        FolderListing listing;
    };

    // The folders of one naming; a job is dropped once taken.
    struct Batch {
        std::vector<std::unique_ptr<Job>> jobs;
        std::size_t firstWaiting = 0; // no job before it waits to be read
        std::size_t left = 0;         // jobs not yet taken
    };

    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    static bool sooner(const Job& a, const Job& b) {
        return a.batch != b.batch ? a.batch > b.batch : a.index < b.index;
    }

    Job* find(const std::string& path) {
        const auto [first, last] = m_byPath.equal_range(path);
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = first; it != last; ++it) {
            if (it->second->owner == self) {
                return it->second;
            }
        }
        return nullptr;
    }

    void release(Job& job) {
        const auto it = std::find(m_held.begin(), m_held.end(), &job);
        *it = m_held.back();
        m_held.pop_back();
    }

    void forget(Job& job) {
        const auto [first, last] = m_byPath.equal_range(job.path);
        for (auto it = first; it != last; ++it) {
            if (it->second == &job) {
                m_byPath.erase(it);
                break;
            }
        }
        Batch& batch = m_batches[job.batch];
        batch.jobs[job.index].reset();
        --batch.left;
        while (!m_batches.empty() && m_batches.back().left == 0) {
            m_batches.pop_back();
        }
    }

    Job* nextToRead() {
        for (std::size_t b = m_batches.size(); b-- > 0;) {
            Batch& batch = m_batches[b];
            while (batch.firstWaiting < batch.jobs.size() &&
                   (!batch.jobs[batch.firstWaiting] ||
                    batch.jobs[batch.firstWaiting]->state != State::Waiting)) {
                ++batch.firstWaiting;
            }
            if (batch.firstWaiting < batch.jobs.size()) {
                return batch.jobs[batch.firstWaiting].get();
            }
        }
        return nullptr;
    }

    // Whether job may be read now, making way for it when it is wanted
    // sooner than a listing already held.
    bool makeRoomFor(const Job& job) {
        if (m_held.size() < kMaxAhead) {
            return true;
        }
        Job* last = nullptr;
        for (Job* held : m_held) {
            if (held->state == State::Ready && !held->wanted && (!last || sooner(*last, *held))) {
                last = held;
            }
        }
        if (!last || !sooner(job, *last)) {
            return false;
        }
        release(*last);
        last->state = State::Waiting;
        last->listing = {};
        Batch& batch = m_batches[last->batch];
        batch.firstWaiting = std::min(batch.firstWaiting, last->index);
        return true;
    }

    void read(Job& job, std::unique_lock<std::mutex>& lock) {
        job.state = State::Reading;
        m_held.push_back(&job);
        lock.unlock();
        // Unlocked: the path is not changed once named, and the job stays
        // until it is taken, which waits for this read.
        FolderListing listing = readFolder(job.path);
        lock.lock();
        if (job.abandoned) {
            release(job);
            forget(job);
            return;
        }
        job.listing = std::move(listing);
        job.state = State::Ready;
        if (job.wanted) {
            m_ready.notify_all();
        }
    }

    // Up to one more thread for each folder named, within the limit.
    void startWorkers(std::size_t named) {
        for (std::size_t slot = 0; slot < m_workers.size() && named > 0; ++slot) {
            Worker& worker = m_workers[slot];
            if (worker.thread.joinable() && !worker.ended) {
                continue;
            }
            if (worker.thread.joinable()) {
                worker.thread.join(); // it has ended: it takes no lock again
            }
            worker.ended = false;
            try {
                worker.thread = std::thread([this, slot] { work(slot); });
            } catch (const std::system_error&) {
                return; // no thread to be had: the walk reads for itself
            }
            --named;
        }
    }

    void work(std::size_t slot) {
        std::unique_lock lock(m_mutex);
        bool idle = false;
        while (!m_stopping) {
            Job* job = nextToRead();
            if (job && makeRoomFor(*job)) {
                read(*job, lock);
                idle = false;
                continue;
            }
            if (idle) {
                break;
            }
            idle = m_work.wait_for(lock, kLinger) == std::cv_status::timeout;
        }
        m_workers[slot].ended = true;
    }

    std::mutex m_mutex;
    std::condition_variable m_work;  // something to read, room to read it, or stop
    std::condition_variable m_ready; // a listing that a walk waits for is read
    bool m_stopping = false;
    std::vector<Worker> m_workers;                            // as many as may run; not resized
    std::vector<Batch> m_batches;                             // the latest naming last
    std::unordered_multimap<std::string_view, Job*> m_byPath; // keys view the jobs' paths
    std::vector<Job*> m_held;                                 // reading or read, not taken
};

PosixFileSystem::PosixFileSystem() : m_types(std::make_unique<TypeCache>()) {
    if (const std::size_t threads = readAheadThreads(); threads > 0) {
        m_readAhead = std::make_unique<ReadAhead>(threads);
    }
    if (const char* delay = std::getenv("FOLDERSHOW_TEST_LIST_DELAY_MS")) {
        m_testListDelayMs = std::clamp(std::atoi(delay), 0, 60000);
    }
}

PosixFileSystem::~PosixFileSystem() = default;

FolderListing PosixFileSystem::listFolder(const std::string& path) {
    if (m_testListDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_testListDelayMs));
    }
    if (m_readAhead) {
        if (std::optional<FolderListing> ready = m_readAhead->take(path)) {
            return std::move(*ready);
        }
    }
    return readFolder(path);
}

void PosixFileSystem::willList(const std::vector<std::string>& folders) {
    if (m_readAhead && !folders.empty()) {
        m_readAhead->expect(folders);
    }
}

void PosixFileSystem::walkStopped() {
    if (m_readAhead) {
        m_readAhead->abandon();
    }
}

bool PosixFileSystem::fileExists(const std::string& path, bool* isFolder) {
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (isFolder) {
        *isFolder = exists && S_ISDIR(info.st_mode);
    }
    return exists;
}

std::string PosixFileSystem::typeOfFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    if (name.empty()) {
        return {};
    }
    // Lower-cased on the stack: most names are short, and this runs for every
    // file of the walk.
    std::array<char, 256> buffer;
    std::string longName;
    std::string_view lower;
    if (name.size() <= buffer.size()) {
        std::transform(name.begin(), name.end(), buffer.begin(),
                       [](char c) { return asciiLower(c); });
        lower = std::string_view(buffer.data(), name.size());
    } else {
        longName = asciiLower(name);
        lower = longName;
    }
    // As the database reads them, "*.jpg" needs something before the dot: a
    // hidden ".jpg" has no suffix.
    std::size_t dot = lower.rfind('.');
    if (dot == 0) {
        dot = std::string_view::npos;
    }
    const GlobFilter& globs = m_types->globs();
    if (globs.complete()) {
        if (globs.mayMatchOtherPattern(lower, dot)) {
            return mimeNameForFileName(fileNameText(name));
        }
        if (dot == std::string_view::npos) {
            return {};
        }
    } else if (dot == std::string_view::npos) {
        return m_types->remembered(
            m_types->byName, name, [name] { return fileNameText(name); }, kMaxNamesRemembered);
    }
    const std::string_view suffix = lower.substr(dot + 1);
    // A neutral stem, so that the answer holds for every name with this suffix.
    return m_types->remembered(
        m_types->bySuffix, suffix, [suffix] { return QStringLiteral("x.") + fileNameText(suffix); },
        kMaxSuffixesRemembered);
}

bool PosixFileSystem::typeConformsTo(const std::string& type, std::string_view identifier) {
    if (type.empty()) {
        return false;
    }
    const bool image = identifier == kTypeImage;
    if (!image && identifier != kTypeMp3) {
        const QMimeDatabase database;
        const QMimeType mime = database.mimeTypeForName(QString::fromStdString(type));
        return mime.isValid() && mime.inherits(fileNameText(identifier));
    }
    Conformance answer;
    bool known = false;
    {
        std::lock_guard lock(m_types->mutex);
        if (auto it = m_types->conformance.find(type); it != m_types->conformance.end()) {
            answer = it->second;
            known = true;
        }
    }
    if (!known) {
        answer = conformanceOf(type);
        std::lock_guard lock(m_types->mutex);
        m_types->conformance.emplace(type, answer);
    }
    return image ? answer.image : answer.mp3;
}

} // namespace platform::qt
