#include "slideshow/imagepain.h"

#include "media/fileutil.h"
#include "platform/image.h"
#include "platform/services.h"
#include "slideshow/slidecaption.h"
#include "slideshow/slidegeometry.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace {

// The show's state belongs to the process, not to one view.
std::optional<std::vector<std::string>> imgList;
std::int32_t imgIndex = 0;
bool imgPaused = false;
std::shared_ptr<platform::Timer> imgTimer; // while paused: the stopped timer
bool cursorHidden = false;
std::unique_ptr<FileUtil> imgFileUtil;

// What the next show is to be like, and what the one on screen is like.
platform::ShowOptions nextShowOptions;
platform::ShowOptions runningShowOptions;
// A looping show's next pass, made when its last slide is drawn so that the
// first slide of the pass can be read ahead; a shuffled show shuffles it anew.
bool showShuffled = false;
std::optional<std::vector<std::string>> nextPass;

// The index is compared as a sign-extended 64-bit value against the count
// taken as unsigned, so a negative index never designates a slide.
bool designatesSlide(std::int64_t index) {
    const std::uint64_t count = imgList ? imgList->size() : 0;
    return static_cast<std::uint64_t>(index) < count;
}

void hidePointer() {
    platform::services().pointer->hide();
    cursorHidden = true;
}

void showPointer() {
    platform::services().pointer->unhide();
    cursorHidden = false;
}

void holdOffScreenSaver(bool hold) {
    platform::ScreenSaver& saver = *platform::services().screenSaver;
    if (hold) {
        saver.inhibit();
    } else {
        saver.release();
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

// The pass after this one: the same pictures, shuffled again when the show
// was, and never opening with the picture the last pass closed on, which
// would look as if the show had stalled.
const std::vector<std::string>& upcomingPass() {
    if (nextPass) {
        return *nextPass;
    }
    nextPass = *imgList;
    if (showShuffled && nextPass->size() > 1) {
        FileUtil::shuffleInPlace(*nextPass);
        const std::string& closing = imgList->back();
        if (nextPass->front() == closing) {
            std::vector<std::size_t> others;
            for (std::size_t i = 1; i < nextPass->size(); ++i) {
                if ((*nextPass)[i] != closing) {
                    others.push_back(i);
                }
            }
            if (!others.empty()) {
                const std::size_t pick =
                    others[platform::services().random->next() % others.size()];
                std::swap(nextPass->front(), (*nextPass)[pick]);
            }
        }
    }
    return *nextPass;
}

// Past the last slide a looping show goes on with its next pass; true when
// it did.
bool startNextPass() {
    if (!runningShowOptions.loop || !imgList || imgList->empty()) {
        return false;
    }
    upcomingPass();
    imgList = std::move(nextPass);
    nextPass.reset();
    imgIndex = 0;
    return true;
}

void stopTimer() {
    if (imgTimer) {
        imgTimer->invalidate();
        imgTimer.reset();
    }
}

} // namespace

ImagePain::ImagePain(const platform::Rect& frame)
    : View(frame),
      m_readiness([](std::int32_t index) { return index == imgIndex && designatesSlide(index); },
                  [this] { display(); }) {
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
        runningShowOptions.interval, [this](platform::Timer& timer) { updateImage(timer); });
}

bool ImagePain::set1stImage(const std::vector<std::string>& folderURLs, bool shuffle) {
    std::vector<std::string> list;
    imgFileUtil->GetAllFile(folderURLs, list, FileUtil::kImages, shuffle);
    return set1stImageFromList(std::move(list), shuffle);
}

void ImagePain::setShowOptions(const platform::ShowOptions& options) {
    nextShowOptions = options;
}

const platform::ShowOptions& ImagePain::showOptions() {
    return runningShowOptions;
}

