// Each layer of the helpers' lockdown on its own, in a child of this test:
// the limits, Landlock and the seccomp filter each refuse what they are for
// without the others, so that a layer left out cannot hide behind the rest.
// (Landlock refuses with EACCES, the filter with EPERM: which one said no is
// in the answer.)

#include "platform/confinement/lockdown.h"
#include "platform/decoder/protocol.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform::decoder;

// What a child managed after locking itself down with some layers: each an
// errno, 0 for done.
struct Outcome {
    int applied = 0;
    int open = 0;
    int socket = 0;
    int exec = 0;
    int map = 0;
    int seccompField = -1;
};

int probeExec() {
    // In a grandchild, so that an exec that works does not end the probe.
    const pid_t child = ::fork();
    if (child < 0) {
        return errno;
    }
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        ::execve("/bin/true", argv, environ);
        _exit(errno & 0x7f);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void lockedChild(std::uint32_t layers, int report) {
    Outcome out;
    out.applied =
        int(platform::confinement::lockDown({std::uint64_t{256} << 20, /*cpuSeconds=*/60}, layers)
                .applied);
    errno = 0;
    const int file = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    out.open = file < 0 ? errno : 0;
    errno = 0;
    const int local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    out.socket = local < 0 ? errno : 0;
    out.exec = probeExec();
    errno = 0;
    // Mapped directly: a sanitizer's allocator would end the process rather
    // than say no.
    void* big = ::mmap(nullptr, std::size_t{2} << 30, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    out.map = big == MAP_FAILED ? errno : 0;
    if (::write(report, &out, sizeof out) < 0) {
        _exit(3);
    }
    // Stays until the test has read its status.
    char byte;
    while (::read(report, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

std::string seccompOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Seccomp:")) {
            return line.substr(line.find_first_not_of(" \t", 8));
        }
    }
    return {};
}

} // namespace

class TstLockdown : public QObject {
    Q_OBJECT

private slots:
    void eachLayerHoldsOnItsOwn_data() {
        QTest::addColumn<uint>("layers");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("socket");
        QTest::addColumn<int>("exec");
        QTest::addColumn<int>("map");
        QTest::addColumn<QString>("seccomp");
        QTest::newRow("limits") << uint(kAddressSpaceLimit | kCpuLimit) << 0 << 0 << 0 << ENOMEM
                                << "0";
        QTest::newRow("Landlock") << uint(kLandlock) << EACCES << 0 << EACCES << 0 << "0";
        QTest::newRow("seccomp") << uint(kSeccomp) << EPERM << EPERM << EPERM << 0 << "2";
    }

    void eachLayerHoldsOnItsOwn() {
        QFETCH(uint, layers);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pair[0]);
            lockedChild(layers, pair[1]);
        }
        ::close(pair[1]);
        Outcome out;
        const ssize_t got = ::read(pair[0], &out, sizeof out);
        const std::string seccomp = seccompOf(child);
        ::close(pair[0]); // lets the child end
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(got, ssize_t(sizeof out));
        QVERIFY2((uint(out.applied) & layers) == layers,
                 qPrintable(QString("applied %1 of %2").arg(out.applied).arg(layers)));
        QTEST(out.open, "open");
        QTEST(out.socket, "socket");
        QTEST(out.exec, "exec");
        QTEST(out.map, "map");
        QTEST(QString::fromStdString(seccomp), "seccomp");
    }
};

QTEST_GUILESS_MAIN(TstLockdown)
#include "tst_lockdown.moc"
