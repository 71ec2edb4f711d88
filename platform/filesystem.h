#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the folder listing already knows of an entry, so that a walk need not
// ask again. Unknown covers symbolic links and file systems that do not say:
// only for those must the caller ask fileExists().
enum class EntryKind { Folder, NotFolder, Unknown };

struct FolderEntry {
    std::string name; // bytes, as the file system holds them
    EntryKind kind = EntryKind::Unknown;
};

// Identity of a folder on disk (device and inode), to recognise a folder met
// again through a link.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct FolderListing {
    bool readable = false; // false: not a folder, missing or not readable; entries empty
    FolderId id;
    std::vector<FolderEntry> entries;
};

// Type identifiers the collector tests against.
inline constexpr std::string_view kTypeImage = "public.image";
inline constexpr std::string_view kTypeMp3 = "public.mp3";
// Every kind of sound file (MP3, FLAC, Ogg, Opus, M4A, WAV...), playlists not
// included.
inline constexpr std::string_view kTypeAudio = "public.audio";

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The entries of one folder, hidden ones included, "." and ".." excluded,
    // in the order a file manager shows them: natural order (img2 before
    // img10), case-insensitive, byte order breaking ties.
    virtual FolderListing listFolder(const std::string& path) = 0;

    // A walk's word that the calling thread will soon list each of these
    // folders with listFolder(), once: those of a later call before those of
    // an earlier one, each call's in order. The file system may read them
    // ahead meanwhile; a listing so read is never older than this call. A
    // hint, free to ignore.
    virtual void willList(const std::vector<std::string>& /*folders*/) {}

    // A walk's word that the calling thread has stopped before its end: it
    // will list none of the folders it named and has not listed yet.
    virtual void walkStopped() {}

    // Whether path exists, following a link at its end; *isFolder (when given)
    // says whether it is a folder.
    virtual bool fileExists(const std::string& path, bool* isFolder) = 0;

    // The type of the file, judged by its name alone (no file is opened):
    // a MIME type name such as "image/jpeg", or "" when unknown.
    virtual std::string typeOfFile(const std::string& path) = 0;

    // Whether a type from typeOfFile() conforms to kTypeImage (every image
    // type), kTypeMp3 (MPEG audio layer 3) or kTypeAudio (every audio type).
    virtual bool typeConformsTo(const std::string& type, std::string_view identifier) = 0;

    // When the file was last changed, in seconds since the epoch (following
    // a link at its end); none when it cannot be told.
    virtual std::optional<std::int64_t> modificationTime(const std::string& /*path*/) {
        return std::nullopt;
    }
};

// base + "/" + name, with exactly one separator between them; an empty name
// leaves base as it is, and a trailing separator on base is not doubled.
std::string appendPathComponent(const std::string& base, const std::string& name);

} // namespace platform
