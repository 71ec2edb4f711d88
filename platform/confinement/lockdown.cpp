#include "platform/confinement/lockdown.h"

#include "platform/decoder/protocol.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::confinement {

namespace {

using decoder::Confinement;

// Landlock's interface, as the kernel defines it (linux/landlock.h); the
// headers of older systems lack the later parts, and the kernel tells which
// version it speaks, so they are spelt out here.
constexpr unsigned kLandlockCreateRulesetVersion = 1u << 0;

struct LandlockRulesetAttr {
    std::uint64_t handledAccessFs = 0;  // ABI 1
    std::uint64_t handledAccessNet = 0; // ABI 4
    std::uint64_t scoped = 0;           // ABI 6
};

// Every file system right the kernel knows at a given ABI: with all of them
// handled and no rule granting any, no path can be opened, made, removed,
// renamed, truncated or executed.
std::uint64_t fileSystemRights(long abi) {
    std::uint64_t rights = (1ull << 13) - 1; // ABI 1: EXECUTE .. MAKE_SYM
    if (abi >= 2) {
        rights |= 1ull << 13; // REFER
    }
    if (abi >= 3) {
        rights |= 1ull << 14; // TRUNCATE
    }
    if (abi >= 5) {
        rights |= 1ull << 15; // IOCTL_DEV
    }
    return rights;
}

long landlockCall(long number, const void* a, std::size_t b, unsigned c) {
    return ::syscall(number, a, b, c);
}

#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_restrict_self = 446;
#endif

// "" when applied, otherwise why not.
std::string applyLandlock() {
    const long abi =
        landlockCall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
    if (abi < 0) {
        return errno == ENOSYS       ? "Landlock (not in this kernel)"
               : errno == EOPNOTSUPP ? "Landlock (turned off in this kernel)"
                                     : std::string("Landlock (") + std::strerror(errno) + ")";
    }
    LandlockRulesetAttr attr;
    attr.handledAccessFs = fileSystemRights(abi);
    std::size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) {
        attr.handledAccessNet = 0x3; // BIND_TCP, CONNECT_TCP
        size = offsetof(LandlockRulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = 0x3; // abstract UNIX sockets and signals outside the domain
        size = sizeof attr;
    }
    const long ruleset = landlockCall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (ruleset < 0) {
        return std::string("Landlock (") + std::strerror(errno) + ")";
    }
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0u);
    const int error = errno;
    ::close(static_cast<int>(ruleset));
    if (restricted != 0) {
        return std::string("Landlock (") + std::strerror(error) + ")";
    }
    return {};
}

class Filter {
public:
    Filter() : m_ctx(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {}
    ~Filter() {
        if (m_ctx) {
            seccomp_release(m_ctx);
        }
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    explicit operator bool() const { return m_ctx != nullptr; }

    // A call that this libseccomp does not know of is not on this system's
    // list either: left out.
    void allow(const char* name) { add(SCMP_ACT_ALLOW, name, {}); }
    void allowIf(const char* name, scmp_arg_cmp condition) {
        add(SCMP_ACT_ALLOW, name, {condition});
    }
    void refuse(const char* name, int error) { add(SCMP_ACT_ERRNO(error), name, {}); }

    int load() { return m_failed ? -EINVAL : seccomp_load(m_ctx); }

private:
    void add(std::uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> args) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) {
            return;
        }
        if (seccomp_rule_add_array(m_ctx, action, number, static_cast<unsigned>(args.size()),
                                   args.begin()) != 0) {
            m_failed = true;
        }
    }

    scmp_filter_ctx m_ctx;
    bool m_failed = false;
};

