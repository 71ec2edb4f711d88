/*
 * Checks the Qt widget that carries a platform::View: its painting, input, focus, hiding and the
 * trip to full screen and back. Each test puts a ScriptedView in a ViewWidget, drives it through
 * Qt or the view's own calls, then reads grabbed pixels, recorded events or the widget's state.
 * The view measures y up from the bottom while grabs and Qt positions count down from the top, so
 * on a widget 100 high, view y 80 is Qt y 20. Views are declared before the widget or window that
 * shows them, so they are destroyed after it.
 */
#include "platform/qt/images/qtimagedata.h"
#include "platform/qt/ui/viewwidget.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

// Lets platform::Key be a column of test data; the macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(platform::Key)

using platform::Color;
using platform::GraphicsContext;
using platform::Rect;

namespace {

// A view that paints whatever the test gives it and records its input.
class ScriptedView : public platform::View {
public:
    // This is only the starting frame: the full-screen test expects bounds() to have followed the
    // widget to the size of the screen.
    ScriptedView() : View({0, 0, 100, 100}) {}

    // Tests of input and focus leave paint unset, and calling an empty std::function throws, hence
    // the check. The draw is counted either way.
    void drawRect(GraphicsContext& context, const Rect& /*dirtyRect*/) override {
        ++draws;
        if (paint) {
            paint(context, bounds());
        }
    }
    void mouseDown(const platform::MouseEvent& event) override { downs.push_back(event); }
    void mouseUp(const platform::MouseEvent& event) override { ups.push_back(event); }
    void mouseDragged(const platform::MouseEvent& event) override { drags.push_back(event); }
    void keyDown(const platform::KeyEvent& event) override { keys.push_back(event); }
    bool acceptsFirstResponder() override { return accepts; }
    // Counted so that firstResponderTakesFocus can see that a refused request never gets this far:
    // one refusal and one success leave the count at 1.
    bool becomeFirstResponder() override {
        ++becomes;
        return true;
    }

    std::function<void(GraphicsContext&, const Rect&)> paint;
    int draws = 0;
    std::vector<platform::MouseEvent> downs, ups, drags;
    std::vector<platform::KeyEvent> keys;
    bool accepts = true;
    int becomes = 0;
};

// Pixels held in memory, handed out as they are, whatever size is asked.
class MemoryImage : public platform::qt::QtImageData {
public:
    // The own size is in the image's units and may differ from the pixel size: 80 by 40 pixels
    // with an own size of 40 by 20 make two pixels a unit.
    MemoryImage(QImage pixels, platform::Size own) : m_pixels(std::move(pixels)), m_own(own) {}
    int pixelsWide() const override { return m_pixels.width(); }
    int pixelsHigh() const override { return m_pixels.height(); }
    platform::Size size() const override { return m_own; }
    // Ignoring the requested size leaves the scaling to the caller, which is what the drawing
    // tests want to see done. The request is noted for them to check.
    QImage pixelsFor(QSize drawSize) const override {
        asked.push_back(drawSize);
        return m_pixels;
    }
    // Mutable because pixelsFor() is const and still has to record its calls.
    mutable std::vector<QSize> asked;

private:
    QImage m_pixels;
    platform::Size m_own;
};

// Red over green: the top half of the picture is red.
QImage redOverGreen(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::green);
    // QImage rows count from the top: of 40 rows, 0 to 19 turn red and 20 to 39 stay green. In
    // y-up units the green half is therefore the one that starts at y 0.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixelColor(x, y, Qt::red);
        }
    }
    return image;
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Erasing gives white, then the fill covers it in the context's default colour, black. A caller
// that had set another fill colour first would not get a black background.
void blackBackground(GraphicsContext& context, const Rect& bounds) {
    context.eraseRect(bounds);
    context.fillRect(bounds);
}

} // namespace

