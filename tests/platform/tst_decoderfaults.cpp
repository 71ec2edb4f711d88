// The application against a decoder that lies: each malformed reply of the
// fake decoder (tests/platform/fakedecoder.cpp) ends that decoder, gives an
// empty slide, and the next picture is read by a fresh one as if nothing had
// happened; a picture that never finishes is given up at its deadline, as
// DecoderProcess and QtImageLoader write it down.

#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/qtimagedata.h"
#include "platform/qt/images/qtimageloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Every byte of the pixels read: a mapping past the end of its memfd would
// fault here.
std::uint64_t touchAll(const QImage& image) {
    std::uint64_t sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x) {
            sum += row[x];
        }
    }
    return sum;
}

bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class TestDecoderFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void badReplyEndsTheDecoderAndTheNextPictureIsRead_data();
    void badReplyEndsTheDecoderAndTheNextPictureIsRead();
    void pictureThatNeverFinishesIsGivenUpAtItsDeadline_data();
    void pictureThatNeverFinishesIsGivenUpAtItsDeadline();
    void pictureAskedForAheadMayTakeUntilJustAfterItsSlide();

private:
    std::string file(const QString& name, const QByteArray& content);
    QTemporaryDir m_dir;
};

void TestDecoderFaults::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(FAKE_DECODER)));
}

std::string TestDecoderFaults::file(const QString& name, const QByteArray& content) {
    QFile out(m_dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) {
        return {};
    }
    return QFile::encodeName(out.fileName()).toStdString();
}

void TestDecoderFaults::badReplyEndsTheDecoderAndTheNextPictureIsRead_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("memfd shorter than the picture") << QByteArray("short");
    QTest::newRow("rows of the wrong length") << QByteArray("stride");
    QTest::newRow("memfd not sealed") << QByteArray("unsealed");
    QTest::newRow("larger than any decoder may give") << QByteArray("oversize");
    QTest::newRow("answer to another request") << QByteArray("wrongid");
}

void TestDecoderFaults::badReplyEndsTheDecoderAndTheNextPictureIsRead() {
    QFETCH(QByteArray, reply);
    const std::string good = file(QStringLiteral("good.jpg"), "good 64 48");
    const std::string bad = file(QStringLiteral("bad.jpg"), reply);
    platform::qt::QtImageLoader loader(nullptr, FAKE_DECODER);

    const platform::Image before = loader.load(good);
    QCOMPARE(before.pixelsWide(), 64);
    const pid_t first = loader.decoderProcessId();
    QVERIFY(first > 0);

    const platform::Image broken = loader.load(bad);
    QVERIFY(broken.isNull());
    // Ended and reaped, another in its place.
    QVERIFY(gone(first));
    const pid_t second = loader.decoderProcessId();
    QVERIFY(second > 0 && second != first);

    const platform::Image after = loader.load(good + "");
    const auto* data = dynamic_cast<const platform::qt::QtImageData*>(after.data());
    QVERIFY(data);
    const QImage pixels = data->pixelsFor(QSize(64, 48));
    QCOMPARE(pixels.size(), QSize(64, 48));
    QCOMPARE(touchAll(pixels), std::uint64_t{64} * 48 * 4 * 0x80);
    QCOMPARE(loader.decoderProcessId(), second);
}

void TestDecoderFaults::pictureThatNeverFinishesIsGivenUpAtItsDeadline_data() {
    using platform::qt::DecoderProcess;
    QTest::addColumn<int>("askedMs");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("the usual deadline")
        << int(DecoderProcess::kDeadline.count()) << int(DecoderProcess::kDeadline.count());
    QTest::newRow("less is raised to it") << 100 << int(DecoderProcess::kDeadline.count());
    QTest::newRow("a longer one asked for") << 3000 << 3000;
    QTest::newRow("more is cut to the longest")
        << 60000 << int(DecoderProcess::kLongestDeadline.count());
}

// Bounded, not a benchmark: the answer must not come before the deadline,
// and well within a second after it (a doubled deadline is seconds late).
void TestDecoderFaults::pictureThatNeverFinishesIsGivenUpAtItsDeadline() {
    QFETCH(int, askedMs);
    QFETCH(int, expectedMs);
    const std::string hang = file(QStringLiteral("hang.jpg"), "hang");
    const std::string good = file(QStringLiteral("good.jpg"), "good 8 8");
    platform::qt::DecoderProcess decoder(FAKE_DECODER);
    QVERIFY(decoder.start());
    const pid_t stuck = decoder.processId();

    const int fd = ::open(hang.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QElapsedTimer clock;
    clock.start();
    const auto picture =
        decoder.decode(fd, QSize(64, 48), "image/jpeg", std::chrono::milliseconds(askedMs));
    const qint64 took = clock.elapsed();
    ::close(fd);
    QVERIFY(!picture.decoded);
    QVERIFY2(took >= expectedMs && took < expectedMs + 900,
             qPrintable(QStringLiteral("gave up after %1 ms").arg(took)));
    QVERIFY(gone(stuck));

    const int next = ::open(good.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(decoder.decode(next, QSize(8, 8), "image/jpeg").decoded);
    ::close(next);
}

// A slide planned three intervals ahead whose picture never finishes holds
// its decoder until a little after the slide is due, not longer; the
// slides planned with it are read by another decoder meanwhile.
void TestDecoderFaults::pictureAskedForAheadMayTakeUntilJustAfterItsSlide() {
    using platform::qt::QtImageLoader;
    const std::string good = file(QStringLiteral("good.jpg"), "good 64 48");
    const std::string hang = file(QStringLiteral("hang.jpg"), "hang");
    const std::string after = file(QStringLiteral("after.jpg"), "good 32 24");
    QtImageLoader loader(nullptr, FAKE_DECODER);
    QVERIFY(!loader.load(good).isNull());

    constexpr double kInterval = 1.0;
    QElapsedTimer clock;
    clock.start();
    loader.planAhead({good, good + "x", good + "y", hang, after}, {64, 48}, kInterval);
    QTRY_VERIFY_WITH_TIMEOUT(loader.hasPrepared(after), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(loader.hasPrepared(hang), 8000);
    const qint64 took = clock.elapsed();
    const qint64 due = qint64(3 * kInterval * 1000) + QtImageLoader::kPastDue.count();
    QVERIFY2(took >= due - 50 && took < due + 900,
             qPrintable(QStringLiteral("given up after %1 ms, due %2 ms").arg(took).arg(due)));
    QVERIFY(loader.load(hang).isNull());
}

QTEST_MAIN(TestDecoderFaults)
#include "tst_decoderfaults.moc"
