// Drawing a view's y-up picture with a QPainter.

#include "platform/qt/ui/qtgraphicscontext.h"

#include "platform/qt/images/qtimagedata.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform::qt {

namespace {

QColor toQColor(Color color) {
    return {color.red, color.green, color.blue, color.alpha};
}

} // namespace

// The painter is kept by reference, so it must outlive this context. The smoothing hint it arrives
// with is remembered here, because setImageInterpolation() goes back to it for the default
// setting.
QtGraphicsContext::QtGraphicsContext(QPainter& painter, int viewHeight)
    : m_painter(painter), m_height(viewHeight),
      m_initialSmooth(painter.testRenderHint(QPainter::SmoothPixmapTransform)) {}

QRectF QtGraphicsContext::toQt(const Rect& rect) const {
    // Flips a y-up rectangle into Qt's y-down space: its top edge there is the view height less
    // its y and its height. In a view 480 high, y 10 and height 100 give a top of 370 and a bottom
    // of 470, still 10 above the lower edge.
    return {rect.x, m_height - rect.y - rect.height, rect.width, rect.height};
}

void QtGraphicsContext::eraseRect(const Rect& rect) {
    m_painter.fillRect(toQt(rect), Qt::white);
}

void QtGraphicsContext::fillRect(const Rect& rect) {
    m_painter.fillRect(toQt(rect), m_fill);
}

void QtGraphicsContext::setFillColor(Color color) {
    m_fill = toQColor(color);
}

void QtGraphicsContext::saveGraphicsState() {
    m_painter.save();
    // The fill colour is this class's own and not part of what QPainter saves, so it has a stack
    // that must grow and shrink in step with the painter's.
    m_savedFills.push_back(m_fill);
}

void QtGraphicsContext::restoreGraphicsState() {
    if (m_savedFills.empty()) {
        return; // unbalanced: QPainter would warn and do nothing either
    }
    m_painter.restore();
    m_fill = m_savedFills.back();
    m_savedFills.pop_back();
}

