/*
 * Serves images from sizes and plays out slow preparations by counting down. prepare() queues a
 * call whose path has a count left, and finishPreparing() lowers the counts and answers the queue.
 */
#include "platform/fake/fakeimageloader.h"

#include <set>

namespace platform::fake {

Image FakeImageLoader::load(const std::string& path) {
    loads.push_back(path);
    auto it = sizes.find(path);
    if (it == sizes.end()) {
        return {};
    }
    return Image(std::make_shared<FakeImageData>(it->second.first, it->second.second));
}

bool FakeImageLoader::prepare(const std::string& path, Size drawSize,
                              std::function<void()> whenReady) {
    (void)drawSize;
    prepared.push_back(path);
    const auto it = preparations.find(path);
    if (it == preparations.end() || it->second <= 0) {
        // whenReady is dropped unused here; the true result is the whole answer.
        return true;
    }
    m_waiting.emplace_back(path, std::move(whenReady));
    return false;
}

bool FakeImageLoader::awaitReady(const std::string& path, Size drawSize) {
    awaited.push_back(path);
    // The result is settled before whileAwaiting runs. An unready path still joins the queue, with
    // an empty callback.
    const bool ready = prepare(path, drawSize, {});
    if (whileAwaiting) {
        whileAwaiting();
    }
    return ready;
}

int FakeImageLoader::finishPreparing() {
    std::vector<std::pair<std::string, std::function<void()>>> waiting;
    // Swapped out first, so a callback may call prepare() again and its request waits for the next
    // round.
    waiting.swap(m_waiting);
    std::set<std::string> done;
    for (const auto& entry : waiting) {
        if (done.insert(entry.first).second) {
            --preparations[entry.first];
        }
    }
    for (auto& entry : waiting) {
        if (entry.second) {
            entry.second();
        }
    }
    return static_cast<int>(waiting.size());
}

} // namespace platform::fake
