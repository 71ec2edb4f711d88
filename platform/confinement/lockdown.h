#pragma once

#include <cstdint>
#include <string>

namespace platform::confinement {

// How much the process may still use once locked down, on top of what it
// holds at that moment.
struct Budget {
    // Address space: what is mapped now (libraries, heaps, stacks; under
    // AddressSanitizer its shadow) plus this.
    std::uint64_t addressSpaceBytes = 0;
    // Processor time over the rest of the process's life: what it has used
    // plus this. The kernel counts it from the start, so a long-lived process
    // must be replaced before it reaches the limit.
    std::uint64_t cpuSeconds = 0;
};

struct Report {
    // platform::decoder::Confinement bits of what was applied.
    std::uint32_t applied = 0;
    // What could not be applied and why, for a person to read; empty when
    // everything was.
    std::string missing;
    // The processor time at which the kernel stops the process.
    std::uint64_t cpuLimitMicros = 0;
};

// Locks the calling process down for good, in this order: resource limits
// (address space, processor time, no core files), no new privileges, no file
// system access at all (Landlock, as far as the kernel offers it), and a
// seccomp filter that lets only the calls a decoder of in-memory data needs
// through: reading and writing descriptors it already holds, memory, threads,
// time, and passing descriptors over the socket it has. Everything else
// (opening files, making sockets, connecting, executing, tracing, signalling
// other processes...) fails with EPERM rather than killing the process, so
// that a library that tries fails cleanly. Each part the kernel lacks is
// left out and named in the report; the rest still applies.
//
// To be called while the process has one thread: Landlock and the no-new-
// privileges flag bind the calling thread and the threads it starts later.
//
// layers (platform::decoder::Confinement bits) chooses the parts to apply:
// every one for a helper; one at a time for a test that proves each holds
// on its own. Landlock and seccomp bring no new privileges with them, as the
// kernel requires of an unprivileged process.
inline constexpr std::uint32_t kEveryLayer = 0x1f;
Report lockDown(const Budget& budget, std::uint32_t layers = kEveryLayer);

// The processor time the process has used so far.
std::uint64_t cpuUsedMicros();

} // namespace platform::confinement
