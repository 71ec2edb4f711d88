#pragma once

// The folders a walk has said it will list, read ahead of it on a work lane,
// so that the walk finds them read when it gets there.

#include "platform/filesystem.h"
#include "platform/qt/runtime/qtbackgroundwork.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::qt {

// How many folders may be read ahead at once on this machine: none on one
// core, where the readers would only take turns with the walk; a few at most,
// as the walk, which takes the listings one by one, then becomes the slower
// side.
std::size_t readAheadReaders();

// A walk goes depth first: the folders of the latest naming are wanted first,
// in their order, then those of the one before. Listings read and not yet
// taken are few (kMaxAhead); when a sooner folder is named, the one wanted
// last gives way and is read again later, or by the walk itself.
//
// A listing is only ever given to the thread that named its folder, once, in
// answer to the listFolder() that the naming announced: it cannot be older
// than that naming.
class ReadAhead {
public:
    // readers: how many folders are read at once, beside the walk; at least 1.
    explicit ReadAhead(std::size_t readers);
    // Folders named and not yet read are dropped; those being read are
    // waited for.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The folders of one naming, wanted before those of every earlier one.
    void expect(const std::vector<std::string>& folders);

    // This thread's walk has stopped: what it named and did not take is
    // dropped, and a listing still being read is dropped once read.
    void abandon();

    // The listing of path read ahead for this thread, or nothing when it was
    // not named or not yet begun: then the caller reads it itself.
    std::optional<FolderListing> take(const std::string& path);

private:
    static constexpr std::size_t kMaxAhead = 256;

    enum class State { Waiting, Reading, Ready };

    struct Job {
        std::string path;
        std::thread::id owner;
        std::size_t batch = 0; // depth of its naming in m_batches
        std::size_t index = 0; // place in its naming
        State state = State::Waiting;
        bool wanted = false;    // its walk waits for it: it may not give way
        bool abandoned = false; // its walk stopped while it was being read
        FolderListing listing;
    };

    // The folders of one naming; a job is dropped once taken.
    struct Batch {
        std::vector<std::unique_ptr<Job>> jobs;
        std::size_t firstWaiting = 0; // no job before it waits to be read
        std::size_t left = 0;         // jobs not yet taken
    };

    static bool sooner(const Job& a, const Job& b);
    // The rest under the lock.
    Job* find(const std::string& path);
    void release(Job& job);
    void forget(Job& job);
    Job* nextToRead();
    // Whether job may be read now, making way for it when it is wanted
    // sooner than a listing already held.
    bool makeRoomFor(const Job& job);
    // Reads job with the lock let go meanwhile.
    void read(Job& job, std::unique_lock<std::mutex>& lock);
    // Up to `named` more readers on the lane, within its width.
    void startReaders(std::size_t named);
    // A reader: reads what is named while there is room, then returns.
    void readWhatIsNamed();

    std::mutex m_mutex;
    std::condition_variable m_ready; // a listing that a walk waits for is read
    bool m_stopping = false;
    std::size_t m_readers = 0;                                // handed to the lane, not returned
    std::vector<Batch> m_batches;                             // the latest naming last
    std::unordered_multimap<std::string_view, Job*> m_byPath; // keys view the jobs' paths
    std::vector<Job*> m_held;                                 // reading or read, not taken
    // Last, so first to go: its readers use the rest.
    WorkLane m_lane;
};

} // namespace platform::qt
