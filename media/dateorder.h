#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
class WorkProgress;
}

// Puts a show's pictures in the order they were taken, oldest first, by the
// dates the platform reads (the picture's own, else its file's); pictures of
// the same second in the natural order of their file names, then of their
// whole paths, so that the order is the same on every run. For a worker
// thread: tells progress how many dates it has read. Returns false, with
// the list as it was, once progress says it is cancelled.
// With sort false the list is left in its order; taken, when given, is told
// every picture's date by its path (for the captions).
bool orderByDateTaken(std::vector<std::string>& list, platform::WorkProgress& progress,
                      bool sort = true, std::map<std::string, std::int64_t>* taken = nullptr);
