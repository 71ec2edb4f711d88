/*
 * Turns each drawing call into one line in ops, so tests can compare what was drawn and in what
 * order. Rectangles share the format of describe(). Image destinations and drawn strings are also
 * kept apart, in lists of their own, because the text and caption lines in ops leave the words
 * out.
 */
#include "platform/fake/fakegraphicscontext.h"

#include "platform/fake/fakeimageloader.h"

#include <cstdio>

namespace platform::fake {

std::string describe(const Rect& rect) {
    char buffer[128];
    // %g drops trailing zeros, so whole sizes read as "(0, 0, 960, 540)" and a half as 0.5.
    std::snprintf(buffer, sizeof buffer, "(%g, %g, %g, %g)", rect.x, rect.y, rect.width,
                  rect.height);
    return buffer;
}

void RecordingGraphicsContext::eraseRect(const Rect& rect) {
    ops.push_back("erase " + describe(rect));
}

void RecordingGraphicsContext::fillRect(const Rect& rect) {
    ops.push_back("fill " + describe(rect));
}

void RecordingGraphicsContext::setFillColor(Color color) {
    ops.push_back("fillColor " + std::to_string(color.red) + "," + std::to_string(color.green) +
                  "," + std::to_string(color.blue));
}

void RecordingGraphicsContext::setImageInterpolation(ImageInterpolation interpolation) {
    // Written as the enumerator's number, so reordering the enum changes the recorded lines.
    ops.push_back("interpolation " + std::to_string(static_cast<int>(interpolation)));
}

void RecordingGraphicsContext::drawImage(const Image& image, const Rect& destination,
                                         const Rect& source, CompositingOperation operation,
                                         double fraction) {
    imageDestinations.push_back(destination);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " op %d fraction %g", static_cast<int>(operation),
                  fraction);
    // Drawn from a copy readied for this very size: a fade's frame.
    const auto* data = dynamic_cast<const FakeImageData*>(image.data());
    // Only the size has to match, and exactly: an image readied at 400 by 300 counts wherever it
    // is drawn at that size, but not at 400 by 299. Image data of another class is never marked.
    const bool prepared = data && data->preparedSize.width == destination.width &&
                          data->preparedSize.height == destination.height;
    ops.push_back("image " + describe(destination) + " from " + describe(source) + buffer +
                  (prepared ? " prepared" : ""));
}

void RecordingGraphicsContext::drawText(const std::string& text, const Rect& rect, Color foreground,
                                        Color background) {
    texts.push_back(text);
    ops.push_back("text " + describe(rect) + (foreground == Color::blueColor() ? " blue" : " ?") +
                  (background == Color::blackColor() ? " on black" : " on ?"));
}

void RecordingGraphicsContext::drawCaption(const std::string& text, const Rect& band,
                                           double textHeight) {
    texts.push_back(text);
    // The height is cut to a whole number, so 17.9 reads "17 high".
    ops.push_back("caption " + describe(band) + " " + std::to_string(int(textHeight)) + " high");
}

} // namespace platform::fake