void QtGraphicsContext::setImageInterpolation(ImageInterpolation interpolation) {
    bool smooth = m_initialSmooth;
    switch (interpolation) {
    case ImageInterpolation::High:
        smooth = true;
        break;
    case ImageInterpolation::None:
    case ImageInterpolation::Low:
        smooth = false;
        break;
    case ImageInterpolation::Default:
        break;
    }
    // The hint belongs to the painter's state, so restoreGraphicsState() also brings back the
    // earlier interpolation.
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void QtGraphicsContext::drawImage(const Image& image, const Rect& destination, const Rect& source,
                                  CompositingOperation operation, double fraction) {
    const auto* data = dynamic_cast<const QtImageData*>(image.data());
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones.
    if (!data || !(destination.width > 0) || !(destination.height > 0)) {
        return;
    }
    const QRectF target = toQt(destination);
    const qreal ratio = m_painter.device() ? m_painter.device()->devicePixelRatioF() : 1.0;
    // The size in device pixels, rounded up so that a fraction of a pixel still counts: a width of
    // 100.3 at a ratio of 1.5 is 150.45 and asks for 151.
    const QSize drawSize(int(std::ceil(target.width() * ratio)),
                         int(std::ceil(target.height() * ratio)));
    const Size own = image.size();
    Rect from = source;
    if (!(from.width > 0) || !(from.height > 0)) {
        from = {0, 0, own.width, own.height}; // an empty source means the whole image
    }
    const QPainter::CompositionMode mode = operation == CompositingOperation::Copy
                                               ? QPainter::CompositionMode_Source
                                               : QPainter::CompositionMode_SourceOver;
    // A copy scaled beforehand to this very place (a fade's frame) is blended
    // as it is, pixel for pixel.
    const bool whole =
        from.x == 0 && from.y == 0 && from.width == own.width && from.height == own.height;
    const bool onPixels = ratio == 1.0 && target.x() == std::floor(target.x()) &&
                          target.y() == std::floor(target.y());
    if (whole && onPixels) {
        const QImage prepared = data->preparedFor(drawSize);
        // The rounded-up size can differ from the target: a target 99.5 wide asks for 100, which
        // does not match, so it takes the scaling path below.
        if (!prepared.isNull() && QSizeF(prepared.size()) == target.size()) {
            m_painter.save();
            m_painter.setCompositionMode(mode);
            m_painter.setOpacity(fraction);
            m_painter.drawImage(target.topLeft(), prepared);
            m_painter.restore();
            return;
        }
    }
    const QImage pixels = data->pixelsFor(drawSize);
    if (pixels.isNull() || !(own.width > 0) || !(own.height > 0)) {
        return;
    }
    // The source is in the image's own units with y up; the decoded pixels
    // may be at any size, so map it proportionally.
    const double sx = pixels.width() / own.width;
    const double sy = pixels.height() / own.height;
    // Cuts out the source with y flipped. For a 400 by 300 image decoded at 200 by 150 both scales
    // are 0.5, so a source at (100, 0) of 200 by 100 becomes (50, 100) of 100 by 50.
    const QRectF sourcePixels(from.x * sx, (own.height - from.y - from.height) * sy,
                              from.width * sx, from.height * sy);

    m_painter.save();
    m_painter.setCompositionMode(mode);
    m_painter.setOpacity(fraction);
    m_painter.drawImage(target, pixels, sourcePixels);
    m_painter.restore();
}

// Runs printable ASCII through drawText() on a throwaway image, so that font set-up starts before
// a real view needs text. The painter of this context is not touched.
void QtGraphicsContext::warmUpText() {
    std::string sample;
    for (char c = ' '; c <= '~'; ++c) {
        sample += c;
    }
    QImage scratch(256, 64, QImage::Format_RGB32);
    QPainter painter(&scratch);
    QtGraphicsContext context(painter, scratch.height());
    context.drawText(sample, {0, 0, double(scratch.width()), double(scratch.height())},
                     Color::blueColor(), Color::blackColor());
}

void QtGraphicsContext::drawText(const std::string& text, const Rect& rect, Color foreground,
                                 Color background) {
    const QRectF box = toQt(rect);
    if (!(box.width() > 0) || !(box.height() > 0)) {
        return;
    }
    // Paths are bytes; decodeName shows bytes that are not UTF-8 as
    // replacement characters instead of dropping the text.
    QString shown = QFile::decodeName(QByteArray::fromStdString(text));
    // QTextLayout does not break lines at a newline character, only at Unicode's line separator.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextOption option;
    // Paths rarely have spaces: break at a word boundary where there is one,
    // anywhere otherwise.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(shown, QGuiApplication::font(), m_painter.device());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Lines are made until the text runs out or the next would start below the box. With a box 50
    // high and lines of 20, they start at 0, 20 and 40, and the clip cuts the third. The width is
    // set first because it decides how much text a line takes.
    while (y < box.height()) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(box.width());
        line.setPosition({0, y});
        y += line.height();
    }
    layout.endLayout();

    m_painter.save();
    m_painter.setClipRect(box, Qt::IntersectClip);
    const QColor band = toQColor(background);
    // The bands are all filled before any text is drawn, so one line's band cannot cover letters
    // reaching out of its neighbour. Each is only as wide as its text.
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF lineBox(box.left() + line.x(), box.top() + line.y(), line.naturalTextWidth(),
                             line.height());
        m_painter.fillRect(lineBox, band);
    }
    m_painter.setPen(toQColor(foreground));
    layout.draw(&m_painter, box.topLeft());
    m_painter.restore();
}

// A band of translucent black under light letters with a dark shadow: the
// band keeps the caption readable over white snow, the shadow where the
// band lets a busy picture show through.
void QtGraphicsContext::drawCaption(const std::string& text, const Rect& band, double textHeight) {
    const QRectF box = toQt(band);
    if (!(box.width() > 0) || !(box.height() > 0) || !(textHeight > 0)) {
        return;
    }
    QFont font = QGuiApplication::font();
    // A pixel size must be above zero, so a text height such as 0.4, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(textHeight))));
    const QFontMetricsF metrics(font, m_painter.device());
    const qreal margin = textHeight;
    // One text height stays free on either side: a band 300 wide with text 20 high leaves 260, and
    // a longer name loses its middle. The lower bound of 0 covers bands narrower than both
    // margins.
    const QString shown =
        metrics.elidedText(QFile::decodeName(QByteArray::fromStdString(text)), Qt::ElideMiddle,
                           std::max<qreal>(0, box.width() - 2 * margin));

    m_painter.save();
    m_painter.setClipRect(box, Qt::IntersectClip);
    m_painter.fillRect(box, QColor(0, 0, 0, 150));
    m_painter.setFont(font);
    // The shadow's offset grows with the text, 3 for a height of 48, but is at least 1 so that it
    // shows under small letters.
    const qreal shadow = std::max<qreal>(1, textHeight / 16);
    m_painter.setPen(QColor(0, 0, 0, 220));
    m_painter.drawText(box.translated(shadow, shadow), Qt::AlignCenter | Qt::TextSingleLine, shown);
    m_painter.setPen(QColor(255, 255, 255));
    m_painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
    m_painter.restore();
}

} // namespace platform::qt
