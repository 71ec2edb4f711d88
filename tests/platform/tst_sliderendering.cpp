// Slides as the show paints them: the real ImagePain in the real ViewWidget,
// real files through the real loader and file system, the slide timer on a
// virtual clock, and the pixels of the painted view checked.

#include "corpus/media.h"
#include "platform/fake/fakeplatform.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr std::string_view kDrawn = "drawRect path:";
const QColor kPicture(230, 120, 20);
const QColor kMark(255, 0, 0);
const QColor kField(0, 200, 0);

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool isBlack(QColor c) {
    return c.red() == 0 && c.green() == 0 && c.blue() == 0;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

QByteArray solidPng(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, "PNG");
}

// A y-up rectangle of a view of the given height, in image rows from the top.
QRect flipped(const QRect& yUp, int viewHeight) {
    return {yUp.x(), viewHeight - yUp.y() - yUp.height(), yUp.width(), yUp.height()};
}

// Where anything but black was painted.
QRect inkBox(const QImage& shot) {
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (!isBlack(shot.pixelColor(x, y))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The sizes the views are given. Each is also a screen of its own (see
// main()), so that the show, full screen, fills exactly that size.
const QSize kViewSizes[] = {{960, 540}, {721, 451}, {320, 240}, {200, 200}};

QScreen* screenOfSize(QSize size) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto found = std::find_if(screens.begin(), screens.end(),
                                    [&](QScreen* s) { return s->geometry().size() == size; });
    return found == screens.end() ? nullptr : *found;
}

// One show on a top-level view that fills a screen of the given size: real
// services but for the slide clock and the log.
class Stage {
public:
    explicit Stage(QSize size) : m_size(size) {
        platform::Services steered = platform::services();
        steered.timers = &timers;
        steered.log = &log;
        m_previous = platform::installServices(steered);
        view = ImagePain::initWithFrame({0, 0, double(size.width()), double(size.height())});
        widget = std::make_unique<platform::qt::ViewWidget>(*view);
        widget->resize(size);
        if (QScreen* screen = screenOfSize(size)) {
            widget->setScreen(screen);
        } else {
            qWarning("no screen of %dx%d", size.width(), size.height());
        }
    }
    ~Stage() {
        // The view must outlive its widget.
        widget.reset();
        view.reset();
        platform::installServices(m_previous);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    void play(const QString& folder) {
        view->set1stImage({QFile::encodeName(folder).toStdString()}, false);
    }

    // Full screen, and the screen is the size asked for.
    bool fillsItsScreen() const {
        return view->isInFullScreenMode() &&
               view->bounds() ==
                   platform::Rect{0, 0, double(m_size.width()), double(m_size.height())};
    }

    // How many paints of the slide at path have read its file.
    long drawnCount(const QString& path) const {
        const std::string line = std::string(kDrawn) + QFile::encodeName(path).toStdString();
        return long(std::count(log.lines.begin(), log.lines.end(), line));
    }

    bool anyDrawn() const {
        return std::any_of(log.lines.begin(), log.lines.end(),
                           [](const std::string& l) { return l.starts_with(kDrawn); });
    }

    QImage shot() const { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    platform::qt::RealServices real;
    platform::fake::FakeTimerService timers;
    platform::fake::RecordingLog log;
    std::unique_ptr<ImagePain> view;
    std::unique_ptr<platform::qt::ViewWidget> widget;

private:
    QSize m_size;
    platform::Services m_previous;
};

} // namespace

class TestSlideRendering : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files)) {
            QFile::remove(m_dir.filePath(name));
        }
    }

    void imageScaledAndCentredOnBlack_data();
    void imageScaledAndCentredOnBlack();
    void unreadableSlideIsBlack_data();
    void unreadableSlideIsBlack();
    void pausedSlideShowsItsPathBlueOnBlack();
    void nothingIsPaintedPastTheLastSlide();
    void rotatedPhotoIsDrawnUpright();

