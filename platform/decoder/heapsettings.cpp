#include "platform/decoder/heapsettings.h"

#include <malloc.h>

namespace platform::decoder {

namespace {

// Set by hand, which also stops glibc from raising it to the size of the
// last big block freed (up to 32 MB): left to itself, it keeps a 24 MP
// picture's buffers in the heap from one picture to the next. Below this
// size, blocks are the libraries' small change, quickly reused.
constexpr int kOwnMappingBytes = 1024 * 1024;
// The free top of the heap beyond this is given back at once.
constexpr int kKeptHeapBytes = 1024 * 1024;

} // namespace

void keepHeapSmall() {
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
    ::mallopt(M_ARENA_MAX, 2);
}

void giveBackHeap() {
    ::malloc_trim(0);
}

} // namespace platform::decoder
