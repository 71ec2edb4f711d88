// What a fade stands on in the view's widget: frames asked for one at a
// time, and pictures scaled once and then blended pixel for pixel.

#include "platform/qt/images/qtimagedata.h"
#include "platform/qt/ui/viewwidget.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using platform::GraphicsContext;
using platform::Rect;

namespace {

// A view that paints whatever the test gives it.
class ScriptedView : public platform::View {
public:
    ScriptedView() : View({0, 0, 100, 100}) {}
    void drawRect(GraphicsContext& context, const Rect& /*dirtyRect*/) override {
        ++draws;
        if (paint) {
            paint(context, bounds());
        }
    }
    std::function<void(GraphicsContext&, const Rect&)> paint;
    int draws = 0;
};

// Pixels held in memory, handed out as they are, whatever size is asked.
class MemoryImage : public platform::qt::QtImageData {
public:
    MemoryImage(QImage pixels, platform::Size own) : m_pixels(std::move(pixels)), m_own(own) {}
    int pixelsWide() const override { return m_pixels.width(); }
    int pixelsHigh() const override { return m_pixels.height(); }
    platform::Size size() const override { return m_own; }
    QImage pixelsFor(QSize drawSize) const override {
        asked.push_back(drawSize);
        return m_pixels;
    }
    mutable std::vector<QSize> asked;

private:
    QImage m_pixels;
    platform::Size m_own;
};

// Left half red, right half blue, at twice the image's own size.
std::shared_ptr<MemoryImage> redAndBlue() {
    QImage pixels(80, 40, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    for (int y = 0; y < 40; ++y) {
        for (int x = 40; x < 80; ++x) {
            pixels.setPixelColor(x, y, Qt::blue);
        }
    }
    return std::make_shared<MemoryImage>(pixels, platform::Size{40, 20});
}

bool near(QColor got, QColor want) {
    return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
           std::abs(got.blue() - want.blue()) <= 2;
}

} // namespace

class TestFadeDrawing : public QObject {
    Q_OBJECT

private slots:
    void framesComeOneAtATimeWhileAskedFor();
    void cancelledFrameIsNotPainted();
    void preparedPictureIsBlendedAsItIs();
    void copyOfATranslucentPictureIsItOverBlack();
};

void TestFadeDrawing::framesComeOneAtATimeWhileAskedFor() {
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    int frames = 0;
    view.paint = [&](GraphicsContext&, const Rect&) {
        // Asked twice in a paint: still one frame.
        if (++frames < 5) {
            view.requestFrame();
            view.requestFrame();
        }
    };
    const int before = view.draws;
    view.requestFrame();
    QTRY_COMPARE_WITH_TIMEOUT(frames, 5, 5000);
    // The observation itself: a few refreshes more, and no frame unasked.
    QTest::qWait(100);
    QCOMPARE(frames, 5);
    QCOMPARE(view.draws - before, 5);
}

void TestFadeDrawing::cancelledFrameIsNotPainted() {
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const int before = view.draws;
    view.requestFrame();
    view.cancelFrame();
    QTest::qWait(100); // the observation itself: several refreshes go by
    QCOMPARE(view.draws, before);
    // Asked again, it comes.
    view.requestFrame();
    QTRY_COMPARE_WITH_TIMEOUT(view.draws, before + 1, 5000);
}

void TestFadeDrawing::preparedPictureIsBlendedAsItIs() {
    const std::shared_ptr<MemoryImage> data = redAndBlue();
    const platform::Image image(data);
    image.prepareToDraw({60, 30});
    const std::size_t asked = data->asked.size();
    QCOMPARE(data->preparedFor(QSize(60, 30)).size(), QSize(60, 30));
    QVERIFY(data->preparedFor(QSize(61, 30)).isNull());

    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        context.eraseRect(bounds);
        context.fillRect(bounds);
        context.drawImage(image, {10, 10, 60, 30}, {0, 0, 40, 20},
                          platform::CompositingOperation::SourceOver, 0.5);
    };
    const QImage shot = widget.grab().toImage();
    // Drawn from the prepared copy: the decoded pixels were not asked again.
    QCOMPARE(data->asked.size(), asked);
    // Half way in over black, each half in its place (y up: 10 from the bottom).
    QVERIFY(near(shot.pixelColor(15, 75), QColor(128, 0, 0)));
    QVERIFY(near(shot.pixelColor(65, 65), QColor(0, 0, 128)));
    QVERIFY(near(shot.pixelColor(5, 75), Qt::black));
    QVERIFY(near(shot.pixelColor(75, 75), Qt::black));
    QVERIFY(near(shot.pixelColor(15, 55), Qt::black));

    // Somewhere else, or at another size, it is scaled from the pixels as ever.
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        context.fillRect(bounds);
        context.drawImage(image, {0, 0, 50, 25}, {0, 0, 40, 20},
                          platform::CompositingOperation::SourceOver, 1.0);
    };
    const QImage other = widget.grab().toImage();
    QVERIFY(data->asked.size() > asked);
    QVERIFY(near(other.pixelColor(5, 90), Qt::red));
    QVERIFY(near(other.pixelColor(45, 90), Qt::blue));
}

void TestFadeDrawing::copyOfATranslucentPictureIsItOverBlack() {
    QImage pixels(20, 20, QImage::Format_ARGB32);
    pixels.fill(QColor(255, 255, 255, 128));
    const platform::Image image(std::make_shared<MemoryImage>(pixels, platform::Size{20, 20}));
    image.prepareToDraw({20, 20});
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(40, 40);
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        context.eraseRect(bounds); // white underneath: a copy replaces it
        context.drawImage(image, {0, 0, 20, 20}, {0, 0, 20, 20},
                          platform::CompositingOperation::Copy, 1.0);
    };
    const QImage shot = widget.grab().toImage();
    QVERIFY2(near(shot.pixelColor(10, 30), QColor(128, 128, 128)),
             qPrintable(shot.pixelColor(10, 30).name()));
    QVERIFY(near(shot.pixelColor(30, 10), Qt::white));
}

QTEST_MAIN(TestFadeDrawing)
#include "tst_fadedrawing.moc"