bool ImagePain::set1stImageFromList(std::vector<std::string> list, bool shuffled) {
    runningShowOptions = nextShowOptions;
    showShuffled = shuffled;
    nextPass.reset();
    setFullScreenScreen(runningShowOptions.screen);
    m_readiness.startShow();
    imgPaused = false;
    stopTimer();
    imgList = std::move(list);

    // The first slide is decoded, at the size of the screen it will fill,
    // before the show starts: so it is not black at first, nor cut short by
    // the first tick. The loader bounds the wait, and the event loop runs
    // meanwhile; a show started during it replaces this one.
    if (!imgList->empty()) {
        const platform::Rect screen = fullScreenBounds();
        if (!m_readiness.awaitFirstSlide(*platform::services().images, imgList->front(),
                                         {screen.width, screen.height})) {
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
    if (designatesSlide(imgIndex) || startNextPass()) {
        setImage();
        display();
        return;
    }
    endShow();
}

void ImagePain::endShow() {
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
    if (!designatesSlide(imgIndex) || m_readiness.startingShow()) {
        return;
    }

    const std::string& path = (*imgList)[static_cast<std::size_t>(imgIndex)];
    // The background stands in for a slide still being decoded, so that the
    // decoding does not hold up the main thread.
    if (!m_readiness.readyToDraw(path, {b.width, b.height}, imgIndex)) {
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
    // The path of a paused slide keeps to the space above the caption.
    platform::Rect pathRect = b;
    if (runningShowOptions.caption != platform::Caption::None) {
        const CaptionLayout caption = captionLayout(b);
        const std::string text = captionText(runningShowOptions.caption, path);
        if (!text.empty()) {
            context.drawCaption(text, caption.band, caption.textHeight);
            pathRect.y += caption.band.height;
            pathRect.height -= caption.band.height;
        }
    }
    if (imgPaused) {
        platform::logLine("image pause title %@", {path});
        context.drawText(path, pathRect, platform::Color::blueColor(),
                         platform::Color::blackColor());
    }
    context.restoreGraphicsState();

    // The next slide is due in an interval; let the loader get it ready.
    const std::int64_t next = static_cast<std::int64_t>(imgIndex) + 1;
    if (designatesSlide(next)) {
        platform::services().images->prefetch((*imgList)[static_cast<std::size_t>(next)],
                                              {b.width, b.height});
    } else if (runningShowOptions.loop) {
        platform::services().images->prefetch(upcomingPass().front(), {b.width, b.height});
    }
}

void ImagePain::mouseDown(const platform::MouseEvent& /*event*/) {
    platform::logLine("Mouse is pressed");
    togglePause();
}

void ImagePain::togglePause() {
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

void ImagePain::keyDown(const platform::KeyEvent& event) {
    platform::logLine("Key Down");
    // No show, or it is over: keys have nothing to steer.
    if (!imgTimer) {
        return;
    }
    // Held with Ctrl, Alt or Super a key belongs to the desktop or to a
    // shortcut (Ctrl+Q quits), not to the show.
    constexpr unsigned kNotForTheShow =
        platform::kControlModifier | platform::kAltModifier | platform::kMetaModifier;
    if ((event.modifiers & kNotForTheShow) != 0) {
        return;
    }
    const std::int64_t index = imgIndex;
    const std::int64_t last = imgList ? std::int64_t(imgList->size()) - 1 : -1;
    switch (event.key) {
    case platform::Key::Escape:
    case platform::Key::Q:
        leaveShow();
        break;
    case platform::Key::Space:
        togglePause();
        break;
    case platform::Key::Right:
    case platform::Key::PageDown:
        goToSlide(index + 1);
        break;
    case platform::Key::Left:
    case platform::Key::PageUp:
        goToSlide(index > 0 ? index - 1 : 0);
        break;
    case platform::Key::Home:
        goToSlide(0);
        break;
    case platform::Key::End:
        goToSlide(last);
        break;
    default:
        break;
    }
}

void ImagePain::leaveShow() {
    const std::int64_t last = imgList ? std::int64_t(imgList->size()) - 1 : -1;
    runningShowOptions.loop = false;
    goToSlide(last + 1);
}

void ImagePain::goToSlide(std::int64_t index) {
    // Right on the last slide of a looping show is the next pass's first.
    const std::int64_t count = imgList ? std::int64_t(imgList->size()) : 0;
    if (index == count && startNextPass()) {
        index = 0;
        if (!imgPaused) {
            stopTimer();
            startTimer();
        }
        setImage();
        display();
        return;
    }
    if (!designatesSlide(index)) {
        // Past the last slide, as after its tick: the view, should it be
        // shown again, paints the background only, and a pause ends with
        // the show.
        imgIndex = static_cast<std::int32_t>(index);
        imgPaused = false;
        m_readiness.stopWaiting();
        endShow();
        return;
    }
    const bool moved = index != imgIndex;
    imgIndex = static_cast<std::int32_t>(index);
    // The slide chosen gets a whole interval from now. A paused show keeps
    // its stopped timer; resuming starts a fresh one anyway.
    if (!imgPaused) {
        stopTimer();
        startTimer();
    }
    if (moved) {
        setImage();
        display();
    }
}

bool ImagePain::acceptsFirstResponder() {
    platform::logLine("acceptsFirstResponder");
    return true;
}

bool ImagePain::becomeFirstResponder() {
    platform::logLine("becomeFirstResponder");
    return true;
}