std::string applySeccomp() {
    Filter filter;
    if (!filter) {
        return "seccomp (libseccomp could not start a filter)";
    }
    // Descriptors already held: the socket, the picture, the memfds.
    for (const char* name :
         {"read",      "readv",        "pread64",     "preadv",   "preadv2",  "write",
          "writev",    "pwrite64",     "lseek",       "close",    "fstat",    "fcntl",
          "ftruncate", "memfd_create", "recvmsg",     "sendmsg",  "recvfrom", "sendto",
          "shutdown",  "poll",         "ppoll",       "select",   "pselect6", "epoll_create1",
          "epoll_ctl", "epoll_wait",   "epoll_pwait", "eventfd2", "pipe2"}) {
        filter.allow(name);
    }
    // A status of a descriptor, never of a path (the path form would still
    // tell whether a file exists).
    filter.allowIf("newfstatat", SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    filter.allowIf("statx", SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // Memory.
    for (const char* name : {"brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "mincore",
                             "msync", "membarrier"}) {
        filter.allow(name);
    }
    // Threads (decoders and Qt's image scaling use a few) and their
    // synchronisation; new processes are not threads and are refused.
    filter.allowIf("clone", SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    // Its flags sit in memory the filter cannot read; the C library falls
    // back to clone() when told the call does not exist.
    filter.refuse("clone3", ENOSYS);
    for (const char* name :
         {"futex", "futex_waitv", "set_robust_list", "get_robust_list", "rseq", "set_tid_address",
          "sched_yield", "sched_getaffinity", "sched_getparam", "sched_getscheduler",
          "sched_get_priority_min", "sched_get_priority_max", "arch_prctl", "exit", "exit_group",
          "restart_syscall"}) {
        filter.allow(name);
    }
    filter.allowIf("prctl", SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME));
    filter.allowIf("prctl", SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME));
    // Signals to itself only (abort() raises SIGABRT at its own thread).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    filter.allowIf("tgkill", SCMP_A0(SCMP_CMP_EQ, self));
    filter.allowIf("kill", SCMP_A0(SCMP_CMP_EQ, self));
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack"}) {
        filter.allow(name);
    }
    // Time, randomness and facts about itself and the machine.
    for (const char* name :
         {"clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday",
          "time",          "getrandom",    "getpid",          "gettid",    "getppid",
          "getuid",        "geteuid",      "getgid",          "getegid",   "getrusage",
          "times",         "getrlimit",    "uname",           "sysinfo",   "getcwd"}) {
        filter.allow(name);
    }
    // Reading its limits, never raising them.
    filter.allowIf("prlimit64", SCMP_A2(SCMP_CMP_EQ, 0));
    const int loaded = filter.load();
    if (loaded != 0) {
        return std::string("seccomp (") + std::strerror(-loaded) + ")";
    }
    return {};
}

// What the process maps now, in bytes; 0 when it cannot be told.
std::uint64_t mappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) {
        return 0;
    }
    char line[256];
    std::uint64_t kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmSize:", 7) == 0) {
            kb = std::strtoull(line + 7, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb * 1024;
}

void note(std::string& missing, const std::string& what) {
    if (!what.empty()) {
        missing += missing.empty() ? what : ", " + what;
    }
}

} // namespace

std::uint64_t cpuUsedMicros() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    auto micros = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000u +
               static_cast<std::uint64_t>(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

Report lockDown(const Budget& budget, std::uint32_t layers) {
    Report report;
    if (layers & (decoder::kLandlock | decoder::kSeccomp)) {
        layers |= decoder::kNoNewPrivileges;
    }

    // A decoder that crashes on a hostile file leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    if (layers & decoder::kAddressSpaceLimit) {
        const std::uint64_t mapped = mappedBytes();
        const rlimit space{mapped + budget.addressSpaceBytes, mapped + budget.addressSpaceBytes};
        if (mapped == 0) {
            note(report.missing, "address space limit (its present size is unknown)");
        } else if (::setrlimit(RLIMIT_AS, &space) == 0) {
            report.applied |= decoder::kAddressSpaceLimit;
        } else {
            note(report.missing, std::string("address space limit (") + std::strerror(errno) + ")");
        }
    }

    if (layers & decoder::kCpuLimit) {
        // Past the soft limit the kernel sends SIGXCPU, which ends the
        // process; a second later SIGKILL.
        const std::uint64_t usedSeconds = cpuUsedMicros() / 1000000u + 1;
        const rlimit cpu{usedSeconds + budget.cpuSeconds, usedSeconds + budget.cpuSeconds + 1};
        if (::setrlimit(RLIMIT_CPU, &cpu) == 0) {
            report.applied |= decoder::kCpuLimit;
            report.cpuLimitMicros = (usedSeconds + budget.cpuSeconds) * 1000000u;
        } else {
            note(report.missing,
                 std::string("processor time limit (") + std::strerror(errno) + ")");
        }
    }

    if (layers & decoder::kNoNewPrivileges) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
            report.applied |= decoder::kNoNewPrivileges;
        } else {
            note(report.missing, std::string("no new privileges (") + std::strerror(errno) + ")");
        }
    }

    if (layers & decoder::kLandlock) {
        const std::string landlock = applyLandlock();
        if (landlock.empty()) {
            report.applied |= decoder::kLandlock;
        }
        note(report.missing, landlock);
    }

    if (layers & decoder::kSeccomp) {
        const std::string seccomp = applySeccomp();
        if (seccomp.empty()) {
            report.applied |= decoder::kSeccomp;
        }
        note(report.missing, seccomp);
    }
    return report;
}

} // namespace platform::confinement