private:
    QString addFile(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qWarning("cannot write %s", qPrintable(path));
        }
        return path;
    }

    QTemporaryDir m_dir;
};

void TestSlideRendering::imageScaledAndCentredOnBlack_data() {
    QTest::addColumn<QSize>("viewSize");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QRect>("yUp"); // where the image goes, y up from the bottom

    // Rounded to float the scale falls a pixel short; flush with the bottom,
    // so the top row and the right band's odd column stay black.
    QTest::newRow("800x600 on 960x540")
        << QSize(960, 540) << QSize(800, 600) << QRect(120, 0, 719, 539);
    // Capped at twice the pixel size; the odd free point lies right and above.
    QTest::newRow("100x100 on 721x451, 2x cap")
        << QSize(721, 451) << QSize(100, 100) << QRect(260, 125, 200, 200);
}

void TestSlideRendering::imageScaledAndCentredOnBlack() {
    QFETCH(QSize, viewSize);
    QFETCH(QSize, imageSize);
    QFETCH(QRect, yUp);
    const QString path =
        addFile("slide.png", solidPng(imageSize.width(), imageSize.height(), kPicture));

    Stage stage(viewSize);
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(path) > 0);
    QVERIFY(stage.fillsItsScreen());

    const QImage shot = stage.shot();
    QCOMPARE(shot.size(), viewSize);
    const QRect image = flipped(yUp, viewSize.height());
    // Every pixel: the picture inside its rectangle, black everywhere else,
    // which pins each edge row and column.
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (image.contains(x, y)) {
                QVERIFY2(near(c, kPicture, 3),
                         qPrintable(QStringLiteral("picture missing at %1,%2").arg(x).arg(y)));
            } else {
                QVERIFY2(isBlack(c),
                         qPrintable(QStringLiteral("band not black at %1,%2").arg(x).arg(y)));
            }
        }
    }
}

void TestSlideRendering::unreadableSlideIsBlack_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("removedOnceShown");

    QTest::newRow("text named .png") << QByteArray("not a picture\n") << false;
    // Shown once, then gone: what was decoded before must not stand in for it.
    QTest::newRow("missing file") << solidPng(64, 48, kPicture) << true;
}

void TestSlideRendering::unreadableSlideIsBlack() {
    QFETCH(QByteArray, content);
    QFETCH(bool, removedOnceShown);
    const QString path = addFile("slide.png", content);

    Stage stage({320, 240});
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(path) > 0);
    if (removedOnceShown) {
        QVERIFY(inkBox(stage.shot()).isValid());
        QVERIFY(QFile::remove(path));
    }

    const long before = stage.drawnCount(path);
    const QImage shot = stage.shot();
    QCOMPARE(stage.drawnCount(path), before + 1);
    QCOMPARE(inkBox(shot), QRect());
    // The show goes on over the failed slide.
    QVERIFY(stage.view->isInFullScreenMode());
}

