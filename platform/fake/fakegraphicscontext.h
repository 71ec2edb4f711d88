#pragma once

// A drawing context that writes down what was drawn.

#include "platform/graphicscontext.h"

#include <string>
#include <vector>

namespace platform::fake {

// Records every drawing call as a line of text, for tests to compare.
class RecordingGraphicsContext : public GraphicsContext {
public:
    void eraseRect(const Rect& rect) override;
    void fillRect(const Rect& rect) override;
    void setFillColor(Color color) override;
    void saveGraphicsState() override { ops.push_back("save"); }
    void restoreGraphicsState() override { ops.push_back("restore"); }
    void setImageInterpolation(ImageInterpolation interpolation) override;
    void drawImage(const Image& image, const Rect& destination, const Rect& source,
                   CompositingOperation operation, double fraction) override;
    void drawText(const std::string& text, const Rect& rect, Color foreground,
                  Color background) override;
    void drawCaption(const std::string& text, const Rect& band, double textHeight) override;

    std::vector<std::string> ops;
    std::vector<Rect> imageDestinations;
    std::vector<std::string> texts;
};

std::string describe(const Rect& rect);

} // namespace platform::fake
