/*
 * Keeps a folder tree as a flat map from absolute path to node, where each folder also holds the
 * names of its children. The add calls go through make(), which builds missing parents first, so a
 * node and its name in the parent appear together. Queries first pass the path to resolve(), which
 * follows links and returns the path of the real node, then look that path up in the map. Type
 * questions use the path's suffix or the type string alone and never consult the tree.
 */
#include "platform/fake/fakefilesystem.h"

#include "platform/naturalorder.h"

#include <algorithm>
#include <cctype>

namespace platform::fake {

namespace {

// The root is its own parent, so ".." at the top stays there: "/a/b" gives "/a", while "/a" and
// "/" both give "/".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty pieces are dropped, so doubled and trailing slashes do not matter: "/a//b/" gives "a" and
// "b".
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no slash left, find() gives npos; min() turns that into the end of the path, so the
        // last piece is cut there and the loop ends.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            parts.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return parts;
}

// As the kernel gives up on a chain of links.
constexpr int kMaxLinkDepth = 40;

} // namespace

// Callers check first that path is absent, since an existing node would get a new inode here.
// Parents are made before the number is taken: in an empty tree, adding "/a/b.jpg" numbers "/" 1,
// "/a" 2 and the file 3.
FakeFileSystem::Node& FakeFileSystem::make(const std::string& path, Node::Kind kind) {
    if (path != "/") {
        addFolder(parentOf(path));
        m_nodes[parentOf(path)].children.insert(nameOf(path));
    }
    Node& node = m_nodes[path];
    node.kind = kind;
    node.inode = m_nextInode++;
    return node;
}

void FakeFileSystem::addFolder(const std::string& path) {
    if (!m_nodes.count(path)) {
        make(path, Node::Kind::Folder);
    }
}

void FakeFileSystem::addFile(const std::string& path) {
    if (!m_nodes.count(path)) {
        make(path, Node::Kind::File);
    }
}

void FakeFileSystem::addLink(const std::string& path, const std::string& target) {
    if (!m_nodes.count(path)) {
        make(path, Node::Kind::Link).target = target;
    }
}

void FakeFileSystem::lock(const std::string& path) {
    auto it = m_nodes.find(path);
    if (it != m_nodes.end()) {
        it->second.locked = true;
    }
}

void FakeFileSystem::remove(const std::string& path) {
    auto it = m_nodes.find(path);
    if (it == m_nodes.end()) {
        return;
    }
    m_nodes[parentOf(path)].children.erase(nameOf(path));
    // A copy, because each recursive remove() erases its name from this node's own set, which
    // would upset a loop running over it.
    const std::set<std::string> children = it->second.children;
    for (const auto& child : children) {
        remove(appendPathComponent(path, child));
    }
    m_nodes.erase(path);
}

// Walks the path one piece at a time, with at holding the real path reached so far. If "/l" links
// to "pics", "/l/a.jpg" goes to "/pics" and then to "/pics/a.jpg".
std::optional<std::string> FakeFileSystem::resolve(const std::string& path, bool followLast,
                                                   int depth) const {
    // A link that leads back to itself would otherwise recurse without end; the depth grows by one
    // for each link nested in another's resolution.
    if (depth > kMaxLinkDepth) {
        return std::nullopt;
    }
    const std::vector<std::string> parts = componentsOf(path);
    std::string at = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // Climbs from the real folder, not from the link that led to it, because at has
            // already been replaced by the link's destination.
            at = parentOf(at);
            continue;
        }
        const auto here = m_nodes.find(at);
        if (here == m_nodes.end() || here->second.kind != Node::Kind::Folder ||
            here->second.locked) {
            return std::nullopt; // not a folder, or one that cannot be searched
        }
        const std::string next = appendPathComponent(at, part);
        const auto node = m_nodes.find(next);
        if (node == m_nodes.end()) {
            return std::nullopt;
        }
        const bool last = i + 1 == parts.size();
        // A link in the middle of a path must be followed to go on; only a final one can be
        // returned as itself.
        if (node->second.kind == Node::Kind::Link && (!last || followLast)) {
            const std::string& target = node->second.target;
            // A relative target starts from the folder holding the link. Passing true makes a link
            // to a link resolve down to its end.
            const auto reached =
                resolve(target.rfind('/', 0) == 0 ? target : appendPathComponent(at, target), true,
                        depth + 1);
            if (!reached) {
                return std::nullopt;
            }
            at = *reached;
        } else {
            at = next;
        }
    }
    return at;
}

FolderListing FakeFileSystem::listFolder(const std::string& path) {
    // Noted before the path is resolved, so failed listings are recorded too.
    listed.push_back(path);
    FolderListing listing;
    const auto at = resolve(path, true);
    // The lookup can still fail after resolve() succeeds: "/" resolves even in a tree where
    // nothing has been added.
    const auto found = at ? m_nodes.find(*at) : m_nodes.end();
    if (found == m_nodes.end() || found->second.kind != Node::Kind::Folder ||
        found->second.locked) {
        return listing;
    }
    const Node& node = found->second;
    listing.readable = true;
    // The inode comes from the resolved node, which is what gives a folder the same identity
    // through a link as by its own path.
    listing.id = {1, node.inode};
    for (const auto& child : node.children) {
        const Node::Kind kind = m_nodes.at(appendPathComponent(*at, child)).kind;
        // Links are not followed here, so a caller has to ask fileExists() whether one leads to a
        // folder.
        listing.entries.push_back({child, kind == Node::Kind::Link     ? EntryKind::Unknown
                                          : kind == Node::Kind::Folder ? EntryKind::Folder
                                                                       : EntryKind::NotFolder});
    }
    sortNaturally(listing.entries);
    return listing;
}

// A link whose target is missing does not exist by this test. A locked folder does, but nothing
// beneath it can be reached.
bool FakeFileSystem::fileExists(const std::string& path, bool* isFolder) {
    const auto at = resolve(path, true);
    const auto found = at ? m_nodes.find(*at) : m_nodes.end();
    if (isFolder) {
        *isFolder = found != m_nodes.end() && found->second.kind == Node::Kind::Folder;
    }
    return found != m_nodes.end();
}

std::string FakeFileSystem::typeOfFile(const std::string& path) {
    auto dot = path.find_last_of('.');
    // A slash after the last dot means the dot belongs to a folder's name, as in "/a.b/c", so the
    // file has no suffix.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return {};
    }
    std::string suffix = path.substr(dot + 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string> kTypes = {
        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},   {"png", "image/png"},
        {"gif", "image/gif"},   {"tif", "image/tiff"},    {"tiff", "image/tiff"},
        {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"bmp", "image/bmp"},
        {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},     {"flac", "audio/flac"},
        {"wav", "audio/x-wav"}, {"m4a", "audio/mp4"},     {"m3u", "audio/x-mpegurl"},
    };
    const auto found = kTypes.find(suffix);
    return found == kTypes.end() ? std::string() : found->second;
}

bool FakeFileSystem::typeConformsTo(const std::string& type, std::string_view identifier) {
    if (identifier == kTypeImage) {
        return type.rfind("image/", 0) == 0;
    }
    if (identifier == kTypeMp3) {
        return type == "audio/mpeg";
    }
    if (identifier == kTypeAudio) {
        // A playlist's type starts with "audio/" too, but it must not count as sound.
        return type.rfind("audio/", 0) == 0 && type != "audio/x-mpegurl";
    }
    return false;
}

} // namespace platform::fake
