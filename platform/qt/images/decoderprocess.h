#pragma once

// The picture decoder process, started, asked and replaced by the
// application.

#include "platform/channel/spawn.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace platform::qt {

// The picture decoder process (foldershow-decoder) as the application sees
// it: started on first need, one request at a time over a socket pair, each
// answered within a deadline. A decoder that misses its deadline, dies, or
// says something malformed is killed and reaped, and its replacement started
// at once, without waiting for it: it gets ready while the application has
// no picture to ask for. A decoder that cannot be started at all is tried
// again only after a pause, every request failing at once meanwhile. Safe to call from any
// thread; calls wait for one another.
class DecoderProcess {
public:
    // How long one picture may take when it is wanted on screen now.
    static constexpr std::chrono::milliseconds kDeadline{2000};
    // The most a picture asked for ahead of its slide may take: until a
    // little after the slide is due, never past this.
    static constexpr std::chrono::milliseconds kLongestDeadline{5000};
    // How long a new decoder may take to load its libraries and lock down.
    static constexpr std::chrono::milliseconds kStartDeadline{10000};

    struct Picture {
        bool decoded = false;
        QSize upright;
        QSizeF points;
        // Upright, mapped read-only from the decoder's memfd: no copy.
        QImage pixels;
    };

    // helperPath: the decoder program; empty for the one installed beside
    // the application (see defaultHelperPath()).
    explicit DecoderProcess(std::string helperPath = {});
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Decodes the picture file open at fd for drawing into box (device
    // pixels; empty for the whole picture). mimeType: the file's type by its
    // name. Waits for the answer, at most about deadline (plus the start
    // of a decoder when none is running), which is kept within kDeadline and
    // kLongestDeadline.
    Picture decode(int fd, QSize box, const std::string& mimeType,
                   std::chrono::milliseconds deadline = kDeadline);

    // Starts a decoder now if none is running, and waits until it is ready.
    // Whether one is.
    bool start();

    // Ends the running decoder, if any; the next decode() starts another.
    void stop();
    // Any thread, without waiting: the decoder at work on a picture no
    // longer wanted is killed, so that decode() gives up on it at once (and
    // a fresh decoder is started as after any failure).
    void abandon();

    // The running decoder's process id, whether it is ready or still
    // starting; 0 when none runs.
    pid_t processId() const;

    // The decoder installed relative to the running program
    // (bin/../libexec/foldershow/), or, for a program inside the build tree,
    // the one built there; empty when there is none. Never from PATH or the
    // environment.
    static std::string defaultHelperPath();

    // Starts the decoder program at helperPath with only the environment a
    // decoder may see; does not wait for its hello. What every client of the
    // decoder starts one with.
    static channel::Spawned launch(const std::string& helperPath);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::qt
