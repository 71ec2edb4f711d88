// File types by name: the suffix and name caches in front of the MIME
// database, and the answers for image and MP3.

#include "platform/qt/files/filetypes.h"

#include "platform/filesystem.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>

namespace platform::qt {

namespace {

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

// Suffixes are few in any library; names without a dot (remembered only when
// the patterns are unknown) may be many.
constexpr std::size_t kMaxSuffixesRemembered = 65536;
constexpr std::size_t kMaxNamesRemembered = 4096;

} // namespace

FileTypes::Conformance FileTypes::conformanceOf(const std::string& type) {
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
    // Playlists are audio/* by name but hold no sound of their own.
    static const QStringList kPlaylists = {
        QStringLiteral("audio/x-mpegurl"), QStringLiteral("audio/x-scpls"),
        QStringLiteral("audio/x-ms-asx"),  QStringLiteral("audio/x-iriver-pla"),
        QStringLiteral("audio/x-ms-wax"),  QStringLiteral("audio/x-cue")};
    const QString audioPrefix = QStringLiteral("audio/");
    const bool playlist = std::any_of(kPlaylists.begin(), kPlaylists.end(),
                                      [&](const QString& p) { return mime.inherits(p); });
    out.audio = !playlist && name.startsWith(audioPrefix);
    return out;
}

const GlobFilter& FileTypes::patterns() {
    std::call_once(m_filterOnce, [this] { m_filter.load(); });
    return m_filter;
}

template <typename MakeName>
std::string FileTypes::remembered(TextMap<std::string>& map, std::string_view key,
                                  MakeName askedName, std::size_t limit) {
    {
        std::lock_guard lock(m_mutex);
        if (auto it = map.find(key); it != map.end()) {
            return it->second;
        }
    }
    std::string answer = mimeNameForFileName(askedName());
    std::lock_guard lock(m_mutex);
    if (map.size() >= limit) {
        map.clear();
    }
    map.emplace(key, answer);
    return answer;
}

std::string FileTypes::typeOfFile(const std::string& path) {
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
    const GlobFilter& globs = patterns();
    if (globs.complete()) {
        if (globs.mayMatchOtherPattern(lower, dot)) {
            return mimeNameForFileName(fileNameText(name));
        }
        if (dot == std::string_view::npos) {
            return {};
        }
    } else if (dot == std::string_view::npos) {
        return remembered(
            m_byName, name, [name] { return fileNameText(name); }, kMaxNamesRemembered);
    }
    const std::string_view suffix = lower.substr(dot + 1);
    // A neutral stem, so that the answer holds for every name with this suffix.
    return remembered(
        m_bySuffix, suffix, [suffix] { return QStringLiteral("x.") + fileNameText(suffix); },
        kMaxSuffixesRemembered);
}

bool FileTypes::typeConformsTo(const std::string& type, std::string_view identifier) {
    if (type.empty()) {
        return false;
    }
    const bool image = identifier == kTypeImage;
    const bool audio = identifier == kTypeAudio;
    if (!image && !audio && identifier != kTypeMp3) {
        const QMimeDatabase database;
        const QMimeType mime = database.mimeTypeForName(QString::fromStdString(type));
        return mime.isValid() && mime.inherits(fileNameText(identifier));
    }
    Conformance answer;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_conformance.find(type); it != m_conformance.end()) {
            answer = it->second;
            known = true;
        }
    }
    if (!known) {
        answer = conformanceOf(type);
        std::lock_guard lock(m_mutex);
        m_conformance.emplace(type, answer);
    }
    return image ? answer.image : audio ? answer.audio : answer.mp3;
}

} // namespace platform::qt
