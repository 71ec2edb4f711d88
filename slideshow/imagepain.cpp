#include "slideshow/imagepain.h"

#include "media/fileutil.h"
#include "platform/image.h"
#include "platform/services.h"
#include "slideshow/slidegeometry.h"

#include <cstdint>
#include <optional>

namespace {

// The show's state belongs to the process, not to one view.
std::optional<std::vector<std::string>> imgList;
std::int32_t imgIndex = 0;
bool imgPaused = false;
std::shared_ptr<platform::Timer> imgTimer; // while paused: the stopped timer
bool cursorHidden = false;
std::unique_ptr<FileUtil> imgFileUtil;

constexpr double kSlideInterval = 1.0;

// Which slide of which show: each show started is a new generation.
struct SlideKey {
    std::uint64_t generation = 0;
    std::int32_t index = 0;
    friend bool operator==(const SlideKey&, const SlideKey&) = default;
};
std::uint64_t imgGeneration = 0;
// A paint that found its slide not ready waits for the loader's word under a
// ticket; only the latest wait repaints, and a paint of the slide ends it.
std::optional<std::uint64_t> imgAwaited;
std::uint64_t imgTickets = 0;
// How often the loader has called the shown slide ready. A file that keeps
// changing would be prepared anew at every repaint; after one preparation
// again it is drawn as it is, decoded while drawn.
SlideKey imgAnsweredSlide;
int imgAnswers = 0;
constexpr int kAnswersBeforeDrawingAnyway = 2;
// While the first slide of a show is being decoded, before the show starts,
// the view stays as it is: a paint then must not ask for its slide at the
// size of the window.
bool imgStarting = false;

// The index is compared as a sign-extended 64-bit value against the count
// taken as unsigned, so a negative index never designates a slide.
bool designatesSlide(std::int64_t index) {
    const std::uint64_t count = imgList ? imgList->size() : 0;
    return static_cast<std::uint64_t>(index) < count;
}

void hidePointer() {
    if (platform::Pointer* pointer = platform::services().pointer) {
        pointer->hide();
    }
    cursorHidden = true;
}

void showPointer() {
    if (platform::Pointer* pointer = platform::services().pointer) {
        pointer->unhide();
    }
    cursorHidden = false;
}

void holdOffScreenSaver(bool hold) {
    if (platform::ScreenSaver* saver = platform::services().screenSaver) {
        if (hold) {
            saver->inhibit();
        } else {
            saver->release();
        }
    }
}

// A show that ends must not leave the pointer invisible over the window, nor
// the screensaver held off.
void restoreDesktop() {
    if (cursorHidden) {
        showPointer();
    }
    holdOffScreenSaver(false);
}

SlideKey shownSlide() {
    return {imgGeneration, imgIndex};
}

void stopTimer() {
    if (imgTimer) {
        imgTimer->invalidate();
        imgTimer.reset();
    }
}

} // namespace

ImagePain::ImagePain(const platform::Rect& frame)
    : View(frame), m_alive(std::make_shared<ImagePain*>(this)) {
    imgFileUtil = std::make_unique<FileUtil>();
    cursorHidden = false;
}

ImagePain::~ImagePain() {
    // The timer's action calls into this view; it must not outlive it.
    stopTimer();
}

std::unique_ptr<ImagePain> ImagePain::initWithFrame(const platform::Rect& frame) {
    return std::make_unique<ImagePain>(frame);
}

void ImagePain::startTimer() {
    imgTimer = platform::services().timers->scheduleRepeating(
        kSlideInterval, [this](platform::Timer& timer) { updateImage(timer); });
}

bool ImagePain::set1stImage(const std::vector<std::string>& folderURLs, bool shuffle) {
    ++imgGeneration;
    imgAwaited.reset();
    imgPaused = false;
    stopTimer();
    imgList.emplace();
    imgFileUtil->GetAllFile(folderURLs, *imgList, FileUtil::kImages, shuffle);

    // The first slide is decoded, at the size of the screen it will fill,
    // before the show starts: so it is not black at first, nor cut short by
    // the first tick. The loader bounds the wait, and the event loop runs
    // meanwhile; a show started during it replaces this one.
    platform::ImageLoader* loader = platform::services().images;
    if (loader && !imgList->empty()) {
        const std::uint64_t generation = imgGeneration;
        const platform::Rect screen = fullScreenBounds();
        imgStarting = true;
        loader->awaitReady(imgList->front(), {screen.width, screen.height});
        imgStarting = false;
        if (generation != imgGeneration) {
            return true;
        }
    }

    startTimer();
    if (!imgTimer->isValid()) {
        platform::logLine("set1stImage fire!");
        // The tick may end the show and drop the timer while it runs.
        const std::shared_ptr<platform::Timer> timer = imgTimer;
        timer->fire();
    }

    enterFullScreenMode();
    hidePointer();
    holdOffScreenSaver(true);
    makeFirstResponder();
    imgIndex = 0;
    setImage();
    return true;
}

