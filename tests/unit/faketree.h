#pragma once

// A tree of folders, files and links laid out in the fake file system from
// lines of text, the way a test reads it:
//   "a/b.jpg"         a file, its folders made
//   "a/empty/"        a folder
//   "a/pics -> ../b"  a link, its target as given
// Paths come out absolute, under a root of the tree's own.

#include "platform/fake/fakefilesystem.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class FakeTree {
public:
    explicit FakeTree(platform::fake::FakeFileSystem& files,
                      std::initializer_list<std::string_view> layout = {})
        : m_files(files) {
        m_files.addFolder(m_root);
        for (std::string_view line : layout) {
            add(line);
        }
    }

    void add(std::string_view line) {
        const auto arrow = line.find(" -> ");
        if (arrow != std::string_view::npos) {
            m_files.addLink(path(line.substr(0, arrow)), std::string(line.substr(arrow + 4)));
        } else if (!line.empty() && line.back() == '/') {
            m_files.addFolder(path(line.substr(0, line.size() - 1)));
        } else {
            m_files.addFile(path(line));
        }
    }

    // The folder can no longer be listed.
    void lock(std::string_view relative) { m_files.lock(path(relative)); }

    // The absolute path of an entry; the root for "".
    std::string path(std::string_view relative = {}) const {
        return relative.empty() ? m_root : m_root + "/" + std::string(relative);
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
    platform::fake::FakeFileSystem& m_files;
    const std::string m_root = "/tree";
};

} // namespace testing_support
