/*
 * Holds settings in two separate maps, one for path lists and one for single texts, so the same
 * key can have an entry in each. Storing something empty removes the key.
 */
#pragma once

// Settings kept in memory.

#include "platform/settings.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fake {

// Settings in memory: what a test stores is there for the next read.
class FakeSettings : public Settings {
public:
    std::vector<std::string> paths(std::string_view key) const override {
        const auto found = values.find(std::string(key));
        return found == values.end() ? std::vector<std::string>{} : found->second;
    }
    void setPaths(std::string_view key, const std::vector<std::string>& paths) override {
        // Counts calls, not changes: removing an absent key or storing the same list again still
        // adds one.
        ++writes;
        if (paths.empty()) {
            // Reading the key afterwards gives an empty list, just as if it had never been set.
            values.erase(std::string(key));
        } else {
            values[std::string(key)] = paths;
        }
    }
    std::optional<std::string> value(std::string_view key) const override {
        const auto found = texts.find(std::string(key));
        return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void setValue(std::string_view key, std::string_view value) override {
        ++writes;
        if (value.empty()) {
            // After this, value() gives nullopt rather than an empty string.
            texts.erase(std::string(key));
        } else {
            texts[std::string(key)] = std::string(value);
        }
    }
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, std::string> texts;
    int writes = 0;
};

} // namespace platform::fake
