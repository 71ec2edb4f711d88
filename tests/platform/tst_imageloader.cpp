// The image loader against real files made in a temporary folder: upright
// decoding, sizes, odd and hostile files, and the background copy.

#include "corpus/media.h"
#include "platform/qt/images/qtimagedata.h"
#include "platform/qt/images/qtimageloader.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::Image;
using platform::qt::QtImageData;
using platform::qt::QtImageLoader;

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Four quadrants: red, green above blue, yellow.
QImage quadrants(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, kRed);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, kGreen);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, kBlue);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, kYellow);
    return image;
}

// Black and white blocks of two by two pixels, strewn without a period. A
// decode squashed along one axis and stretched back keeps every corner's
// colour but blurs these away.
QImage finePattern(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const std::uint32_t block = std::uint32_t(y / 2) * 7919u + std::uint32_t(x / 2);
            const bool white = ((block * 2654435761u) >> 16) & 1u;
            image.setPixel(x, y, white ? 0xffffffffu : 0xff000000u);
        }
    }
    return image;
}

// The mean difference in grey between two pictures of one size, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) {
        return 255;
    }
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        }
    }
    return sum / (double(a.width()) * a.height());
}

QByteArray jpegBytes(const QImage& image, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

QByteArray bigEndian(std::uint32_t v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = char((v >> (24 - 8 * i)) & 0xff);
    }
    return out;
}

// A well-formed PNG header declaring w x h RGBA pixels, and no pixel data.
QByteArray pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
    QByteArray ihdr = "IHDR" + bigEndian(w) + bigEndian(h);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += bigEndian(13) + ihdr + bigEndian(crc32(ihdr));
    const QByteArray iend("IEND");
    png += bigEndian(0) + iend + bigEndian(crc32(iend));
    return png;
}

// A grey TIFF whose directory declares w x h pixels that the file does not hold.
QByteArray tiffWithoutPixels(std::uint32_t w, std::uint32_t h) {
    QByteArray tiff("II\x2a\0\x08\0\0\0", 8);
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            tiff += char((v >> (8 * i)) & 0xff);
        }
    };
    const std::pair<std::uint16_t, std::uint32_t> entries[] = {{256, w}, {257, h}, {258, 8},
                                                               {259, 1}, {262, 1}, {273, 4096},
                                                               {277, 1}, {278, h}, {279, w * h}};
    le(std::size(entries), 2);
    for (const auto& [tag, value] : entries) {
        const bool isLong = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        le(tag, 2);
        le(isLong ? 4 : 3, 2); // LONG or SHORT
        le(1, 4);
        le(value, 4);
    }
    le(0, 4); // no next directory
    return tiff;
}

// A two-frame GIF89a of w x h: the first frame red, the second blue. Pixels
// are written as literal LZW codes with a clear code after every second one,
// so the code width stays at three bits.
QByteArray twoFrameGif(int w, int h) {
    QByteArray gif("GIF89a", 6);
    auto le16 = [&](int v) {
        gif += char(v & 0xff);
        gif += char((v >> 8) & 0xff);
    };
    le16(w);
    le16(h);
    gif += char(0xf1); // global colour table of 4 entries
    gif += char(0);
    gif += char(0);
    gif += QByteArray("\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00", 12);
    for (int frame = 0; frame < 2; ++frame) {
        gif += QByteArray("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // 0.1 s, keep
        gif += char(0x2c);
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        gif += char(0);
        gif += char(2); // minimum code size
        QByteArray data;
        std::uint32_t bits = 0;
        int count = 0;
        auto put = [&](int code) {
            bits |= std::uint32_t(code) << count;
            count += 3;
            while (count >= 8) {
                data += char(bits & 0xff);
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < w * h; ++i) {
            if (i % 2 == 0) {
                put(4);
            }
            put(frame);
        }
        put(5);
        if (count > 0) {
            data += char(bits & 0xff);
        }
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif += char(block.size());
            gif += block;
        }
        gif += char(0);
    }
    gif += char(0x3b);
    return gif;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
           std::abs(a.blue() - b.blue()) < 60;
}

QImage pixelsOf(const Image& image, QSize drawSize) {
    const auto* data = dynamic_cast<const QtImageData*>(image.data());
    return data ? data->pixelsFor(drawSize) : QImage();
}

// The colours near the four corners: top-left, top-right, bottom-left,
// bottom-right.
std::array<QColor, 4> corners(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int in = std::max(1, std::min(w, h) / 8);
    return {image.pixelColor(in, in), image.pixelColor(w - 1 - in, in),
            image.pixelColor(in, h - 1 - in), image.pixelColor(w - 1 - in, h - 1 - in)};
}

} // namespace