class TestViewWidget : public QObject {
    Q_OBJECT

private slots:
    void drawsInYUpCoordinates();
    void drawsTheImageScaledIntoItsDestination();
    // QtTest calls the slot with the _data ending first, then runs the slot of the same name once
    // for each row it added.
    void drawsNothingForNoImageOrNoDestination_data();
    void drawsNothingForNoImageOrNoDestination();
    void drawsTextBlueOnBlackFromTheTopLeftWrapped();
    void forwardsInputWithYUpLocations();
    void forwardsKeysAsToolkitFreeCodes_data();
    void forwardsKeysAsToolkitFreeCodes();
    void displayDrawsBeforeItReturns();
    void firstResponderTakesFocus();
    void fullScreenFillsTheScreenAndComesBack();
};

// Paints rectangles at known view positions and probes both sides of their edges. On a widget 100
// high, y 0 to 10 lands on rows 90 to 99, and y 90 to 100 on rows 0 to 9.
void TestViewWidget::drawsInYUpCoordinates() {
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    view.paint = [](GraphicsContext& context, const Rect& bounds) {
        context.eraseRect(bounds);
        context.fillRect({0, 0, 100, 10}); // default fill: black, along the bottom
        context.saveGraphicsState();
        context.setFillColor(Color::blueColor());
        context.fillRect({0, 90, 20, 10}); // top-left corner
        context.restoreGraphicsState();
        context.fillRect({90, 90, 10, 10}); // the fill colour came back with the state
    };
    // grab() renders a widget that was never shown, so the drawing tests need not wait for a
    // window.
    const QImage image = widget.grab().toImage();
    QCOMPARE(at(image, 50, 95), QColor(Qt::black));
    QCOMPARE(at(image, 50, 85), QColor(Qt::white));
    QCOMPARE(at(image, 5, 5), QColor(Qt::blue));
    QCOMPARE(at(image, 5, 15), QColor(Qt::white));
    QCOMPARE(at(image, 95, 5), QColor(Qt::black));
    QCOMPARE(view.bounds(), (Rect{0, 0, 100, 100}));
}

void TestViewWidget::drawsTheImageScaledIntoItsDestination() {
    // The decoded pixels are twice the image's own size: the source, in the
    // image's own units with y up, must still map onto the right pixels.
    auto data = std::make_shared<MemoryImage>(redOverGreen(80, 40), platform::Size{40, 20});
    const platform::Image image(data);
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);

    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        blackBackground(context, bounds);
        context.setImageInterpolation(platform::ImageInterpolation::High);
        // The source of 40 by 20 units covers all 80 by 40 pixels, and the destination is 80 by 40
        // too, so the pixels land one to one. Taking the source rectangle as pixels would pick out
        // only a quarter of the picture.
        context.drawImage(image, {10, 10, 80, 40}, {0, 0, 40, 20},
                          platform::CompositingOperation::SourceOver, 1.0);
    };
    QImage shot = widget.grab().toImage();
    // y-up (10, 10, 80, 40) is rows 50..89 from the top.
    QCOMPARE(at(shot, 50, 60), QColor(Qt::red));
    // The two halves of the picture meet at row 70, so row 60 lies in the red one and row 80 in
    // the green one.
    QCOMPARE(at(shot, 50, 80), QColor(Qt::green));
    // The next three probes lie just outside the destination: left of x 10, above row 50 and below
    // row 89.
    QCOMPARE(at(shot, 5, 70), QColor(Qt::black));
    QCOMPARE(at(shot, 50, 45), QColor(Qt::black));
    QCOMPARE(at(shot, 50, 92), QColor(Qt::black));
    // The image was asked for at the size it is drawn, not at its own 40 by 20. This has to be
    // read before the next grab, which may add requests of its own.
    QCOMPARE(data->asked.back(), QSize(80, 40));

    // The lower half of the image alone, stretched over the destination.
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        blackBackground(context, bounds);
        // With y up, a source of y 0 to 10 is the green half. Counted from the top it would be the
        // red one, so the colour shows which way the source is read.
        context.drawImage(image, {10, 10, 80, 40}, {0, 0, 40, 10},
                          platform::CompositingOperation::SourceOver, 1.0);
    };
    shot = widget.grab().toImage();
    // Rows 52 and 87 are close to both ends of the destination, rows 50 to 89, so the half picture
    // must fill it and not just a part.
    QCOMPARE(at(shot, 50, 52), QColor(Qt::green));
    QCOMPARE(at(shot, 50, 87), QColor(Qt::green));

    // Source-over at a fraction blends with what is below.
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        blackBackground(context, bounds);
        context.drawImage(image, {10, 10, 80, 40}, {0, 0, 40, 20},
                          platform::CompositingOperation::SourceOver, 0.5);
    };
    shot = widget.grab().toImage();
    // Half of 255 over black is 127.5; the margin of 2 leaves room for rounding in the blend.
    QVERIFY(qAbs(at(shot, 50, 60).red() - 128) <= 2);
    QCOMPARE(at(shot, 50, 60).green(), 0);
}

