#include "platform/decoder/heapsettings.h"

#include <malloc.h>

namespace platform::decoder {

namespace {

// Set by hand, which also stops glibc from moving it with the blocks freed.
// Below it sit the buffers a picture of up to about 30 megapixels needs again
// and again (a progressive JPEG's chroma coefficients, 12 MB each at 24
// megapixels; its rows while scaling): kept in the heap from one picture to
// the next, they cost no page faults when pictures come back to back, where
// mapping them afresh costs one every 4 kB (22,600 for a 24 MP progressive
// JPEG against 11,700). 32 MB is the most the C library takes.
constexpr int kOwnMappingBytes = 32 * 1024 * 1024;
constexpr int kKeptHeapBytes = 32 * 1024 * 1024;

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