class TestImageLoader : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_loader = std::make_unique<QtImageLoader>();
    }
    void cleanup() { m_loader.reset(); }

    void showsEveryOrientationUpright_data();
    void showsEveryOrientationUpright();
    void showsTheFirstFrameOfAnAnimation();
    void readsEveryCommonKind_data();
    void readsEveryCommonKind();
    void refusesBadFilesAtOnce_data();
    void refusesBadFilesAtOnce();
    void refusesFilesThatAreNotRegularWithoutBlocking();
    void drawsWhatATruncatedFileHolds();
    void readsANameThatIsNotUtf8();
    void decodesAtTheDrawnSizeNeverLarger();
    void keepsOneDecodedCopyPerSlide();
    void takesThePreparedCopyOnlyWhileTheFileIsUnchanged();
    void preparesABigPictureAndAnswersOnTheMainThread();
    void answersWhenTheFileGivesNoPicture();
    void stopsWithWorkPending();

private:
    std::string write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size()) {
            qFatal("cannot write fixture");
        }
        return QFile::encodeName(path).toStdString();
    }
    std::string path(const QString& name) const {
        return QFile::encodeName(m_dir.filePath(name)).toStdString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QtImageLoader> m_loader;
};

void TestImageLoader::showsEveryOrientationUpright_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("turned");
    // Where the stored top-left (red) and top-right (green) corners show:
    // indices into corners().
    QTest::addColumn<int>("redAt");
    QTest::addColumn<int>("greenAt");
    // Progressive files drawn at half their size or less go through our
    // own decoder of them, the others through libjpeg.
    QTest::addColumn<bool>("progressive");
    enum { TL, TR, BL, BR };
    for (const bool progressive : {false, true}) {
        const char* kind = progressive ? ", progressive" : "";
        auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(QString(name) + kind));
        };
        *row("1 as stored") << 1 << false << int(TL) << int(TR) << progressive;
        *row("2 mirrored") << 2 << false << int(TR) << int(TL) << progressive;
        *row("3 half turn") << 3 << false << int(BR) << int(BL) << progressive;
        *row("4 flipped") << 4 << false << int(BL) << int(BR) << progressive;
        *row("5 transposed") << 5 << true << int(TL) << int(BL) << progressive;
        *row("6 quarter turn right") << 6 << true << int(TR) << int(BR) << progressive;
        *row("7 transversed") << 7 << true << int(BR) << int(TR) << progressive;
        *row("8 quarter turn left") << 8 << true << int(BL) << int(TL) << progressive;
    }
}

void TestImageLoader::showsEveryOrientationUpright() {
    QFETCH(int, orientation);
    QFETCH(bool, turned);
    QFETCH(int, redAt);
    QFETCH(int, greenAt);
    QFETCH(bool, progressive);
    const int w = 96;
    const int h = 64;
    const std::string file =
        write(QStringLiteral("o%1.jpg").arg(orientation),
              corpus::withOrientation(jpegBytes(quadrants(w, h), progressive), orientation));
    const Image image = m_loader->load(file);
    QVERIFY(!image.isNull());
    const QSize upright = turned ? QSize(h, w) : QSize(w, h);
    QCOMPARE(QSize(image.pixelsWide(), image.pixelsHigh()), upright);
    QCOMPARE(image.size().width, double(upright.width()));

    // At half size, where the scaled decode is asked for in the file's own
    // orientation, then at full size.
    for (const QSize drawSize : {upright / 2, upright}) {
        const QImage pixels = pixelsOf(image, drawSize);
        QCOMPARE(pixels.size(), drawSize);
        const auto seen = corners(pixels);
        QVERIFY2(near(seen[redAt], kRed), qPrintable(seen[redAt].name()));
        QVERIFY2(near(seen[greenAt], kGreen), qPrintable(seen[greenAt].name()));
    }

    // The detail too: the fine picture stored in this orientation against the
    // same picture stored upright, both decoded the same way at each size. A
    // faithful turn differs by a grey level or less; squashed and stretched
    // back, the picture is some 90 levels off.
    const QImage fine = finePattern(upright);
    const Image turnedFine = m_loader->load(
        write(QStringLiteral("fine%1.jpg").arg(orientation),
              corpus::withOrientation(jpegBytes(corpus::storedFor(fine, orientation), progressive),
                                      orientation)));
    const Image reference =
        m_loader->load(write(QStringLiteral("fine.jpg"), jpegBytes(fine, progressive)));
    QVERIFY(!turnedFine.isNull() && !reference.isNull());
    for (const QSize drawSize : {upright / 2, upright}) {
        const double difference =
            meanDifference(pixelsOf(turnedFine, drawSize), pixelsOf(reference, drawSize));
        QVERIFY2(difference < 24, qPrintable(QStringLiteral("%1 grey levels apart at %2x%3")
                                                 .arg(difference, 0, 'f', 1)
                                                 .arg(drawSize.width())
                                                 .arg(drawSize.height())));
    }
}

