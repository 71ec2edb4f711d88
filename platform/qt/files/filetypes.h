#pragma once

// File types judged by name alone, as the desktop's MIME database
// (shared-mime-info) names them, and whether a type is an image or MP3:
// answers the walk asks for every file, so most come from caches.

#include "platform/qt/files/asciitext.h"
#include "platform/qt/files/globfilter.h"

#include <mutex>
#include <string>
#include <string_view>

namespace platform::qt {

// Safe to call from any thread.
class FileTypes {
public:
    // The MIME type name of the file at path by its name, "" when unknown.
    std::string typeOfFile(const std::string& path);
    // Whether type is or inherits identifier (kTypeImage and kTypeMp3 are
    // the desktop's image/ types and audio/mpeg).
    bool typeConformsTo(const std::string& type, std::string_view identifier);

private:
    struct Conformance {
        bool image = false;
        bool mp3 = false;
        bool audio = false;
    };
    static Conformance conformanceOf(const std::string& type);

    // Read at the first question.
    const GlobFilter& patterns();

    // The database's answer for the name that askedName() makes, remembered
    // under key; a map that reaches limit starts again rather than grow
    // without end. The name is made only when the answer is not yet known:
    // making it costs more than the rest of a known answer.
    template <typename MakeName>
    std::string remembered(TextMap<std::string>& map, std::string_view key, MakeName askedName,
                           std::size_t limit);

    std::once_flag m_filterOnce;
    GlobFilter m_filter;

    std::mutex m_mutex;
    TextMap<std::string> m_bySuffix;
    TextMap<std::string> m_byName;
    TextMap<Conformance> m_conformance;
};

} // namespace platform::qt
