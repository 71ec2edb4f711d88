// The caption as the real painter draws it: readable over a white, a black
// and a busy picture, at the foot only, and a long one shortened to fit.

#include "platform/qt/ui/qtgraphicscontext.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <string>

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr int kBand = 32; // the band 540 lines give (see captionLayout)

int lightness(QRgb pixel) {
    return qGray(pixel);
}

QImage picture(const QString& kind) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    if (kind == QLatin1String("white")) {
        image.fill(Qt::white);
    } else if (kind == QLatin1String("black")) {
        image.fill(Qt::black);
    } else {
        QRandomGenerator random(7);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                image.setPixel(x, y, random.generate() | 0xff000000u);
            }
        }
    }
    return image;
}

QImage withCaption(QImage image, const std::string& text) {
    QPainter painter(&image);
    platform::qt::QtGraphicsContext context(painter, image.height());
    context.drawCaption(text, {0, 0, double(kWidth), double(kBand)}, 18);
    painter.end();
    return image;
}

} // namespace

class TestCaption : public QObject {
    Q_OBJECT

private slots:
    void readsOnAnyPicture_data();
    void readsOnAnyPicture();
    void longCaptionKeepsInsideTheBand();
};

void TestCaption::readsOnAnyPicture_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("white") << QStringLiteral("white");
    QTest::newRow("black") << QStringLiteral("black");
    QTest::newRow("busy") << QStringLiteral("busy");
}

// Letters near white stand on a band far darker than they: the band mutes
// the picture under them, whatever it is.
void TestCaption::readsOnAnyPicture() {
    QFETCH(QString, kind);
    const QImage before = picture(kind);
    const QImage after = withCaption(before, "IMG_2041.jpg  \u00b7  2025-12-25 12:03");

    // Letters: near white, and a small part of the band. The band's margin,
    // left of any letter: far darker than the letters, on any picture.
    int letters = 0;
    long long marginLight = 0;
    int marginPixels = 0;
    for (int y = kHeight - kBand; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int light = lightness(after.pixel(x, y));
            letters += light >= 240 ? 1 : 0;
            if (x < 16) {
                marginLight += light;
                ++marginPixels;
            }
        }
    }
    QVERIFY2(letters > 200 && letters < kWidth * kBand / 4, qPrintable(QString::number(letters)));
    QVERIFY2(marginLight / marginPixels <= 110,
             qPrintable(QString::number(marginLight / marginPixels)));
    // Above the band the picture is as it was.
    QCOMPARE(after.copy(0, 0, kWidth, kHeight - kBand), before.copy(0, 0, kWidth, kHeight - kBand));
}

void TestCaption::longCaptionKeepsInsideTheBand() {
    const QImage after = withCaption(picture(QStringLiteral("black")), std::string(400, 'W'));
    // The caption's margins, a letter's height at each end, stay clear.
    for (int y = kHeight - kBand; y < kHeight; ++y) {
        for (int x : {0, 5, 17, kWidth - 18, kWidth - 6, kWidth - 1}) {
            QVERIFY2(lightness(after.pixel(x, y)) < 100,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
}

QTEST_MAIN(TestCaption)
#include "tst_caption.moc"
