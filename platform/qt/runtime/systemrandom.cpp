// Random values from the kernel, fetched a block at a time.

#include "platform/qt/runtime/systemrandom.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace platform::qt {

namespace {

// Fills [data, data + size) from the kernel; false if the kernel will not.
bool fillFromKernel(std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(data + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == size) {
        return true;
    }
    // Kernels without getrandom(2), or a filter that forbids it.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == size;
}

} // namespace

void SystemRandom::refill() {
    if (!fillFromKernel(m_buffer.data(), m_buffer.size())) {
        // Still uniform, from the library's own source of entropy.
        std::random_device device;
        for (std::size_t i = 0; i < m_buffer.size(); i += 4) {
            const std::uint32_t v = device();
            std::memcpy(m_buffer.data() + i, &v, 4);
        }
    }
    m_used = 0;
}

std::uint32_t SystemRandom::next() {
    std::lock_guard lock(m_mutex);
    if (m_used + 4 > m_buffer.size()) {
        refill();
    }
    std::uint32_t value;
    std::memcpy(&value, m_buffer.data() + m_used, 4);
    m_used += 4;
    return value;
}

} // namespace platform::qt
