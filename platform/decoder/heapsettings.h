#pragma once

namespace platform::decoder {

// How long a decoder holds what its last picture left free in the heap, with
// no new request: longer than the gap between pictures asked for back to back
// (a look-ahead filling up, a jump), shorter than the wait for the next
// slide's second, so a decoder waiting on the show holds only what its
// libraries need.
constexpr int kIdleBeforeGiveBackMs = 100;

// The C library's allocator set so that the buffers a picture needs again and
// again stay in the heap while pictures come back to back, and the biggest
// (the pixels before and after scaling) are mappings of their own, given back
// as soon as they are freed. Called once, before anything is allocated for a
// picture.
void keepHeapSmall();

// What the last picture left free in the heap goes back to the system; called
// once no request has come for kIdleBeforeGiveBackMs.
void giveBackHeap();

} // namespace platform::decoder
