// Kept for what it is measured to gain. On bench/run's walk tree (100,000
// files in 1,000 folders, warm cache), four runs of `build/bench/walk_bench
// TREE` (its lines "read-ahead:" and "walk_read_ahead_gain_ms:") on 15 cores
// loaded by other builds: the collector's walk took a median of 46-76 ms with
// the read-ahead and 96-157 ms with it never told what the walk will list,
// a gain of 27-84 ms; without it the walk took 0.95-1.25 times as long as
// `find -L` over the same tree, where the goal is at most 1 (with it,
// walk_ratio_vs_find 0.55-0.68).

#include "platform/qt/files/readahead.h"

#include "platform/qt/files/folderlisting.h"

#include <algorithm>
#include <sched.h>

namespace platform::qt {

std::size_t readAheadReaders() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? CPU_COUNT(&cpus)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::clamp(usable - 1, 0, 4));
}

ReadAhead::ReadAhead(std::size_t readers)
    : m_lane(static_cast<int>(std::max<std::size_t>(readers, 1))) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_lane.stop();
}

void ReadAhead::expect(const std::vector<std::string>& folders) {
    std::lock_guard lock(m_mutex);
    const std::size_t depth = m_batches.size();
    Batch& batch = m_batches.emplace_back();
    batch.jobs.reserve(folders.size());
    batch.left = folders.size();
    const std::thread::id owner = std::this_thread::get_id();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto job = std::make_unique<Job>();
        job->path = folders[i];
        job->owner = owner;
        job->batch = depth;
        job->index = i;
        m_byPath.emplace(job->path, job.get());
        batch.jobs.push_back(std::move(job));
    }
    // A reader for each folder: more would only find nothing to read.
    startReaders(folders.size());
}

void ReadAhead::abandon() {
    std::lock_guard lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    std::vector<Job*> mine;
    for (const auto& [path, job] : m_byPath) {
        if (job->owner == self) {
            mine.push_back(job);
        }
    }
    for (Job* job : mine) {
        if (job->state == State::Reading) {
            job->owner = std::thread::id();
            job->abandoned = true;
            continue;
        }
        if (job->state == State::Ready) {
            release(*job);
        }
        forget(*job);
    }
    if (!mine.empty()) {
        startReaders(m_lane.width()); // there may be room again
    }
}

std::optional<FolderListing> ReadAhead::take(const std::string& path) {
    std::unique_lock lock(m_mutex);
    Job* job = find(path);
    if (!job) {
        return std::nullopt;
    }
    while (job->state == State::Reading) {
        job->wanted = true;
        // Rather than wait, read the next folder wanted: on two cores the
        // walk would otherwise only take turns with one reader.
        Job* next = nextToRead();
        if (next && makeRoomFor(*next)) {
            read(*next, lock);
        } else {
            m_ready.wait(lock);
        }
    }
    std::optional<FolderListing> listing;
    const bool wasFull = m_held.size() >= kMaxAhead;
    if (job->state == State::Ready) {
        listing = std::move(job->listing);
        release(*job);
    }
    forget(*job);
    if (wasFull) {
        startReaders(1);
    }
    return listing;
}

bool ReadAhead::sooner(const Job& a, const Job& b) {
    return a.batch != b.batch ? a.batch > b.batch : a.index < b.index;
}

ReadAhead::Job* ReadAhead::find(const std::string& path) {
    const auto [first, last] = m_byPath.equal_range(path);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = first; it != last; ++it) {
        if (it->second->owner == self) {
            return it->second;
        }
    }
    return nullptr;
}

void ReadAhead::release(Job& job) {
    const auto it = std::find(m_held.begin(), m_held.end(), &job);
    *it = m_held.back();
    m_held.pop_back();
}

void ReadAhead::forget(Job& job) {
    const auto [first, last] = m_byPath.equal_range(job.path);
    for (auto it = first; it != last; ++it) {
        if (it->second == &job) {
            m_byPath.erase(it);
            break;
        }
    }
    Batch& batch = m_batches[job.batch];
    batch.jobs[job.index].reset();
    --batch.left;
    while (!m_batches.empty() && m_batches.back().left == 0) {
        m_batches.pop_back();
    }
}

ReadAhead::Job* ReadAhead::nextToRead() {
    for (std::size_t b = m_batches.size(); b-- > 0;) {
        Batch& batch = m_batches[b];
        while (batch.firstWaiting < batch.jobs.size() &&
               (!batch.jobs[batch.firstWaiting] ||
                batch.jobs[batch.firstWaiting]->state != State::Waiting)) {
            ++batch.firstWaiting;
        }
        if (batch.firstWaiting < batch.jobs.size()) {
            return batch.jobs[batch.firstWaiting].get();
        }
    }
    return nullptr;
}

bool ReadAhead::makeRoomFor(const Job& job) {
    if (m_held.size() < kMaxAhead) {
        return true;
    }
    Job* last = nullptr;
    for (Job* held : m_held) {
        if (held->state == State::Ready && !held->wanted && (!last || sooner(*last, *held))) {
            last = held;
        }
    }
    if (!last || !sooner(job, *last)) {
        return false;
    }
    release(*last);
    last->state = State::Waiting;
    last->listing = {};
    Batch& batch = m_batches[last->batch];
    batch.firstWaiting = std::min(batch.firstWaiting, last->index);
    return true;
}

void ReadAhead::read(Job& job, std::unique_lock<std::mutex>& lock) {
    job.state = State::Reading;
    m_held.push_back(&job);
    lock.unlock();
    // Unlocked: the path is not changed once named, and the job stays
    // until it is taken, which waits for this read.
    FolderListing listing = readFolder(job.path);
    lock.lock();
    if (job.abandoned) {
        release(job);
        forget(job);
        return;
    }
    job.listing = std::move(listing);
    job.state = State::Ready;
    if (job.wanted) {
        m_ready.notify_all();
    }
}

void ReadAhead::startReaders(std::size_t named) {
    for (; named > 0 && m_readers < static_cast<std::size_t>(m_lane.width()) && !m_stopping;
         --named) {
        ++m_readers;
        m_lane.run([this] { readWhatIsNamed(); });
    }
}

void ReadAhead::readWhatIsNamed() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        Job* job = nextToRead();
        if (!job || !makeRoomFor(*job)) {
            break;
        }
        read(*job, lock);
    }
    --m_readers;
}

} // namespace platform::qt
