#pragma once

#include "platform/image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::qt {

// Reads image files through Qt's image plugins, upright (EXIF orientation
// applied), first frame or page only. load() reads only the file's header and
// returns at once; the pixels are decoded when first drawn, at the size they
// are drawn (a JPEG at 1/2, 1/4 or 1/8 scale where that is enough), and kept
// with the image so that repainting the same slide decodes nothing.
// prefetch() and prepare() decode the next slide on one worker thread; load()
// hands that copy out only while the file is unchanged since. prepare()
// answers on the thread that made the loader, through its event loop.
class QtImageLoader : public ImageLoader {
public:
    // Images whose 32-bit pixels would take more than this are refused, before
    // any decoding.
    static constexpr std::size_t kMemoryLimitBytes = std::size_t{256} * 1024 * 1024;
    // Up to this many stored pixels a picture decodes on the main thread in
    // about 20 ms at most (measured: 9 ms for a baseline JPEG, 14 for a
    // progressive one, 21 for a noisy PNG), shown at once rather than after a
    // black moment; larger ones are prepared on the worker.
    static constexpr std::int64_t kPrepareAbovePixels = std::int64_t{1024} * 1024;

    QtImageLoader();
    ~QtImageLoader() override;
    QtImageLoader(const QtImageLoader&) = delete;
    QtImageLoader& operator=(const QtImageLoader&) = delete;

    Image load(const std::string& path) override;
    void prefetch(const std::string& path, Size drawSize) override;
    bool prepare(const std::string& path, Size drawSize, std::function<void()> whenReady) override;

    // Whether a copy of path made by prefetch() or prepare() is ready and waiting.
    bool hasPrepared(const std::string& path) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::qt