void ImagePain::updateImage(platform::Timer& /*timer*/) {
    // Ending the show drops the timer whose action this is; keep it alive
    // until the action has returned.
    const std::shared_ptr<platform::Timer> running = imgTimer;

    // Wraps instead of overflowing; the index then no longer designates a slide.
    imgIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(imgIndex) + 1u);
    if (designatesSlide(imgIndex)) {
        setImage();
        display();
        return;
    }
    stopTimer();
    exitFullScreenMode();
    setHidden(true);
    restoreDesktop();
}

bool ImagePain::setImage() {
    if (designatesSlide(imgIndex) && imgList) {
        return true;
    }
    stopTimer();
    exitFullScreenMode();
    restoreDesktop();
    return false;
}

void ImagePain::drawRect(platform::GraphicsContext& context, const platform::Rect& dirtyRect) {
    View::drawRect(context, dirtyRect);

    const platform::Rect b = bounds();
    context.eraseRect(b);
    context.fillRect(b);
    if (!designatesSlide(imgIndex) || imgStarting) {
        return;
    }

    const std::string& path = (*imgList)[static_cast<std::size_t>(imgIndex)];
    // The background stands in for a slide still being decoded, so that the
    // decoding does not hold up the main thread.
    if (!readyToDraw(path, {b.width, b.height})) {
        return;
    }
    // Read afresh every time: the file may have changed since the last redraw.
    const platform::Image image = platform::Image::initWithContentsOfFile(path);
    const int pw = image.pixelsWide();
    const int ph = image.pixelsHigh();
    platform::logLine("drawRect path:%@", {path});
    const platform::Size own = image.size();

    const SlideGeometry geometry = slideGeometry(b.width, b.height, pw, ph);

    context.saveGraphicsState();
    context.setImageInterpolation(platform::ImageInterpolation::High);
    context.drawImage(image, geometry.destination, {0, 0, own.width, own.height},
                      platform::CompositingOperation::SourceOver, 1.0);
    if (imgPaused) {
        platform::logLine("image pause title %@", {path});
        context.drawText(path, b, platform::Color::blueColor(), platform::Color::blackColor());
    }
    context.restoreGraphicsState();

    // The next slide is due in a second; let the loader get it ready.
    const std::int64_t next = static_cast<std::int64_t>(imgIndex) + 1;
    if (designatesSlide(next)) {
        if (platform::ImageLoader* loader = platform::services().images) {
            loader->prefetch((*imgList)[static_cast<std::size_t>(next)], {b.width, b.height});
        }
    }
}

bool ImagePain::readyToDraw(const std::string& path, platform::Size drawSize) {
    platform::ImageLoader* loader = platform::services().images;
    const SlideKey slide = shownSlide();
    const int answers = imgAnsweredSlide == slide ? imgAnswers : 0;
    if (!loader || answers >= kAnswersBeforeDrawingAnyway) {
        imgAwaited.reset();
        return true;
    }
    const std::uint64_t ticket = ++imgTickets;
    auto whenReady = [alive = std::weak_ptr<ImagePain*>(m_alive), slide, ticket] {
        const std::shared_ptr<ImagePain*> view = alive.lock();
        // The show may have moved on, ended or started again meanwhile.
        if (!view || imgAwaited != ticket || shownSlide() != slide ||
            !designatesSlide(slide.index)) {
            return;
        }
        imgAwaited.reset();
        if (imgAnsweredSlide != slide) {
            imgAnsweredSlide = slide;
            imgAnswers = 0;
        }
        ++imgAnswers;
        (*view)->display();
    };
    if (loader->prepare(path, drawSize, std::move(whenReady))) {
        imgAwaited.reset();
        return true;
    }
    imgAwaited = ticket;
    return false;
}

void ImagePain::mouseDown(const platform::MouseEvent& /*event*/) {
    platform::logLine("Mouse is pressed");
    if (!imgTimer) {
        return;
    }
    if (imgPaused) {
        platform::logLine("timer fire");
        startTimer();
        imgPaused = false;
        display();
        if (!cursorHidden) {
            hidePointer();
        }
        holdOffScreenSaver(true);
    } else {
        platform::logLine("timer invalidate");
        imgTimer->invalidate();
        imgPaused = true;
        display();
        if (cursorHidden) {
            showPointer();
        }
        holdOffScreenSaver(false);
    }
}

void ImagePain::mouseUp(const platform::MouseEvent& /*event*/) {
    platform::logLine("Mouse is released");
}

void ImagePain::mouseDragged(const platform::MouseEvent& /*event*/) {
    platform::logLine("Mouse is dragged");
}

void ImagePain::keyDown(const platform::KeyEvent& /*event*/) {
    platform::logLine("Key Down");
}

bool ImagePain::acceptsFirstResponder() {
    platform::logLine("acceptsFirstResponder");
    return true;
}

bool ImagePain::becomeFirstResponder() {
    platform::logLine("becomeFirstResponder");
    return true;
}
