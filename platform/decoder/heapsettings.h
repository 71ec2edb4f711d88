#pragma once

namespace platform::decoder {

// The C library's allocator set so that a picture's big buffers (a
// progressive JPEG's coefficients, the pixels before and after scaling) are
// mappings of their own, given back to the system as soon as they are freed:
// a decoder between pictures holds only what its libraries need, and a pool
// of decoders does not hold one picture's worth of memory each. Called once,
// before anything is allocated for a picture.
void keepHeapSmall();

// What the last picture left free in the heap goes back to the system; called
// once its reply is sent, off the time the application waits.
void giveBackHeap();

} // namespace platform::decoder
