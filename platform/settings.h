#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the application keeps from one run to the next. Each key holds a list
// of paths, kept as the bytes they are on disk.
class Settings {
public:
    virtual ~Settings() = default;
    // The paths stored under key, in the order they were stored; none when the
    // key was never written.
    virtual std::vector<std::string> paths(std::string_view key) const = 0;
    // Replaces what key holds. An empty list removes the key.
    virtual void setPaths(std::string_view key, const std::vector<std::string>& paths) = 0;
    // One value under key, as text; none when the key was never written.
    virtual std::optional<std::string> value(std::string_view key) const = 0;
    // Replaces what key holds. An empty text removes the key.
    virtual void setValue(std::string_view key, std::string_view value) = 0;
};

} // namespace platform
