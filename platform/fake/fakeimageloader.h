#pragma once

// Images by path, and preparations that finish when the test says.

#include "platform/image.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::fake {

class FakeImageData : public ImageData {
public:
    FakeImageData(int w, int h) : m_w(w), m_h(h) {}
    int pixelsWide() const override { return m_w; }
    int pixelsHigh() const override { return m_h; }
    Size size() const override { return {double(m_w), double(m_h)}; }
    void prepareToDraw(Size drawSize) const override { preparedSize = drawSize; }
    // The size the image was last readied to be drawn at.
    mutable Size preparedSize;

private:
    int m_w, m_h;
};

// Images by path: a path in sizes loads with that pixel size, any other path
// is unreadable.
class FakeImageLoader : public ImageLoader {
public:
    Image load(const std::string& path) override;
    void prefetch(const std::string& path, Size drawSize) override {
        prefetched.push_back(path);
        (void)drawSize;
    }
    // Each plan as given: the slides from the one on screen on, and the interval.
    void planAhead(const std::vector<std::string>& coming, Size drawSize,
                   double interval) override {
        plans.push_back(coming);
        intervals.push_back(interval);
        (void)drawSize;
    }
    std::vector<std::vector<std::string>> plans;
    std::vector<double> intervals;
    // Ready unless the path has preparations left to go; a call that finds
    // it not ready keeps whenReady for finishPreparing().
    bool prepare(const std::string& path, Size drawSize, std::function<void()> whenReady) override;
    // As prepare(), after running whileAwaiting (when set) as the event loop
    // would run events during the wait.
    bool awaitReady(const std::string& path, Size drawSize) override;
    std::function<void()> whileAwaiting;
    std::vector<std::string> awaited;
    // As the loader's worker and the main loop would: every preparation asked
    // for is over (each such path needs one fewer), and the kept callbacks
    // run in order. Returns how many calls were answered.
    int finishPreparing();
    std::map<std::string, std::pair<int, int>> sizes;
    std::vector<std::string> loads;
    std::vector<std::string> prefetched;
    // How many preparations a path needs before prepare() reports it ready;
    // a path not here is ready. More than one: a file that keeps changing.
    std::map<std::string, int> preparations;
    std::vector<std::string> prepared; // every prepare() call's path, in order

private:
    std::vector<std::pair<std::string, std::function<void()>>> m_waiting;
};

} // namespace platform::fake
