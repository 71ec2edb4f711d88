#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class WorkProgress;
}

// Walks chosen folders into one flat list of image or MP3 file paths.
class FileUtil {
public:
    static constexpr std::int32_t kImages = 1;
    static constexpr std::int32_t kMusic = 2; // any value other than kImages means music
    // Music of every format, not MP3 alone.
    static constexpr std::int32_t kAllAudio = 3;

    FileUtil() = default;

    // Appends to fileList every qualifying file under each folder, in the
    // order given, depth first; then shuffles the whole list when asked.
    void GetAllFile(const std::vector<std::string>& folderURLs, std::vector<std::string>& fileList,
                    std::int32_t fileType, bool shuffle);

    // The same walk for a worker thread: tells progress how many files it
    // has found as it goes, and stops early, neither finishing nor
    // shuffling, once progress says it is cancelled. Returns false when it
    // stopped early.
    bool GetAllFile(const std::vector<std::string>& folderURLs, std::vector<std::string>& fileList,
                    std::int32_t fileType, bool shuffle, platform::WorkProgress& progress);

    // Appends the qualifying files under one folder and all folders below it.
    void GetAllFileSub(const std::string& path, std::vector<std::string>& fileList,
                       std::int32_t fileType);

    // The walk's own shuffle, for a list put in another order first or shown
    // once more.
    static void shuffleInPlace(std::vector<std::string>& fileList);

private:
    // False when progress said stop.
    static bool gather(const std::string& path, std::vector<std::string>& fileList,
                       std::string_view type, platform::WorkProgress* progress);
};