void TestImageLoader::showsTheFirstFrameOfAnAnimation() {
    const Image image = m_loader->load(write(QStringLiteral("anim.gif"), twoFrameGif(8, 6)));
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelsWide(), 8);
    QCOMPARE(image.pixelsHigh(), 6);
    const QImage pixels = pixelsOf(image, QSize(8, 6));
    QCOMPARE(pixels.pixelColor(3, 3), kRed);
}

void TestImageLoader::readsEveryCommonKind_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    auto encoded = [](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!quadrants(30, 20).save(&buffer, format)) {
            qFatal("cannot write %s", format);
        }
        return bytes;
    };
    for (const char* format : {"png", "bmp", "tiff", "webp", "jpeg"}) {
        QTest::newRow(format) << QStringLiteral("k.%1").arg(format) << encoded(format);
    }
    QTest::newRow("svg") << "k.svg"
                         << QByteArray("<?xml version=\"1.0\"?>\n<svg "
                                       "xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" "
                                       "height=\"20\"><rect width=\"15\" height=\"10\" "
                                       "fill=\"#f00\"/><rect x=\"15\" width=\"15\" "
                                       "height=\"10\" fill=\"#0f0\"/></svg>\n");
    // Judged by content, not by name.
    QTest::newRow("PNG named .jpg") << "png.jpg" << encoded("png");
}

void TestImageLoader::readsEveryCommonKind() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const Image image = m_loader->load(write(name, bytes));
    QVERIFY(!image.isNull());
    QCOMPARE(QSize(image.pixelsWide(), image.pixelsHigh()), QSize(30, 20));
    const QImage pixels = pixelsOf(image, QSize(30, 20));
    QCOMPARE(pixels.size(), QSize(30, 20));
    const auto seen = corners(pixels);
    QVERIFY2(near(seen[0], kRed), qPrintable(seen[0].name()));
    QVERIFY2(near(seen[1], kGreen), qPrintable(seen[1].name()));
}

void TestImageLoader::refusesBadFilesAtOnce_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = jpegBytes(quadrants(64, 48));
    QTest::newRow("zero bytes") << "empty.jpg" << QByteArray();
    QTest::newRow("text named .png") << "note.png" << QByteArray("just some words\n");
    QTest::newRow("JPEG cut inside its header") << "cut.jpg" << jpeg.left(40);
    QTest::newRow("PNG of 100000 x 100000") << "bomb.png" << pngHeaderOnly(100000, 100000);
    QTest::newRow("PNG just over the limit") << "over.png" << pngHeaderOnly(8193, 8192);
}

void TestImageLoader::refusesBadFilesAtOnce() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const Image image = m_loader->load(write(name, bytes));
    QVERIFY(image.isNull());
    QCOMPARE(image.pixelsWide(), 0);
}