void TestViewWidget::drawsNothingForNoImageOrNoDestination_data() {
    QTest::addColumn<bool>("withData");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("null image") << false << 80.0 << 40.0;
    QTest::newRow("zero width") << true << 0.0 << 40.0;
    QTest::newRow("zero height") << true << 80.0 << 0.0;
    QTest::newRow("negative") << true << -80.0 << 40.0;
}

void TestViewWidget::drawsNothingForNoImageOrNoDestination() {
    QFETCH(bool, withData);
    QFETCH(double, width);
    QFETCH(double, height);
    const platform::Image image = withData ? platform::Image(std::make_shared<MemoryImage>(
                                                 redOverGreen(40, 20), platform::Size{40, 20}))
                                           : platform::Image();
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        blackBackground(context, bounds);
        // The destination starts in the middle of the widget, so a stray pixel would show. A width
        // of -80 taken as a mirrored rectangle would reach left from x 50, still over the widget.
        context.drawImage(image, {50, 50, width, height}, {0, 0, 40, 20},
                          platform::CompositingOperation::SourceOver, 1.0);
    };
    QImage expected(widget.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    // QImage compares unequal when the formats differ, so the grab is converted first. Comparing
    // the whole picture finds a mark anywhere, which a few probes could miss.
    QCOMPARE(widget.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
}

// Draws the text over white, then scans the grab from the top: a pixel that is not white was
// painted by the text or its band. lowestInk ends as the last such row, and blueRows counts the
// rows that hold clear blue.
void TestViewWidget::drawsTextBlueOnBlackFromTheTopLeftWrapped() {
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(120, 200);
    // A long path without spaces, with a byte that is not UTF-8.
    const std::string path = "/pictures/holiday/2019/\xff/a-rather-long-file-name-0123456789.jpg";
    view.paint = [&](GraphicsContext& context, const Rect& bounds) {
        context.eraseRect(bounds);
        context.drawText(path, bounds, Color::blueColor(), Color::blackColor());
    };
    const QImage shot = widget.grab().toImage();
    const int lineHeight = QFontMetrics(QGuiApplication::font()).height();

    int blueRows = 0;
    int lowestInk = -1;
    bool blueNearLeft = false;
    for (int y = 0; y < shot.height(); ++y) {
        bool blue = false;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = at(shot, x, y);
            if (c != QColor(Qt::white)) {
                lowestInk = y;
                // Only text colours: black bands and blue glyphs, with
                // anti-aliased blends of the two.
                QCOMPARE(c.red(), c.green());
                QVERIFY(c.blue() >= c.red());
            }
            // These limits accept nearly pure blue only. White fails on its red of 255, and the
            // dark blends at a glyph's edge fail on their blue.
            if (c.blue() > 200 && c.red() < 60) {
                blue = true;
                // The first glyph has to show within the first line's height and 12 pixels of the
                // left edge, so centred or indented text would fail.
                blueNearLeft = blueNearLeft || (y < lineHeight && x < 12);
            }
        }
        blueRows += blue ? 1 : 0;
    }
    QVERIFY(blueNearLeft);
    QCOMPARE(at(shot, 0, 0), QColor(Qt::black)); // the band starts at the corner
    // The path does not fit in 120 pixels: it wraps onto several lines, all
    // at the top.
    QVERIFY2(lowestInk > 2 * lineHeight, qPrintable(QString::number(lowestInk)));
    // At least a line's height stays free at the bottom of the 200 pixels, which rules out text
    // set against the lower edge.
    QVERIFY(lowestInk < shot.height() - lineHeight);
    // One line of text cannot put blue on more rows than its own height, so a larger count means
    // glyphs on a second line and not just an empty band.
    QVERIFY(blueRows > lineHeight);
}

