#pragma once

#include "platform/geometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The decoded or decodable content of one image file; the toolkit side
// defines what it holds.
class ImageData {
public:
    virtual ~ImageData() = default;
    // Upright size in pixels, after any orientation the file asks for.
    virtual int pixelsWide() const = 0;
    virtual int pixelsHigh() const = 0;
    // The image's own size in points.
    virtual Size size() const = 0;
    // The image is about to be drawn whole into destinations of drawSize
    // points many times in a row (the frames of a fade): the toolkit side
    // may scale it once now, rather than at every frame.
    virtual void prepareToDraw(Size drawSize) const { (void)drawSize; }
};

// An image loaded from a file; null when the file cannot be read or decoded.
// Every query on a null image yields 0.
class Image {
public:
    Image() = default;
    explicit Image(std::shared_ptr<const ImageData> data) : m_data(std::move(data)) {}

    // Loads through the process's image loader.
    static Image initWithContentsOfFile(const std::string& path);

    bool isNull() const { return !m_data; }
    int pixelsWide() const { return m_data ? m_data->pixelsWide() : 0; }
    int pixelsHigh() const { return m_data ? m_data->pixelsHigh() : 0; }
    Size size() const { return m_data ? m_data->size() : Size{}; }
    void prepareToDraw(Size drawSize) const {
        if (m_data) {
            m_data->prepareToDraw(drawSize);
        }
    }
    const ImageData* data() const { return m_data.get(); }

private:
    std::shared_ptr<const ImageData> m_data;
};

class ImageLoader {
public:
    virtual ~ImageLoader() = default;
    // Reads the file as it is now. A file that is not a regular file, cannot
    // be read, cannot be decoded or is over the decoder's memory limit gives
    // a null image.
    virtual Image load(const std::string& path) = 0;
    // A hint: the file at path will likely be drawn next at about the given
    // size. A loader may prepare it in the background; load() must still give
    // the file's current content.
    virtual void prefetch(const std::string& path, Size drawSize) {
        (void)path;
        (void)drawSize;
    }
    // A hint: the show's slides from the one on screen on, in show order,
    // each to be drawn at about drawSize. coming[0] is on screen now, and
    // coming[k] is due k * interval seconds from now (interval 0: none is
    // due, as while the show is paused). A loader may prepare as many of them
    // as it can afford, in that order; whatever an earlier plan held that is
    // not among them is no longer coming and is dropped. Empty: no show.
    virtual void planAhead(const std::vector<std::string>& coming, Size drawSize, double interval) {
        if (coming.size() > 1) {
            prefetch(coming[1], drawSize);
        }
        (void)interval;
    }
    // A hint: a show is about to start (its folders are being walked). A
    // loader may get ready for its first slide.
    virtual void expectShow() {}
    // Whether load(path), and drawing the image at about drawSize, is quick
    // now: a prepared copy of the file as it is now is at hand, the file is
    // known not to give an image, or it is too small to be worth preparing.
    // Otherwise the loader starts preparing it in the background (in place of
    // any earlier hint) and returns false; whenReady (may be empty) then runs
    // once, later, on the main thread, when that preparation is over, has
    // failed or has given way to a hint at another file. It never runs after
    // the loader is gone. A loader that decodes at once is always ready.
    virtual bool prepare(const std::string& path, Size drawSize, std::function<void()> whenReady) {
        (void)path;
        (void)drawSize;
        (void)whenReady;
        return true;
    }
    // As prepare(), then gives that preparation up to the loader's deadline
    // to end, the event loop running meanwhile (input, paints and timers
    // are handled as usual). Whether load(path) is quick now.
    virtual bool awaitReady(const std::string& path, Size drawSize) {
        return prepare(path, drawSize, {});
    }
};

} // namespace platform