void TestImageLoader::refusesFilesThatAreNotRegularWithoutBlocking() {
    const std::string fifo = path(QStringLiteral("pipe.jpg"));
    QCOMPARE(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = path(QStringLiteral("photo.jpg"));
    QCOMPARE(::mkdir(folder.c_str(), 0755), 0);
    const std::string device = path(QStringLiteral("zero.jpg"));
    QCOMPARE(::symlink("/dev/zero", device.c_str()), 0);
    const std::string dangling = path(QStringLiteral("gone.jpg"));
    QCOMPARE(::symlink("nowhere.jpg", dangling.c_str()), 0);
    const std::string socketPath = path(QStringLiteral("sock.jpg"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(socketPath.size() < sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& p : {fifo, folder, device, dangling, socketPath, path("missing.jpg")}) {
        auto loading = std::async(std::launch::async, [&] { return m_loader->load(p).isNull(); });
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go, then fail.
            ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
            QFAIL(("load blocked on " + p).c_str());
        }
        QVERIFY2(loading.get(), p.c_str());
    }
    ::close(sock);
}

void TestImageLoader::drawsWhatATruncatedFileHolds() {
    // Noise, so that the pixel data and not the tables fill most of the file.
    QImage noisy(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y) {
        for (int x = 0; x < noisy.width(); ++x) {
            noisy.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
        }
    }
    const QByteArray jpeg = jpegBytes(noisy);
    const Image image =
        m_loader->load(write(QStringLiteral("half.jpg"), jpeg.left(jpeg.size() / 2)));
    // The header is whole, so the size is known; the pixels are what the
    // decoder makes of the rest, or nothing.
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelsWide(), 240);
    const QImage pixels = pixelsOf(image, QSize(240, 160));
    QVERIFY(pixels.isNull() || pixels.size() == QSize(240, 160));
}

void TestImageLoader::readsANameThatIsNotUtf8() {
    const std::string name = path(QStringLiteral("x")) + "caf\xe9.jpg";
    QFile file;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    file.write(jpegBytes(filled(QSize(20, 10), kBlue)));
    file.close();
    const Image image = m_loader->load(name);
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelsWide(), 20);
    QVERIFY(near(pixelsOf(image, QSize(20, 10)).pixelColor(5, 5), kBlue));
    // QTemporaryDir cannot name it to remove it.
    ::unlink(name.c_str());
}

void TestImageLoader::decodesAtTheDrawnSizeNeverLarger() {
    const Image big =
        m_loader->load(write(QStringLiteral("big.jpg"), jpegBytes(quadrants(4000, 3000))));
    QCOMPARE(big.pixelsWide(), 4000);
    const QImage pixels = pixelsOf(big, QSize(500, 375));
    QVERIFY2(pixels.width() >= 500 && pixels.height() >= 375,
             qPrintable(QString::number(pixels.width())));
    QVERIFY(pixels.width() <= 1000 && pixels.height() <= 750);
    QVERIFY(near(corners(pixels)[0], kRed));
    // An odd size that no 1/n scale gives exactly still comes out at least
    // as large as asked.
    const QImage odd = pixelsOf(big, QSize(1333, 999));
    QVERIFY(odd.width() >= 1333 && odd.height() >= 999);
    QVERIFY(odd.width() <= 4000);

    const Image small = m_loader->load(write(QStringLiteral("small.png"), [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        quadrants(64, 48).save(&buffer, "PNG");
        return bytes;
    }()));
    QCOMPARE(pixelsOf(small, QSize(32, 24)).size(), QSize(32, 24));
    QCOMPARE(pixelsOf(small, QSize(128, 96)).size(), QSize(64, 48));
}

void TestImageLoader::keepsOneDecodedCopyPerSlide() {
    const std::string file = write(QStringLiteral("same.jpg"), jpegBytes(quadrants(64, 48)));
    const Image first = m_loader->load(file);
    const qint64 key = pixelsOf(first, QSize(64, 48)).cacheKey();
    // The slide painted again (a pause, a resume) decodes nothing.
    const Image again = m_loader->load(file);
    QCOMPARE(again.data(), first.data());
    QCOMPARE(pixelsOf(again, QSize(64, 48)).cacheKey(), key);
}

void TestImageLoader::takesThePreparedCopyOnlyWhileTheFileIsUnchanged() {
    const std::string kept =
        write(QStringLiteral("kept.jpg"), jpegBytes(filled(QSize(64, 48), kGreen)));
    const std::string changed =
        write(QStringLiteral("changed.jpg"), jpegBytes(filled(QSize(64, 48), kRed)));

    m_loader->prefetch(kept, platform::Size{64, 48});
    QTRY_VERIFY_WITH_TIMEOUT(m_loader->hasPrepared(kept), 10000);
    const Image keptImage = m_loader->load(kept);
    QVERIFY(!m_loader->hasPrepared(kept)); // handed out
    QVERIFY(near(pixelsOf(keptImage, QSize(64, 48)).pixelColor(10, 10), kGreen));

    m_loader->prefetch(changed, platform::Size{64, 48});
    QTRY_VERIFY_WITH_TIMEOUT(m_loader->hasPrepared(changed), 10000);
    // Rewritten in place, at another size, once the copy was made.
    write(QStringLiteral("changed.jpg"), jpegBytes(filled(QSize(80, 60), kBlue)));
    const Image now = m_loader->load(changed);
    QCOMPARE(now.pixelsWide(), 80);
    QVERIFY(near(pixelsOf(now, QSize(80, 60)).pixelColor(10, 10), kBlue));
}