void TestViewWidget::forwardsInputWithYUpLocations() {
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(10, 20));
    QCOMPARE(view.downs.size(), 1u);
    QCOMPARE(view.ups.size(), 1u);
    QCOMPARE(view.downs[0].location.x, 10.0);
    // Qt's y of 20 on a widget 100 high becomes 100 - 20 = 80, while x is passed on unchanged.
    QCOMPARE(view.downs[0].location.y, 80.0);
    QCOMPARE(view.ups[0].location.y, 80.0);

    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(&widget, QPoint(40, 60));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(40, 60));
    // Only the move made with the button down counts as a drag, and the click before it added
    // none. Its Qt y of 60 arrives as 40.
    QCOMPARE(view.drags.size(), 1u);
    QCOMPARE(view.drags[0].location.x, 40.0);
    QCOMPARE(view.drags[0].location.y, 40.0);
    QCOMPARE(view.downs.size(), 2u);

    QTest::keyClick(&widget, Qt::Key_A);
    // A key click is a press and a release, yet one event is recorded: the release must not arrive
    // as a second keyDown.
    QCOMPARE(view.keys.size(), 1u);
    QCOMPARE(view.keys[0].key, platform::Key::A);
    QCOMPARE(view.keys[0].modifiers, unsigned(platform::kNoModifier));
    QCOMPARE(view.keys[0].characters, std::string("a"));
}

void TestViewWidget::forwardsKeysAsToolkitFreeCodes_data() {
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("qtModifiers");
    QTest::addColumn<platform::Key>("key");
    QTest::addColumn<unsigned>("modifiers");
    using platform::Key;
    // A row takes each value by its exact type, so the enums are turned into int or unsigned to
    // match the columns declared above.
    const int none = Qt::NoModifier;
    const unsigned plain = platform::kNoModifier;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << none << Key::Escape << plain;
    QTest::newRow("Space") << int(Qt::Key_Space) << none << Key::Space << plain;
    QTest::newRow("Left") << int(Qt::Key_Left) << none << Key::Left << plain;
    QTest::newRow("Right") << int(Qt::Key_Right) << none << Key::Right << plain;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << Key::PageUp << plain;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << Key::PageDown << plain;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << Key::Home << plain;
    QTest::newRow("End") << int(Qt::Key_End) << none << Key::End << plain;
    QTest::newRow("F1") << int(Qt::Key_F1) << none << Key::F1 << plain;
    QTest::newRow("F11") << int(Qt::Key_F11) << none << Key::F11 << plain;
    QTest::newRow("q") << int(Qt::Key_Q) << none << Key::Q << plain;
    QTest::newRow("z") << int(Qt::Key_Z) << none << Key::Z << plain;
    QTest::newRow("Shift+Q") << int(Qt::Key_Q) << int(Qt::ShiftModifier) << Key::Q
                             << unsigned(platform::kShiftModifier);
    QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << int(Qt::ControlModifier) << Key::Right
                                << unsigned(platform::kControlModifier);
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier) << Key::Left
                              << unsigned(platform::kAltModifier);
    QTest::newRow("Meta+Home") << int(Qt::Key_Home) << int(Qt::MetaModifier) << Key::Home
                               << unsigned(platform::kMetaModifier);
    QTest::newRow("Ctrl+Alt+End") << int(Qt::Key_End) << int(Qt::ControlModifier | Qt::AltModifier)
                                  << Key::End
                                  << unsigned(platform::kControlModifier | platform::kAltModifier);
    // An arrow on the keypad is an arrow, with no modifier of its own.
    QTest::newRow("keypad Right") << int(Qt::Key_Right) << int(Qt::KeypadModifier) << Key::Right
                                  << plain;
    // Both Enter keys are one key to the view: Qt's separate keypad code is reported as Return.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << Key::Return
                                  << plain;
    // A key without a code of its own still reaches the view, as Other, and is not dropped: the
    // test expects one event for this row as well.
    QTest::newRow("Print") << int(Qt::Key_Print) << none << Key::Other << plain;
    QTest::newRow("digit") << int(Qt::Key_5) << none << Key::Other << plain;
}

