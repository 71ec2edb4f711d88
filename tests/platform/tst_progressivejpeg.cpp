// The low-frequency decoder of progressive JPEGs against libjpeg itself:
// files made at test time by cjpeg (every sampling a camera or an encoder
// writes, grey, RGB, restart markers, odd sizes, scan scripts with and
// without successive approximation) decoded here at a scale and by djpeg at
// the same scale must show the same picture. Files cut short or damaged in
// their scans show what libjpeg shows of them; files it does not read are
// left to libjpeg.

#include "platform/formats/extraformats.h"
#include "platform/formats/progressivejpeg.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

using platform::formats::ProgressiveJpeg;

namespace {

// A photo-like picture: smooth gradients, edges at every angle, fine detail
// and text, so that a wrong coefficient, block or colour plane shows.
QImage scene(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double fx = double(x) / size.width();
            const double fy = double(y) / size.height();
            line[x] = qRgb(int(255 * fx), int(127 + 127 * std::sin(9 * fx + 5 * fy)),
                           int(255 * fy * (1 - fx)));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, size.width() / 80.0));
    painter.drawEllipse(
        QRectF(size.width() * 0.1, size.height() * 0.2, size.width() * 0.5, size.height() * 0.6));
    painter.setBrush(QColor(20, 200, 40));
    painter.drawPolygon(QPolygonF({QPointF(size.width() * 0.6, size.height() * 0.1),
                                   QPointF(size.width() * 0.95, size.height() * 0.5),
                                   QPointF(size.width() * 0.7, size.height() * 0.9)}));
    QFont font;
    font.setPixelSize(std::max(8, size.height() / 10));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, "Ag 42");
    return image;
}

// Decoded by libjpeg at eighths/8; null when djpeg fails.
QImage byLibjpeg(const QString& file, int eighths) {
    QProcess djpeg;
    djpeg.start("djpeg", {"-scale", QString("%1/8").arg(eighths), "-ppm", file});
    if (!djpeg.waitForFinished(60000)) {
        return {};
    }
    QImage image;
    image.loadFromData(djpeg.readAllStandardOutput(), "PPM");
    return image.convertToFormat(QImage::Format_RGB32);
}

// The picture's peak signal-to-noise ratio against reference, in dB; 0 when
// their sizes differ.
double psnr(const QImage& image, const QImage& reference) {
    if (image.size() != reference.size() || image.isNull()) {
        return 0;
    }
    double squares = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int dr = qRed(a[x]) - qRed(b[x]);
            const int dg = qGreen(a[x]) - qGreen(b[x]);
            const int db = qBlue(a[x]) - qBlue(b[x]);
            squares += dr * dr + dg * dg + db * db;
        }
    }
    const double mean = squares / (3.0 * image.width() * image.height());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A 16-bit value as TIFF and JPEG write them.
QByteArray twoBytes(quint16 value, bool littleEndian) {
    QByteArray bytes(2, 0);
    bytes[littleEndian ? 1 : 0] = char(value >> 8);
    bytes[littleEndian ? 0 : 1] = char(value & 0xFF);
    return bytes;
}

struct Opened {
    int fd = -1;
    std::optional<ProgressiveJpeg> jpeg;
    ~Opened() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::unique_ptr<Opened> openJpeg(const QString& path) {
    auto opened = std::make_unique<Opened>();
    opened->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (opened->fd >= 0) {
        opened->jpeg = ProgressiveJpeg::open(opened->fd);
    }
    return opened;
}

} // namespace

