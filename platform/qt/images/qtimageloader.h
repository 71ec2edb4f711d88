#pragma once

// The image service: slides read through the decoder process, the next one
// prepared ahead on a work lane.

#include "platform/filesystem.h"
#include "platform/image.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace platform::qt {

// Reads image files through the picture decoder process (see
// DecoderProcess): this process opens each file, checks that it is a regular
// file, and hands the decoder the open descriptor; the decoder answers with
// the picture's upright size and its pixels, decoded at the size they are
// drawn (a JPEG at 1/2, 1/4 or 1/8 scale where that is enough), upright
// (EXIF orientation applied), first frame or page only. Nothing here decodes
// a picture. A file the decoder cannot read, or that makes it miss its
// deadline, die or run out of memory, gives a null image.
//
// prefetch() and prepare() have the next slide decoded on a work lane one
// wide (one picture at a time goes to the decoder; a newer hint replaces one
// not yet begun); load() hands that copy out only while the file is unchanged
// since, and otherwise waits for the decoder itself. prepare() answers on the
// thread that made the loader, through its event loop.
class QtImageLoader : public ImageLoader {
public:
    // types: the file-type service that names each file's MIME type (camera
    // RAW files are told apart by it); none for a service of the loader's
    // own. decoderPath: the decoder program; empty for the installed one.
    explicit QtImageLoader(FileSystem* types = nullptr, std::string decoderPath = {});
    ~QtImageLoader() override;
    QtImageLoader(const QtImageLoader&) = delete;
    QtImageLoader& operator=(const QtImageLoader&) = delete;

    Image load(const std::string& path) override;
    void prefetch(const std::string& path, Size drawSize) override;
    bool prepare(const std::string& path, Size drawSize, std::function<void()> whenReady) override;
    bool awaitReady(const std::string& path, Size drawSize) override;

    // Whether a copy of path made by prefetch() or prepare() is ready and waiting.
    bool hasPrepared(const std::string& path) const;

    // Whether no preparation is waiting or under way.
    bool isIdle() const;
    // Waits, at most timeout, until it is; whether it is. For tests and
    // benchmarks that stand in for the time a real second gives the loader.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // The decoder process running now, 0 when none runs.
    pid_t decoderProcessId() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::qt
