#include "platform/qt/posixfilesystem.h"

#include "platform/qt/naturalorder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::qt {

namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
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
    bool mayMatchOtherPattern(const std::string& name, std::size_t dot) const {
        if (m_exact.find(name) != m_exact.end()) {
            return true;
        }
        if (dot == std::string::npos) {
            for (const std::string& tail : m_tails) {
                if (name.size() >= tail.size() &&
                    name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                    return true;
                }
            }
        } else if (!m_exactCaseSuffixes.empty() &&
                   m_exactCaseSuffixes.find(std::string_view(name).substr(dot + 1)) !=
                       m_exactCaseSuffixes.end()) {
            return true;
        } else if (!m_compound.empty()) {
            std::size_t pos = dot;
            for (std::size_t parts = 2; parts <= m_compoundParts && pos > 0; ++parts) {
                pos = name.rfind('.', pos - 1);
                if (pos == std::string::npos) {
                    break;
                }
                if (m_compound.find(std::string_view(name).substr(pos + 1)) != m_compound.end()) {
                    return true;
                }
            }
        }
        for (const WildPattern& wild : m_wild) {
            if (name.find(wild.mustHold) != std::string::npos && globMatches(wild.pattern, name)) {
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
                m_exact.insert(std::move(pattern));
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
            m_exact.insert(std::move(pattern));
            return;
        }
        addWild(std::move(pattern));
    }

    // A pattern with wildcards, and its longest run of plain characters,
    // which a matching name must hold somewhere: most names fail that test.
    struct WildPattern {
        std::string pattern;
        std::string mustHold;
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
        m_wild.push_back({std::move(pattern), std::move(longest)});
    }

    bool m_complete = false;
    std::unordered_set<std::string> m_exact;                // "makefile", "cmakelists.txt"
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
    std::unordered_map<std::string, std::string> bySuffix;
    std::unordered_map<std::string, std::string> byName;
    std::unordered_map<std::string, Conformance> conformance;

    const GlobFilter& globs() {
        std::call_once(filterOnce, [this] { filter.load(); });
        return filter;
    }

    // The database's answer for askedName, remembered under key; a map that
    // reaches limit starts again rather than grow without end.
    std::string remembered(std::unordered_map<std::string, std::string>& map,
                           const std::string& key, const QString& askedName, std::size_t limit) {
        {
            std::lock_guard lock(mutex);
            if (auto it = map.find(key); it != map.end()) {
                return it->second;
            }
        }
        std::string answer = mimeNameForFileName(askedName);
        std::lock_guard lock(mutex);
        if (map.size() >= limit) {
            map.clear();
        }
        map.emplace(key, answer);
        return answer;
    }
};

PosixFileSystem::PosixFileSystem() : m_types(std::make_unique<TypeCache>()) {}

PosixFileSystem::~PosixFileSystem() = default;

FolderListing PosixFileSystem::listFolder(const std::string& path) {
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
    std::sort(
        listing.entries.begin(), listing.entries.end(),
        [](const FolderEntry& a, const FolderEntry& b) { return naturalLess(a.name, b.name); });
    return listing;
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
    const std::string lower = asciiLower(name);
    // As the database reads them, "*.jpg" needs something before the dot: a
    // hidden ".jpg" has no suffix.
    std::size_t dot = lower.rfind('.');
    if (dot == 0) {
        dot = std::string::npos;
    }
    const GlobFilter& globs = m_types->globs();
    if (globs.complete()) {
        if (globs.mayMatchOtherPattern(lower, dot)) {
            return mimeNameForFileName(fileNameText(name));
        }
        if (dot == std::string::npos) {
            return {};
        }
    } else if (dot == std::string::npos) {
        return m_types->remembered(m_types->byName, std::string(name), fileNameText(name),
                                   kMaxNamesRemembered);
    }
    std::string suffix = lower.substr(dot + 1);
    // A neutral stem, so that the answer holds for every name with this suffix.
    const QString probe = QStringLiteral("x.") + fileNameText(suffix);
    return m_types->remembered(m_types->bySuffix, suffix, probe, kMaxSuffixesRemembered);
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
