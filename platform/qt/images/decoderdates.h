#pragma once

// When pictures were taken, read by decoder processes of their own.

#include "platform/picturedates.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class FileSystem;
}

namespace platform::qt {

// The dates pictures were taken, asked of a decoder process (the same
// program, confinement and start as the picture decoder's, but a process of
// its own, so that reading the dates of a whole show never waits behind a
// slide being decoded, nor a slide behind them). Each file goes to it as an
// open descriptor; many are under way at once, so that the process never
// waits for the next. A decoder that misses its deadline, dies, or says
// something malformed is killed and another started; the file it was
// reading goes by its modification time. The process ends with the call.
// Calls wait for one another.
class DecoderDates : public PictureDates {
public:
    // How long one file's date may take, and a new decoder's start.
    static constexpr std::chrono::milliseconds kDeadline{2000};
    static constexpr std::chrono::milliseconds kStartDeadline{10000};
    // Files handed to the decoder and not yet answered, at most.
    static constexpr std::size_t kInFlight = 32;

    // files: what judges a file's type by its name (RAW files are told
    // apart by it). helperPath: the decoder program; empty for the one
    // installed beside the application.
    explicit DecoderDates(FileSystem* files, std::string helperPath = {});
    ~DecoderDates() override;
    DecoderDates(const DecoderDates&) = delete;
    DecoderDates& operator=(const DecoderDates&) = delete;

    std::vector<std::int64_t> datesTaken(const std::vector<std::string>& paths,
                                         WorkProgress& progress) override;

    // How many decoders have been started so far.
    int decodersStarted() const;

private:
    struct Channel;
    FileSystem* m_files;
    std::mutex m_mutex;
    std::unique_ptr<Channel> m_channel;
};

} // namespace platform::qt
