#pragma once

// Drawing in a view's coordinates on a QPainter.

#include "platform/graphicscontext.h"

#include <QColor>
#include <QRectF>

#include <vector>

class QPainter;

namespace platform::qt {

// Drawing in a view's y-up coordinates onto a QPainter whose device is the
// view (y down, origin top-left) of the given height.
class QtGraphicsContext : public GraphicsContext {
public:
    QtGraphicsContext(QPainter& painter, int viewHeight);

    void eraseRect(const Rect& rect) override;
    void fillRect(const Rect& rect) override;
    void setFillColor(Color color) override;
    void saveGraphicsState() override;
    void restoreGraphicsState() override;
    void setImageInterpolation(ImageInterpolation interpolation) override;
    void drawImage(const Image& image, const Rect& destination, const Rect& source,
                   CompositingOperation operation, double fraction) override;
    void drawCaption(const std::string& text, const Rect& band, double textHeight) override;
    void drawText(const std::string& text, const Rect& rect, Color foreground,
                  Color background) override;

    // Lays out and draws text off screen once, so that the first path
    // written over a paused slide does not pay for loading the font and
    // filling its glyph cache inside that paint (20-40 ms measured).
    static void warmUpText();

    // A y-up rectangle of the view in the painter's coordinates.
    QRectF toQt(const Rect& rect) const;

private:
    QPainter& m_painter;
    double m_height;
    QColor m_fill = Qt::black;
    bool m_initialSmooth;
    // The fill colour is part of the graphics state, as the painter's is.
    std::vector<QColor> m_savedFills;
};

} // namespace platform::qt
