// What a helper lets go of before its lockdown: a file it maps read-only and
// has not changed stops counting against it and still reads the same; a
// private mapping it wrote to (as relocations do) keeps what it wrote.

#include "platform/confinement/pages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Every page gets touched before the release, so the mapping starts out wholly resident: with 4
// KiB pages, 64 of them make 256 kB.
constexpr int kPages = 64;

// The resident kB of the mapping that starts at start, -1 for none.
long residentKb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    char address[32];
    // A mapping's heading line in smaps opens with its start address in lower-case hex and a dash,
    // so only a mapping that begins exactly at start matches, not one that merely contains it.
    std::snprintf(address, sizeof address, "%lx-", reinterpret_cast<unsigned long>(start));
    bool inMapping = false;
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.starts_with(address)) {
            inMapping = true;
        } else if (inMapping && line.starts_with("Rss:")) {
            // From a line such as "Rss:     256 kB" the cut drops "Rss:", and stol skips the
            // blanks and stops before the unit.
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

} // namespace

class TstStartUpPages : public QObject {
    Q_OBJECT

private slots:
    void onlyUnchangedFilePagesGo_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("librariesOnly");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("nameKept");
        QTest::addColumn<bool>("listOpenedBefore");
        QTest::addColumn<char>("reads");
        QTest::addColumn<bool>("residentAfter");
        const QString data = QStringLiteral("pages");
        const QString library = QStringLiteral("libpages.so.1");
        QTest::newRow("read only") << data << false << false << false << false << 'f' << false;
        QTest::newRow("read only, listed before")
            << data << false << false << false << true << 'f' << false;
        QTest::newRow("read only, its name kept")
            << data << false << false << true << false << 'f' << true;
        QTest::newRow("written, then made read-only")
            << data << false << true << false << false << 'w' << true;
        QTest::newRow("written, listed before")
            << data << false << true << false << true << 'w' << true;
        // The file holds nothing but 'f' bytes, so its name alone marks it as a library.
        QTest::newRow("a library, libraries only")
            << library << true << false << false << true << 'f' << false;
        QTest::newRow("not a library, libraries only")
            << data << true << false << false << true << 'f' << true;
    }

    void onlyUnchangedFilePagesGo() {
        QFETCH(bool, written);
        const long page = ::sysconf(_SC_PAGESIZE);
        // A file with a name: one unlinked is not let go.
        QTemporaryDir dir;
        QFETCH(QString, name);
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file fills whole pages up to the mapping's end; touching a page wholly past the end
        // of a file raises SIGBUS.
        QVERIFY(file.write(QByteArray(kPages * page, 'f')) == kPages * page);
        file.close();
        const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const std::size_t size = std::size_t(kPages * page);
        // With MAP_PRIVATE a write goes to this process's own copy of the page and leaves the file
        // at 'f', so a later 'f' in a written page would show that the copy was lost.
        auto* bytes =
            static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
        ::close(fd);
        QVERIFY(bytes != MAP_FAILED);
        for (int i = 0; i < kPages; ++i) {
            if (written) {
                bytes[i * page] = 'w';
            } else {
                QCOMPARE(bytes[i * page], 'f');
            }
        }
        // From here on written and unwritten mappings have the same read-only protection, so the
        // protection cannot tell the release which pages hold changes.
        QCOMPARE(::mprotect(bytes, size, PROT_READ), 0);
        QVERIFY(residentKb(bytes) > 0);

        QFETCH(bool, listOpenedBefore);
        QFETCH(bool, nameKept);
        // A list read to its end already must be read again from its start.
        const int mappings = listOpenedBefore ? platform::confinement::openOwnMappings() : -1;
        if (listOpenedBefore) {
            QVERIFY(mappings >= 0);
            char some[4096];
            while (::read(mappings, some, sizeof some) > 0) {
            }
        }
        QFETCH(bool, librariesOnly);
        const platform::confinement::Mapped which =
            librariesOnly ? platform::confinement::Mapped::LibrariesOnly
                          : platform::confinement::Mapped::AnyFile;
        if (nameKept) {
            // "pag" is only a part of the file's name "pages", and that is enough to keep it.
            platform::confinement::releaseStartUpPages({"libnothing", "pag"}, mappings, which);
        } else {
            platform::confinement::releaseStartUpPages({"libnothing"}, mappings, which);
        }

        QFETCH(bool, residentAfter);
        // Residency is measured before the bytes are read below, since reading a released page
        // faults it in again from the file.
        QCOMPARE(residentKb(bytes) > 0, residentAfter);
        QFETCH(char, reads);
        for (int i = 0; i < kPages; ++i) {
            QCOMPARE(bytes[i * page], reads);
        }
        ::munmap(bytes, size);
    }
};

// A core application is enough here: the test touches files and memory but no window.
QTEST_GUILESS_MAIN(TstStartUpPages)
#include "tst_startuppages.moc"