void TestViewWidget::forwardsKeysAsToolkitFreeCodes() {
    QFETCH(int, qtKey);
    QFETCH(int, qtModifiers);
    QFETCH(platform::Key, key);
    QFETCH(unsigned, modifiers);
    ScriptedView view;
    platform::qt::ViewWidget widget(view);
    widget.resize(100, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    QTest::keyClick(&widget, Qt::Key(qtKey), Qt::KeyboardModifiers(qtModifiers));
    QCOMPARE(view.keys.size(), 1u);
    QCOMPARE(int(view.keys[0].key), int(key));
    QCOMPARE(view.keys[0].modifiers, modifiers);
}

void TestViewWidget::displayDrawsBeforeItReturns() {
    ScriptedView view;
    QWidget window;
    auto* widget = new platform::qt::ViewWidget(view, &window);
    widget->setObjectName("ImgPain");
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Showing the window has already caused some number of draws, so the test counts from here. No
    // event loop runs between display() and the check, so a merely scheduled repaint would not be
    // counted.
    const int before = view.draws;
    view.display();
    QCOMPARE(view.draws, before + 1);

    view.setHidden(true);
    QVERIFY(view.isHidden());
    QVERIFY(widget->isHidden());
    view.setHidden(false);
    QVERIFY(!view.isHidden());

    // A view nobody hid is not hidden before its window is first shown.
    ScriptedView other; // outlives the window, which deletes the widget
    QWidget unshown;
    new platform::qt::ViewWidget(other, &unshown);
    // Nothing here is on screen yet, so isHidden() cannot be the plain opposite of being visible:
    // it has to tell an explicit hide from a window not yet shown.
    QVERIFY(!other.isHidden());
    other.setHidden(true);
    QVERIFY(other.isHidden());
}

void TestViewWidget::firstResponderTakesFocus() {
    ScriptedView view;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    auto* widget = new platform::qt::ViewWidget(view, &window);
    layout->addWidget(widget);
    window.show();
    // A widget has keyboard focus only while its window is the active one, so exposure alone would
    // not be enough for the checks below.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The line edit holds the focus first, so the view has to take it from another widget and
    // cannot have it by default.
    other->setFocus();

    view.accepts = false;
    QVERIFY(!view.makeFirstResponder());
    QVERIFY(!widget->hasFocus());

    view.accepts = true;
    QVERIFY(view.makeFirstResponder());
    QTRY_VERIFY(widget->hasFocus());
    QCOMPARE(view.becomes, 1);
}

// Sends one widget from its layout to a window of its own and back, then repeats the trip hidden
// and without a layout. The steps build on each other: home and the layout index are taken before
// the view leaves and compared after it returns.
void TestViewWidget::fullScreenFillsTheScreenAndComesBack() {
    ScriptedView view;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("above", &window));
    auto* widget = new platform::qt::ViewWidget(view, &window);
    widget->setObjectName("ImgPain");
    layout->addWidget(widget, 1);
    layout->addWidget(new QLabel("below", &window));
    // Quit must still reach its action while the full-screen view has the
    // keys, whether it is bound to the application or to the main window.
    auto* quit = new QAction("Quit", &window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(quit);
    QSignalSpy quitSpy(quit, &QAction::triggered);
    auto* close = new QAction("Close", &window);
    // No context is set here, so the default applies and the shortcut works only within its
    // action's window. Once the view is a window itself, Ctrl+W reaches this action only if the
    // view carries the action too.
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    window.addAction(close);
    QSignalSpy closeSpy(close, &QAction::triggered);
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRect home = widget->geometry();
    QCOMPARE(layout->indexOf(widget), 1);

    QVERIFY(view.enterFullScreenMode());
    QVERIFY(view.enterFullScreenMode()); // a second time changes nothing
    QVERIFY(view.isInFullScreenMode());
    QVERIFY(widget->isWindow());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window system may apply the new size a little later, so the test polls. The bounds are
    // checked only after this, once the size has settled.
    QTRY_COMPARE(widget->geometry(), screen);
    QTRY_VERIFY(widget->isFullScreen());
    QCOMPARE(view.bounds(), (Rect{0, 0, double(screen.width()), double(screen.height())}));
    // The window's layout keeps the view's slot while it is away.
    QCOMPARE(layout->indexOf(widget), -1);
    // Another widget fills slot 1 at the same geometry, which keeps the labels from moving and
    // marks where the view goes back. The null check comes first because the next line uses the
    // pointer.
    QVERIFY(layout->itemAt(1)->widget() != nullptr);
    QCOMPARE(layout->itemAt(1)->widget()->geometry(), home);

    QVERIFY(view.makeFirstResponder());
    QTRY_VERIFY(widget->hasFocus());
    QTest::keyClick(widget, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quitSpy.count(), 1);
    QTest::keyClick(widget, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closeSpy.count(), 1);
    QTest::keyClick(widget, Qt::Key_Space);
    // Neither Quit nor the Control key alone was a key press for the view.
    QCOMPARE(view.keys.size(), 1u);
    QCOMPARE(view.keys[0].key, platform::Key::Space);

    view.exitFullScreenMode();
    view.exitFullScreenMode();
    QVERIFY(!view.isInFullScreenMode());
    QVERIFY(!widget->isWindow());
    QCOMPARE(widget->parentWidget(), &window);
    QCOMPARE(layout->indexOf(widget), 1);
    // Two labels and the view make three: whatever held the slot during full screen must be gone
    // again.
    QCOMPARE(layout->count(), 3);
    QTRY_COMPARE(widget->geometry(), home);
    QVERIFY(widget->isVisible());
    QTRY_VERIFY(window.isActiveWindow());
    QVERIFY(widget->actions().isEmpty()); // the window's shortcuts are given back

    // Hidden while away, it comes back hidden.
    QVERIFY(view.enterFullScreenMode());
    view.setHidden(true);
    view.exitFullScreenMode();
    QVERIFY(view.isHidden());
    QCOMPARE(layout->indexOf(widget), 1);

    // A view placed by hand, in no layout, comes back to its place too.
    ScriptedView placedView;
    QWidget plain;
    auto* placed = new platform::qt::ViewWidget(placedView, &plain);
    placed->setGeometry(20, 30, 200, 100);
    plain.resize(300, 200);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QVERIFY(placedView.enterFullScreenMode());
    QTRY_COMPARE(placed->geometry(), screen);
    placedView.exitFullScreenMode();
    QCOMPARE(placed->parentWidget(), &plain);
    // The expected rectangle is in the parent's coordinates, so both the parent and the position
    // within it must be restored.
    QTRY_COMPARE(placed->geometry(), QRect(20, 30, 200, 100));
    QVERIFY(placed->isVisible());
}

// The widgets, fonts and primary screen used here need the full application object that this macro
// creates before the tests run.
QTEST_MAIN(TestViewWidget)
#include "tst_viewwidget.moc"