void TestImageLoader::preparesABigPictureAndAnswersOnTheMainThread() {
    const std::string big = write(QStringLiteral("big.jpg"), jpegBytes(quadrants(2000, 1500)));
    const platform::Size screen{640, 480};
    int answers = 0;
    bool onMainThread = false;
    auto count = [&] {
        ++answers;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };

    QVERIFY(!m_loader->prepare(big, screen, count));
    QCOMPARE(answers, 0); // never from inside the call
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
    QVERIFY(onMainThread);
    QVERIFY(m_loader->prepare(big, screen, count));
    // The prepared copy is the one drawn: no second decoding.
    QVERIFY(m_loader->hasPrepared(big));
    const Image image = m_loader->load(big);
    QVERIFY(!m_loader->hasPrepared(big));
    QVERIFY(near(corners(pixelsOf(image, QSize(640, 480)))[0], kRed));
    // Shown again (a pause): ready at once.
    QVERIFY(m_loader->prepare(big, screen, count));

    // Rewritten since: prepared anew, and drawn as it is now.
    write(QStringLiteral("big.jpg"), jpegBytes(filled(QSize(2400, 1500), kBlue)));
    QVERIFY(!m_loader->prepare(big, screen, count));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
    const Image now = m_loader->load(big);
    QCOMPARE(now.pixelsWide(), 2400);
    QVERIFY(near(pixelsOf(now, QSize(640, 400)).pixelColor(10, 10), kBlue));
    QCoreApplication::processEvents();
    QCOMPARE(answers, 2);

    // A small picture is decoded by the decoder too, never here: answered
    // like a big one.
    const std::string small =
        write(QStringLiteral("small.jpg"), jpegBytes(filled(QSize(640, 480), kGreen)));
    QVERIFY(!m_loader->prepare(small, screen, count));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 3, 10000);
    QVERIFY(onMainThread);
    QVERIFY(m_loader->prepare(small, screen, count));
    QVERIFY(near(pixelsOf(m_loader->load(small), QSize(640, 480)).pixelColor(10, 10), kGreen));
}

void TestImageLoader::answersWhenTheFileGivesNoPicture() {
    int answers = 0;
    auto count = [&] { ++answers; };
    // Nothing to open: ready at once.
    QVERIFY(
        m_loader->prepare(path(QStringLiteral("missing.jpg")), platform::Size{640, 480}, count));
    // Only decoding tells: text, a header declaring a picture too big for
    // any memory, a big picture's header with no pixels behind it. Each is
    // answered, then known to give no picture.
    for (const std::string& p :
         {write(QStringLiteral("text.jpg"), "not a picture"),
          write(QStringLiteral("bomb.png"), pngHeaderOnly(100000, 100000)),
          write(QStringLiteral("empty.tif"), tiffWithoutPixels(2000, 1500))}) {
        const int before = answers;
        QVERIFY2(!m_loader->prepare(p, platform::Size{640, 480}, count), p.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(answers, before + 1, 10000);
        QVERIFY2(m_loader->prepare(p, platform::Size{640, 480}, count), p.c_str());
        QVERIFY2(pixelsOf(m_loader->load(p), QSize(640, 480)).isNull(), p.c_str());
    }
    QCoreApplication::processEvents();
    QCOMPARE(answers, 3);
}

void TestImageLoader::stopsWithWorkPending() {
    const std::string big = write(QStringLiteral("big.jpg"), jpegBytes(quadrants(2000, 1500)));
    for (int i = 0; i < 3; ++i) {
        m_loader->prefetch(big, platform::Size{1920, 1080});
    }
    int answers = 0;
    QVERIFY(!m_loader->prepare(big, platform::Size{1280, 720}, [&] { ++answers; }));
    m_loader.reset(); // joins the worker
    // An answer still on its way goes with the loader.
    QCoreApplication::processEvents();
    QCOMPARE(answers, 0);
}

QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
