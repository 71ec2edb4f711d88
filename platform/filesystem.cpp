/*
 * Joins two path pieces as plain text, without consulting the disk.
 */
#include "platform/filesystem.h"

namespace platform {

std::string appendPathComponent(const std::string& base, const std::string& name) {
    if (name.empty()) {
        return base;
    }
    std::string out = base;
    std::size_t start = 0;
    while (start < name.size() && name[start] == '/') {
        ++start;
    }
    // An empty base gets the slash too: "" and "a" give "/a", an absolute path.
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out.append(name, start, std::string::npos);
    return out;
}

} // namespace platform
