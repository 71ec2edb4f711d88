// The dates of pictures, from a decoder process: files handed over many at a
// time, every reply checked before it is believed.

#include "platform/qt/images/decoderdates.h"

#include "platform/background.h"
#include "platform/channel/channel.h"
#include "platform/decoder/protocol.h"
#include "platform/filesystem.h"
#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/filestamp.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace platform::qt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::decoder;

// The widest offset from UTC any clock keeps.
constexpr int kMaxOffsetMinutes = 18 * 60;
// As the picture decoder's: one this close to its processor-time limit is
// replaced before the kernel stops it.
constexpr std::uint64_t kCpuHeadroomMicros = 40'000'000;

// Seconds since 1970 of a reply that says a date, every field checked: the
// decoder read a hostile file and may have been turned by it.
std::optional<std::int64_t> secondsOf(const DateReply& reply) {
    if (reply.status != DateStatus::Found) {
        return std::nullopt;
    }
    const QDate date(reply.year, reply.month, reply.day);
    // A leap second is the second before it, for ordering.
    const QTime time(reply.hour, reply.minute, std::min(reply.second, 59));
    if (reply.year < 1 || reply.year > 9999 || !date.isValid() || reply.second < 0 ||
        !time.isValid() || reply.hasOffset > 1 || reply.offsetMinutes < -kMaxOffsetMinutes ||
        reply.offsetMinutes > kMaxOffsetMinutes) {
        return std::nullopt;
    }
    QDateTime when = reply.hasOffset
                         ? QDateTime(date, time, Qt::OffsetFromUTC, reply.offsetMinutes * 60)
                         : QDateTime(date, time, Qt::LocalTime);
    if (!when.isValid()) {
        // A local time that the clock skipped over: as if on UTC.
        when = QDateTime(date, time, Qt::UTC);
    }
    return when.toSecsSinceEpoch();
}

bool plausible(const DateReply& reply) {
    return reply.status == DateStatus::None || secondsOf(reply).has_value();
}

// A file handed to the decoder and not yet answered.
struct Pending {
    std::size_t index = 0;
    FileDescriptor fd;
    std::string mimeType;
    std::int64_t modified = 0;
    std::uint64_t id = 0;
};

} // namespace

struct DecoderDates::Channel {
    std::string helperPath;
    pid_t pid = 0;
    int socket = -1;
    Hello hello;
    std::uint64_t nextId = 1;
    int started = 0;

    void stop() { channel::endHelper(pid, socket); }

    // One whole message of exactly Message's size with no descriptor, within
    // the deadline; false for anything else.
    template <typename Message> bool receive(Message& message, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        return channel::receive(socket, message, channel::Carries::Nothing, int(left.count()) + 1)
                   .outcome == channel::Received::Message;
    }

    // A decoder that has said hello, started now if none runs.
    bool start() {
        if (pid > 0) {
            return true;
        }
        if (helperPath.empty()) {
            helperPath = DecoderProcess::defaultHelperPath();
        }
        if (helperPath.empty()) {
            return false;
        }
        const channel::Spawned launched = DecoderProcess::launch(helperPath);
        if (launched.pid == 0) {
            return false;
        }
        pid = launched.pid;
        socket = launched.socket;
        ++started;
        Hello greeting;
        if (!receive(greeting, Clock::now() + kStartDeadline) ||
            greeting.kind != MessageKind::Hello) {
            stop();
            return false;
        }
        hello = greeting;
        return true;
    }

    bool send(Pending& pending) {
        DateRequest request;
        pending.id = nextId++;
        request.id = pending.id;
        std::memcpy(request.mimeType, pending.mimeType.data(),
                    std::min(pending.mimeType.size(), sizeof request.mimeType - 1));
        return channel::send(socket, &request, sizeof request, pending.fd.get());
    }

    // A fresh decoder with every file still unanswered handed to it again.
    bool restart(std::deque<Pending>& flight) {
        stop();
        if (!start()) {
            return false;
        }
        return std::all_of(flight.begin(), flight.end(), [this](Pending& p) { return send(p); });
    }
};

DecoderDates::DecoderDates(FileSystem* files, std::string helperPath)
    : m_files(files), m_channel(std::make_unique<Channel>()) {
    m_channel->helperPath = std::move(helperPath);
}

DecoderDates::~DecoderDates() {
    std::lock_guard lock(m_mutex);
    m_channel->stop();
}

int DecoderDates::decodersStarted() const {
    return m_channel->started;
}

std::vector<std::int64_t> DecoderDates::datesTaken(const std::vector<std::string>& paths,
                                                   WorkProgress& progress) {
    std::lock_guard lock(m_mutex);
    Channel& channel = *m_channel;
    std::vector<std::int64_t> dates(paths.size(), 0);
    // Without a decoder every file goes by its modification time.
    bool decoding = channel.start();
    // A request the decoder could not be sent: it has died on one of those
    // before, whose answers may still be waiting to be read. No more is sent
    // until the one it died on is found.
    bool broken = false;
    std::deque<Pending> flight;
    std::size_t next = 0;
    std::int64_t done = 0;
    const auto answer = [&](const Pending& pending, std::optional<std::int64_t> date) {
        dates[pending.index] = date.value_or(pending.modified);
        progress.report(++done);
    };

    for (;;) {
        // Asked before each file is opened: a cancelled reading opens no more.
        while (!broken && flight.size() < kInFlight && next < paths.size() &&
               !progress.isCancelled()) {
            Pending pending;
            pending.index = next++;
            FileStamp stamp;
            pending.fd = openRegularFile(paths[pending.index], &stamp);
            if (!pending.fd) {
                progress.report(++done); // gone, or not a file: 0
                continue;
            }
            pending.modified = stamp.modifiedSeconds;
            if (!decoding) {
                answer(pending, std::nullopt);
                continue;
            }
            pending.mimeType = m_files ? m_files->typeOfFile(paths[pending.index]) : std::string();
            flight.push_back(std::move(pending));
            broken = !channel.send(flight.back());
        }
        if (flight.empty()) {
            break;
        }
        DateReply reply;
        const bool good = channel.receive(reply, Clock::now() + kDeadline) &&
                          reply.kind == MessageKind::DateTaken && reply.id == flight.front().id &&
                          plausible(reply);
        if (!good) {
            // Late, dead or lying: the file it was reading goes by its time,
            // the others to its replacement.
            answer(flight.front(), std::nullopt);
            flight.pop_front();
            broken = false;
            if (!channel.restart(flight)) {
                decoding = false;
                for (const Pending& lost : flight) {
                    answer(lost, std::nullopt);
                }
                flight.clear();
            }
            continue;
        }
        answer(flight.front(), secondsOf(reply));
        flight.pop_front();
        if (!broken && channel.hello.cpuLimitMicros > 0 &&
            reply.cpuUsedMicros + kCpuHeadroomMicros > channel.hello.cpuLimitMicros &&
            !channel.restart(flight)) {
            decoding = false;
            for (const Pending& lost : flight) {
                answer(lost, std::nullopt);
            }
            flight.clear();
        }
    }
    // Not kept for the next show: an idle process of its own for as long as
    // the show runs would only hold memory.
    channel.stop();
    if (next < paths.size()) {
        dates.resize(next); // cancelled: what was read
    }
    return dates;
}

} // namespace platform::qt
