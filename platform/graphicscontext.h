#pragma once

#include "platform/geometry.h"
#include "platform/image.h"

#include <string>

namespace platform {

enum class ImageInterpolation { Default = 0, None = 1, Low = 2, High = 3 };
enum class CompositingOperation { Copy = 1, SourceOver = 2 };

// Drawing into a view, in the view's coordinates (y up, origin bottom-left).
class GraphicsContext {
public:
    virtual ~GraphicsContext() = default;
    // Fills with white.
    virtual void eraseRect(const Rect& rect) = 0;
    // Fills with the current fill colour; black unless set.
    virtual void fillRect(const Rect& rect) = 0;
    virtual void setFillColor(Color color) = 0;
    virtual void saveGraphicsState() = 0;
    virtual void restoreGraphicsState() = 0;
    virtual void setImageInterpolation(ImageInterpolation interpolation) = 0;
    // Draws the part source (in the image's own units, y up) of image into
    // destination.
    virtual void drawImage(const Image& image, const Rect& destination, const Rect& source,
                           CompositingOperation operation, double fraction) = 0;
    // Draws text from the top-left corner of rect, wrapped to its width, in
    // the toolkit's default font; each line on a band of background colour.
    virtual void drawText(const std::string& text, const Rect& rect, Color foreground,
                          Color background) = 0;
    // Draws a line of text centred on band, letters textHeight high, light
    // on a translucent dark band and with a shadow, so that it reads on any
    // picture; a text too long for the band loses its middle.
    virtual void drawCaption(const std::string& text, const Rect& band, double textHeight) {
        (void)textHeight;
        drawText(text, band, Color::whiteColor(), Color::blackColor());
    }
};

} // namespace platform
