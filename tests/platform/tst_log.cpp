// The log's formatting of its arguments and the stamped line it writes.

#include "platform/log.h"
#include "platform/qt/runtime/stderrlog.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::formatLogMessage;
using platform::qt::StderrLog;

namespace {

// Rewinds first, because the log's writes leave the shared file offset at the end and a read from
// there would return nothing. A read error ends the loop just as end of file does, so a failure
// shows up as short or empty text in the caller's checks.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, std::size_t(n));
    }
    return out;
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void fillsPlaceholdersInOrder();
    void stampsLocalTimeToTheMillisecond();
    void writesOneWholeLinePerEvent();
    void keepsLinesWholeAcrossThreads();
};

void TestLog::fillsPlaceholdersInOrder() {
    QCOMPARE(formatLogMessage("GetAllJpg dir: %@", {"/home/a b"}), "GetAllJpg dir: /home/a b");
    QCOMPARE(formatLogMessage("true: %d", {1}), "true: 1");
    QCOMPARE(formatLogMessage("%d and %@", {-42, "x"}), "-42 and x");
    QCOMPARE(formatLogMessage("100%% of %d%%", {3}), "100% of 3%");
    // A placeholder without its argument stays as written.
    QCOMPARE(formatLogMessage("drawRect path:%@", {}), "drawRect path:%@");
    QCOMPARE(formatLogMessage("%@ %@", {"one"}), "one %@");
    // Anything else after % is text, and takes no argument.
    QCOMPARE(formatLogMessage("%s %@ 5%", {"p"}), "%s p 5%");
    // A lone 0xE9 byte is not valid UTF-8, yet it must come through unchanged: file names are
    // bytes in no promised encoding.
    QCOMPARE(formatLogMessage("stop path=%@", {std::string("caf\xe9.mp3")}),
             "stop path=caf\xe9.mp3");
}

void TestLog::stampsLocalTimeToTheMillisecond() {
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "XYZ-3"); // three hours east of UTC
    tzset();
    // Three hours on, the time passes midnight, so the date must roll over too. The 987654321 ns
    // are cut to .987, not rounded to .988.
    const timespec when{86399, 987654321}; // 1970-01-01 23:59:59.987 UTC
    const std::string line = StderrLog::formatLine("hello", when, "foldershow", 4242);
    // The zone is put back before the comparison, since a failing QCOMPARE returns at once and
    // would leave the changed zone to later tests. A null value means TZ was unset, which differs
    // from set but empty.
    if (oldZone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", oldZone);
    }
    tzset();
    QCOMPARE(line, "1970-01-02 02:59:59.987 foldershow[4242] hello\n");
}

void TestLog::writesOneWholeLinePerEvent() {
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("log")).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    StderrLog log(fd);
    log.write("GetAllJpg dir: /pics/odd\nname\r\xff");
    const std::string text = readAll(fd);
    ::close(fd);

    const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} tst_log\\[%1\\] ")
            .arg(::getpid()));
    // Latin-1 turns each byte into one character, so the stray 0xFF cannot upset the match.
    QVERIFY2(shape.match(QString::fromLatin1(text.data(), qsizetype(text.size()))).hasMatch(),
             text.c_str());
    // The first "] " closes the process id. The shape check above has to come first: without a
    // match, npos + 2 would wrap round to 1.
    const std::string message = text.substr(text.find("] ") + 2);
    // Line breaks inside a message come out as two-character escapes, keeping one event on one
    // line, while 0xFF stays raw.
    QCOMPARE(message, "GetAllJpg dir: /pics/odd\\nname\\r\xff\n");
}

void TestLog::keepsLinesWholeAcrossThreads() {
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("log")).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    StderrLog log(fd);
    const int threads = 4;
    const int lines = 250;
    const std::string payload(200, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is copied because the loop goes on changing it; the rest may be
        // references, as the joins come before any of it goes out of scope.
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                log.write("thread " + std::to_string(t) + " " + payload);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    const std::string text = readAll(fd);
    ::close(fd);
    // Lines from a stamp written apart from its message would still end in
    // the payload, so each line must have the whole shape.
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "tst_log\\[\\d+\\] thread \\d x{200}$"));
    int count = 0;
    for (std::size_t start = 0; start < text.size(); ++count) {
        const std::size_t end = text.find('\n', start);
        QVERIFY(end != std::string::npos);
        const QString line = QString::fromStdString(text.substr(start, end - start));
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        start = end + 1;
    }
    // Catches lost lines, which the shape checks cannot: an empty file would pass them. Here 4 *
    // 250 gives 1000.
    QCOMPARE(count, threads * lines);
}

QTEST_MAIN(TestLog)
#include "tst_log.moc"