void TestSlideRendering::pausedSlideShowsItsPathBlueOnBlack() {
    const QSize size(960, 540);
    const QString path = addFile("paused.png", solidPng(800, 600, kPicture));
    Stage stage(size);
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(path) > 0);
    QVERIFY(stage.fillsItsScreen());

    QTest::mouseClick(stage.widget.get(), Qt::LeftButton, {}, stage.widget->rect().center());
    const std::string title = "image pause title " + QFile::encodeName(path).toStdString();
    QVERIFY(std::find(stage.log.lines.begin(), stage.log.lines.end(), title) !=
            stage.log.lines.end());
    // Paused: the clock moves and the slide stays.
    stage.timers.advance(3.0);
    QVERIFY(stage.fillsItsScreen());

    const QImage shot = stage.shot();
    const QFontMetrics metrics(QGuiApplication::font());
    const int lineHeight = metrics.height();
    const int textWidth = metrics.horizontalAdvance(path);
    QVERIFY2(textWidth > 200 && textWidth < size.width() - 40, "the path should fit on one line");

    // The first line's band: blue glyphs on black, over the picture's own
    // pixels (it starts left of the picture and runs into it).
    int blue = 0;
    int black = 0;
    int blueNearLeft = 0;
    for (int y = 0; y < lineHeight; ++y) {
        for (int x = 0; x < textWidth; ++x) {
            const QColor c = shot.pixelColor(x, y);
            QVERIFY2(c.red() == 0 && c.green() == 0,
                     qPrintable(QStringLiteral("not blue on black at %1,%2").arg(x).arg(y)));
            if (c.blue() > 200) {
                ++blue;
                blueNearLeft += x < 20 ? 1 : 0;
            } else if (c.blue() == 0) {
                ++black;
            }
        }
    }
    QVERIFY(blue > 50);
    QVERIFY(blueNearLeft > 0);
    QVERIFY(black > blue);
    // The picture is still under the rest: beside the text, below it, and
    // in the middle.
    QVERIFY(near(shot.pixelColor(textWidth + 20, lineHeight / 2), kPicture, 3));
    QVERIFY(near(shot.pixelColor(130, lineHeight + 4), kPicture, 3));
    QVERIFY(near(shot.pixelColor(size.width() / 2, size.height() / 2), kPicture, 3));
    QVERIFY(isBlack(shot.pixelColor(60, size.height() / 2)));
}

void TestSlideRendering::nothingIsPaintedPastTheLastSlide() {
    const QString path = addFile("only.png", solidPng(64, 48, kPicture));
    Stage stage({320, 240});
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(path) > 0);

    stage.timers.advance(1.0);
    QVERIFY(!stage.view->isInFullScreenMode());
    QVERIFY(stage.widget->isHidden());

    stage.log.lines.clear();
    const QImage shot = stage.shot();
    QCOMPARE(shot.size(), QSize(320, 240));
    QCOMPARE(inkBox(shot), QRect());
    QVERIFY(!stage.anyDrawn());
}

void TestSlideRendering::rotatedPhotoIsDrawnUpright() {
    // Stored 40x20, the top-left quarter marked; orientation 6 asks for a
    // quarter turn clockwise, which takes that corner to the top right.
    QImage stored(40, 20, QImage::Format_RGB32);
    stored.fill(kField);
    QPainter(&stored).fillRect(0, 0, 20, 10, kMark);
    const QString path =
        addFile("rotated.jpg", corpus::withOrientation(encoded(stored, "JPEG"), 6));

    // Upright 20x40 at the 2x cap: 40x80, centred on a 200x200 view.
    Stage stage({200, 200});
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(path) > 0);
    QVERIFY(stage.fillsItsScreen());

    const QImage shot = stage.shot();
    QCOMPARE(inkBox(shot), flipped(QRect(80, 60, 40, 80), 200));
    // Quarter centres of the drawn picture, from its top-left corner (80, 60).
    QVERIFY(near(shot.pixelColor(80 + 30, 60 + 20), kMark, 40));
    QVERIFY(near(shot.pixelColor(80 + 10, 60 + 20), kField, 40));
    QVERIFY(near(shot.pixelColor(80 + 30, 60 + 60), kField, 40));
    QVERIFY(near(shot.pixelColor(80 + 10, 60 + 60), kField, 40));
}

// The offscreen platform, with a screen of each view size side by side.
int main(int argc, char** argv) {
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/tst_sliderendering-XXXXXX.json"));
    if (!config.open()) {
        qFatal("cannot write the screen layout");
    }
    QJsonArray screens;
    int x = 0;
    for (const QSize& size : kViewSizes) {
        screens.append(
            QJsonObject{{"name", QStringLiteral("%1x%2").arg(size.width()).arg(size.height())},
                        {"x", x},
                        {"y", 0},
                        {"width", size.width()},
                        {"height", size.height()},
                        {"logicalDpi", 96},
                        {"logicalBaseDpi", 96},
                        {"dpr", 1}});
        x += size.width();
    }
    config.write(QJsonDocument(QJsonObject{{"screens", screens}}).toJson());
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));

    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSlideRendering test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sliderendering.moc"