class TstProgressiveJpeg : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The scene at size, written by cjpeg with these options.
    QString encoded(const QString& name, QSize size, const QStringList& options,
                    bool grey = false) {
        const QString stem = QString(name).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        const QString source = m_dir.filePath(stem + ".ppm");
        QImage picture = scene(size);
        if (grey) {
            picture = picture.convertToFormat(QImage::Format_Grayscale8);
        }
        if (!picture.save(source, grey ? "PGM" : "PPM")) {
            return {};
        }
        const QString out = m_dir.filePath(stem + ".jpg");
        QProcess cjpeg;
        cjpeg.start("cjpeg", options + QStringList{"-outfile", out, source});
        return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0 ? out : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // As in the decoder: the processors counted, so that the inverse DCT,
        // the resampling and the colour run on threads.
        platform::formats::prepareExtraFormats();
        for (const char* tool : {"cjpeg", "djpeg"}) {
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     QByteArray(tool) +
                         " missing: scripts/install-deps installs libjpeg-turbo-progs");
        }
    }

    void sameAsLibjpegAtEachScale_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<int>("eighths");
        // The least PSNR against libjpeg: at 3/8 libjpeg's inverse DCT is
        // the same as ours (53-70 dB, rounding and upsampling apart); its
        // 1/8, 2/8 and 4/8 ones take shortcuts of their own (43-47 dB). A
        // wrong coefficient, block or plane costs more.
        QTest::addColumn<double>("least");
        const QSize photo(1200, 800);
        const QStringList progressive{"-progressive", "-quality", "90"};
        QTest::newRow("4:2:0 at 3/8")
            << photo << progressive + QStringList{"-sample", "2x2"} << false << 3 << 50.0;
        QTest::newRow("4:2:0 at 1/8, DC only")
            << photo << progressive + QStringList{"-sample", "2x2"} << false << 1 << 40.0;
        QTest::newRow("4:2:0 at 4/8")
            << photo << progressive + QStringList{"-sample", "2x2"} << false << 4 << 40.0;
        QTest::newRow("4:4:4 at 2/8")
            << photo << progressive + QStringList{"-sample", "1x1"} << false << 2 << 40.0;
        QTest::newRow("4:2:2 at 3/8")
            << photo << progressive + QStringList{"-sample", "2x1"} << false << 3 << 50.0;
        QTest::newRow("4:4:0 at 3/8")
            << photo << progressive + QStringList{"-sample", "1x2"} << false << 3 << 50.0;
        // libjpeg repeats each chroma sample four times; we interpolate.
        QTest::newRow("4:1:1 at 3/8")
            << photo << progressive + QStringList{"-sample", "4x1"} << false << 3 << 34.0;
        QTest::newRow("grey at 3/8") << photo << progressive << true << 3 << 50.0;
        QTest::newRow("RGB at 3/8")
            << photo << progressive + QStringList{"-rgb"} << false << 3 << 50.0;
        QTest::newRow("odd size, 4:2:0 at 3/8")
            << QSize(1001, 667) << progressive + QStringList{"-sample", "2x2"} << false << 3
            << 50.0;
        QTest::newRow("restart every MCU row")
            << QSize(1001, 667) << progressive + QStringList{"-sample", "2x2", "-restart", "1"}
            << false << 3 << 50.0;
        QTest::newRow("restart every 7 blocks")
            << QSize(1001, 667) << progressive + QStringList{"-sample", "2x2", "-restart", "7B"}
            << false << 3 << 50.0;
        QTest::newRow("optimised tables, quality 100")
            << photo << QStringList{"-progressive", "-optimize", "-quality", "100"} << false << 3
            << 50.0;
    }

    void sameAsLibjpegAtEachScale() {
        QFETCH(QSize, size);
        QFETCH(QStringList, options);
        QFETCH(bool, grey);
        QFETCH(int, eighths);
        QFETCH(double, least);
        const QString file = encoded(QTest::currentDataTag(), size, options, grey);
        QVERIFY(!file.isEmpty());
        const auto opened = openJpeg(file);
        QVERIFY(opened->jpeg);
        QCOMPARE(opened->jpeg->storedSize(), size);
        QCOMPARE(opened->jpeg->orientation(), 1);
        const QImage ours = opened->jpeg->decode(eighths);
        const QImage reference = byLibjpeg(file, eighths);
        QVERIFY(!reference.isNull());
        QCOMPARE(ours.size(), reference.size());
        const double db = psnr(ours, reference);
        QVERIFY2(db > least, QByteArray::number(db, 'f', 1) + " dB against libjpeg");
    }

    // Made at the size drawn when that is smaller than the scale's: each
    // pixel the mean of the picture under it, as a smooth scaling of
    // libjpeg's picture makes it, in one direction or both.
    void madeAtTheSizeDrawn_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("size");
        const QStringList progressive{"-progressive", "-quality", "90"};
        QTest::newRow("4:2:0, to 0.72")
            << progressive + QStringList{"-sample", "2x2"} << QSize(324, 216);
        QTest::newRow("4:2:2, to an odd size")
            << progressive + QStringList{"-sample", "2x1"} << QSize(401, 267);
        QTest::newRow("4:4:4, narrower only")
            << progressive + QStringList{"-sample", "1x1"} << QSize(300, 300);
        QTest::newRow("grey, to a third") << progressive << QSize(150, 100);
    }

    void madeAtTheSizeDrawn() {
        QFETCH(QStringList, options);
        QFETCH(QSize, size);
        const bool grey = QString(QTest::currentDataTag()).startsWith("grey");
        const QString file = encoded(QTest::currentDataTag(), QSize(1200, 800), options, grey);
        QVERIFY(!file.isEmpty());
        const auto opened = openJpeg(file);
        QVERIFY(opened->jpeg);
        const QImage ours = opened->jpeg->decode(3, size);
        QCOMPARE(ours.size(), size);
        const QImage reference =
            byLibjpeg(file, 3).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double db = psnr(ours, reference);
        QVERIFY2(db > 44, QByteArray::number(db, 'f', 1) + " dB against libjpeg scaled smoothly");
    }

    // Scan scripts as other encoders write them: bands split finely, a
    // refinement of a band wider than its first scan, chroma interleaved in
    // the DC scans or not.
    void sameAsLibjpegWithAnyScanScript_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("spectral selection only")
            << "0,1,2: 0-0, 0, 0;\n0: 1-2, 0, 0;\n0: 3-9, 0, 0;\n0: 10-63, 0, 0;\n"
               "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
        QTest::newRow("refinement wider than its first band")
            << "0: 0-0, 0, 1;\n1: 0-0, 0, 1;\n2: 0-0, 0, 1;\n0: 1-1, 0, 2;\n0: 2-63, 0, 2;\n"
               "0: 1-63, 2, 1;\n0: 1-63, 1, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"
               "0: 0-0, 1, 0;\n1: 0-0, 1, 0;\n2: 0-0, 1, 0;\n";
        QTest::newRow("many refinements")
            << "0,1,2: 0-0, 0, 3;\n0: 1-5, 0, 3;\n0: 6-63, 0, 3;\n1: 1-63, 0, 2;\n"
               "2: 1-63, 0, 2;\n0,1,2: 0-0, 3, 2;\n0: 1-63, 3, 2;\n0,1,2: 0-0, 2, 1;\n"
               "0: 1-63, 2, 1;\n1: 1-63, 2, 1;\n2: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n"
               "0: 1-63, 1, 0;\n1: 1-63, 1, 0;\n2: 1-63, 1, 0;\n";
    }

    void sameAsLibjpegWithAnyScanScript() {
        QFETCH(QString, script);
        const QString scans = m_dir.filePath(
            QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_") +
            ".scans");
        QFile file(scans);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        const QString jpeg = encoded(QTest::currentDataTag(), QSize(960, 640),
                                     {"-scans", scans, "-sample", "2x2", "-quality", "92"});
        QVERIFY(!jpeg.isEmpty());
        for (const int eighths : {2, 3}) {
            const auto opened = openJpeg(jpeg);
            QVERIFY(opened->jpeg);
            const double db = psnr(opened->jpeg->decode(eighths), byLibjpeg(jpeg, eighths));
            QVERIFY2(db > 40, QByteArray::number(db, 'f', 1) + " dB against libjpeg at " +
                                  QByteArray::number(eighths) + "/8");
        }
    }

    // Cut short, the file shows what its scans had sent, and nothing made
    // of the zeros past its end; damaged in a scan, it is still a picture, and memory is never
    // read or written outside its buffers (the sanitizer build checks).
    void cutOrDamagedShowsWhatLibjpegShows_data() {
        QTest::addColumn<double>("cutAt");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<double>("least");
        // Cut early, whole scans are missing, and libjpeg smooths across
        // the blocks then; we show the blocks as they are.
        QTest::newRow("cut at a third") << 0.33 << false << 32.0;
        // Cut in its last scan: the zeros past the end, decoded, would
        // change the last blocks (60 dB).
        QTest::newRow("cut in its last scan") << 0.97 << false << 64.0;
        QTest::newRow("scans overwritten with noise") << 0.0 << true << 0.0;
    }

    void cutOrDamagedShowsWhatLibjpegShows() {
        QFETCH(double, cutAt);
        QFETCH(bool, damaged);
        QFETCH(double, least);
        const QString good =
            encoded("whole", QSize(1200, 800), {"-progressive", "-sample", "2x2", "-restart", "2"});
        QVERIFY(!good.isEmpty());
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        if (cutAt > 0) {
            bytes.truncate(qsizetype(bytes.size() * cutAt));
        }
        if (damaged) {
            // Noise over the second half, every 0xFF but one kept out so that
            // markers still come: garbage Huffman codes in every scan there.
            quint32 seed = 12345;
            for (qsizetype at = bytes.size() / 2; at < bytes.size() - 2; ++at) {
                seed = seed * 1103515245U + 12345U;
                bytes[at] = char((seed >> 16) % 255);
            }
        }
        const QString bad = m_dir.filePath(
            QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_") +
            ".bad.jpg");
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        const auto opened = openJpeg(bad);
        QVERIFY(opened->jpeg);
        const QImage ours = opened->jpeg->decode(3);
        QCOMPARE(ours.size(), QSize(450, 300));
        if (!damaged) {
            const double db = psnr(ours, byLibjpeg(bad, 3));
            QVERIFY2(db > least, QByteArray::number(db, 'f', 1) + " dB against libjpeg");
        }
    }

    // Hundreds of files with a few bytes changed anywhere, in the headers and
    // tables too: each is refused or decoded, and never makes the decoder
    // read or write outside its buffers (the sanitizer build checks).
    void randomlyDamagedFilesNeverFault() {
        const QString good =
            encoded("small", QSize(200, 136), {"-progressive", "-sample", "2x2", "-restart", "1"});
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray whole = in.readAll();
        quint32 seed = 2026;
        auto next = [&seed] {
            seed = seed * 1664525U + 1013904223U;
            return seed >> 8;
        };
        const QString bad = m_dir.filePath("mutated.jpg");
        int decoded = 0;
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes = whole;
            const int changes = 1 + int(next() % 8);
            for (int i = 0; i < changes; ++i) {
                bytes[qsizetype(next() % quint32(bytes.size()))] = char(next() & 0xFF);
            }
            if (round % 5 == 0) {
                bytes.truncate(qsizetype(next() % quint32(bytes.size())));
            }
            QFile out(bad);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
            out.close();
            const auto opened = openJpeg(bad);
            if (opened->jpeg) {
                const QImage image = opened->jpeg->decode(1 + round % 4);
                decoded += image.isNull() ? 0 : 1;
            }
        }
        // Most changes fall in the scans, which still give a picture.
        QVERIFY2(decoded > 200, QByteArray::number(decoded));
    }

    // What the frame header says, for choosing the size; files this decoder
    // does not read are left to libjpeg.
    void headerReadOrLeftToLibjpeg() {
        const QString baseline = encoded("baseline", QSize(320, 240), {"-sample", "2x2"});
        QVERIFY(!openJpeg(baseline)->jpeg);
        const QString arithmetic =
            encoded("arithmetic", QSize(320, 240), {"-progressive", "-arithmetic"});
        QVERIFY(!arithmetic.isEmpty());
        QVERIFY(!openJpeg(arithmetic)->jpeg);
        // A Huffman table with more codes of one bit than one bit has: the
        // table is refused before any of it is used, and the file is
        // libjpeg's to judge.
        {
            QFile in(encoded("lying table", QSize(320, 240), {"-progressive"}));
            QVERIFY(in.open(QIODevice::ReadOnly));
            QByteArray bytes = in.readAll();
            const qsizetype table = bytes.indexOf("\xff\xc4");
            QVERIFY(table > 0);
            // Its 16 counts, after the length and the class: three codes of
            // one bit, the rest of its symbols at 16 bits.
            int symbols = 0;
            for (int length = 0; length < 16; ++length) {
                symbols += static_cast<unsigned char>(bytes[table + 5 + length]);
                bytes[table + 5 + length] = 0;
            }
            QVERIFY(symbols >= 3);
            bytes[table + 5] = 3;
            bytes[table + 5 + 15] = char(symbols - 3);
            const QString lying = m_dir.filePath("lying.jpg");
            QFile out(lying);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            out.close();
            const auto opened = openJpeg(lying);
            QVERIFY(opened->jpeg);
            QVERIFY(opened->jpeg->decode(3).isNull());
        }
        const QString noJpeg = m_dir.filePath("words.jpg");
        QFile words(noJpeg);
        QVERIFY(words.open(QIODevice::WriteOnly));
        words.write("\xff\xd8\xff not a picture at all");
        words.close();
        QVERIFY(!openJpeg(noJpeg)->jpeg);

        // Turned by its EXIF orientation, as phones write it, in either byte
        // order; a tag of another type or out of range is no orientation.
        const QString plain = encoded("plain", QSize(320, 240), {"-progressive"});
        QFile in(plain);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        struct Case {
            bool little;
            quint16 type;
            quint16 value;
            int expected;
        };
        for (const Case& c : {Case{false, 3, 6, 6}, Case{true, 3, 8, 8}, Case{true, 3, 3, 3},
                              Case{false, 4, 6, 1}, Case{true, 3, 9, 1}}) {
            auto four = [&](quint16 v) {
                return c.little ? twoBytes(v, true) + twoBytes(0, true)
                                : twoBytes(0, false) + twoBytes(v, false);
            };
            // The TIFF block: its header, then one entry in its first IFD,
            // which follows at offset 8.
            QByteArray tiff =
                (c.little ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4)) + four(8);
            tiff += twoBytes(1, c.little) + twoBytes(0x0112, c.little) +
                    twoBytes(c.type, c.little) + four(1) + twoBytes(c.value, c.little) +
                    twoBytes(0, c.little) + four(0);
            const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
            const QByteArray marked = bytes.left(2) + QByteArray("\xff\xe1", 2) +
                                      twoBytes(quint16(app1.size() + 2), false) + app1 +
                                      bytes.mid(2);
            const QString turned = m_dir.filePath("turned.jpg");
            QFile out(turned);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(marked);
            out.close();
            const auto opened = openJpeg(turned);
            QVERIFY(opened->jpeg);
            QCOMPARE(opened->jpeg->orientation(), c.expected);
            QCOMPARE(opened->jpeg->storedSize(), QSize(320, 240));
        }
    }

    void eighthsCoverTheTarget() {
        QCOMPARE(platform::formats::eighthsToCover({6000, 4000}, {1620, 1080}), 3);
        QCOMPARE(platform::formats::eighthsToCover({6000, 4000}, {750, 500}), 1);
        QCOMPARE(platform::formats::eighthsToCover({6000, 4000}, {751, 500}), 2);
        QCOMPARE(platform::formats::eighthsToCover({6000, 4000}, {6000, 4000}), 8);
        QCOMPARE(platform::formats::eighthsToCover({1001, 667}, {376, 250}), 3);
    }
};

QTEST_MAIN(TstProgressiveJpeg)
#include "tst_progressivejpeg.moc"
