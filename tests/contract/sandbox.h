#pragma once

// A temporary folder tree built from a table of relative paths, removed again
// when the sandbox goes:
//   "a/b/c.jpg"        an empty file, with every folder above it
//   "a/empty/"         a folder
//   "a/up -> ../.."    a symbolic link (the target is taken as written)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testing_support {

// Whether a user with no rights of its own may walk down to path: every
// folder above it lets others through.
inline bool everyoneCanWalkTo(const std::filesystem::path& path) {
    std::error_code error;
    for (std::filesystem::path p = std::filesystem::absolute(path, error); !p.empty();
         p = p.parent_path()) {
        const auto perms = std::filesystem::status(p, error).permissions();
        if (error ||
            (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
            return false;
        }
        if (p == p.root_path()) {
            break;
        }
    }
    return true;
}

class Sandbox {
public:
    explicit Sandbox(std::initializer_list<std::string_view> layout = {}) {
        // In the temporary folder given, unless a less privileged user could
        // not reach it there (a build inside a folder only its owner may
        // enter): then in /tmp, which every user may walk.
        std::filesystem::path parent = std::filesystem::temp_directory_path();
        if (!everyoneCanWalkTo(parent)) {
            parent = "/tmp";
        }
        std::string pattern = (parent / "foldershow-sandbox-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a sandbox folder");
        }
        m_root = pattern;
        // Open to every user, so that a test may walk it with fewer rights.
        std::filesystem::permissions(
            m_root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
        for (std::string_view line : layout) {
            add(line);
        }
    }

    ~Sandbox() {
        std::error_code ignored;
        for (const auto& locked : m_locked) {
            std::filesystem::permissions(locked, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(m_root, ignored);
    }

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    void add(std::string_view line) {
        const auto arrow = line.find(" -> ");
        if (arrow != std::string_view::npos) {
            const std::filesystem::path link = m_root / std::string(line.substr(0, arrow));
            std::filesystem::create_directories(link.parent_path());
            std::filesystem::create_symlink(std::string(line.substr(arrow + 4)), link);
        } else if (!line.empty() && line.back() == '/') {
            std::filesystem::create_directories(m_root / std::string(line));
        } else {
            const std::filesystem::path file = m_root / std::string(line);
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).flush();
        }
    }

    // Takes every right away from a folder (or file); undone on removal.
    void lock(std::string_view relative) {
        const std::filesystem::path p = m_root / std::string(relative);
        std::filesystem::permissions(p, std::filesystem::perms::none);
        m_locked.push_back(p);
    }

    // The absolute path of an entry, as bytes; "" for the sandbox itself.
    std::string path(std::string_view relative = {}) const {
        return relative.empty() ? m_root.string() : (m_root / std::string(relative)).string();
    }

    // Absolute paths of entries, in the order given.
    std::vector<std::string> paths(std::initializer_list<std::string_view> relatives) const {
        std::vector<std::string> out;
        for (auto relative : relatives) {
            out.push_back(path(relative));
        }
        return out;
    }

private:
    std::filesystem::path m_root;
    std::vector<std::filesystem::path> m_locked;
};

} // namespace testing_support
