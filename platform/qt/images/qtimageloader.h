#pragma once

// The image service: slides read through decoder processes, the coming ones
// prepared ahead on a small pool of them.

#include "platform/filesystem.h"
#include "platform/image.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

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
// planAhead() has the coming slides decoded in show order, as far ahead as
// kAheadSlides and a memory budget of kFrameBudget frames of the drawing size
// allow, on a pool of at most poolSize() decoders, each a process of its own
// confined as one is. A decoder is started when work waits whose slide is due
// within kSoonDue and every running one has been on a picture for
// kSlowPicture (at once for a slide wanted on screen now), and ended after
// kIdleEnd without work: a show whose pictures one decoder keeps ahead of
// runs on one. A picture asked for ahead may take until a little
// after its slide is due, within DecoderProcess::kDeadline and
// kLongestDeadline; a plan that leaves a slide out drops its work not yet
// begun. load() hands a prepared copy out only while the file is unchanged
// since, and otherwise waits for a decoder. prepare() answers on the thread
// that made the loader, through its event loop.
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
    void planAhead(const std::vector<std::string>& coming, Size drawSize, double interval) override;
    // Starts a decoder, if none runs, so that it is ready for the first
    // slide; it ends as any idle one does.
    void expectShow() override;

    // How many slides past the one on screen are prepared at most.
    static constexpr int kAheadSlides = 5;
    // How many frames of the drawing size the slide on screen, those
    // prepared and waiting and those under way may hold together: the next
    // slide and one more, so that a slow picture can start a slide early
    // while a quick one waits ready before it.
    static constexpr int kFrameBudget = 3;
    // A decoder on one picture this long is taken to be on a slow one.
    static constexpr std::chrono::milliseconds kSlowPicture{400};
    // Work waiting behind slow pictures gets a decoder of its own once its
    // slide is due within this: a show whose one decoder keeps ahead holds
    // the memory of one.
    static constexpr std::chrono::milliseconds kSoonDue{1500};
    // A decoder with no work this long is ended.
    static constexpr std::chrono::milliseconds kIdleEnd{5000};
    // How long past its slide's due time a picture asked for ahead may take.
    static constexpr std::chrono::milliseconds kPastDue{250};
    // The most decoders at once: one a processor, at least two (so that a
    // picture holding one until its deadline never holds up the others), at
    // most four. A 2-core machine gets two.
    static int poolSize();

    // Whether a copy of path made by prefetch() or prepare() is ready and waiting.
    bool hasPrepared(const std::string& path) const;

    // Whether no preparation is waiting or under way.
    bool isIdle() const;
    // Waits, at most timeout, until it is; whether it is. For tests and
    // benchmarks that stand in for the time a real second gives the loader.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // A decoder process running now, the first of the pool, 0 when none runs.
    pid_t decoderProcessId() const;
    // Every decoder process running now.
    std::vector<pid_t> decoderProcessIds() const;
    // The decoder process decoding path now, 0 when none is.
    pid_t decoderProcessIdFor(const std::string& path) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::qt
