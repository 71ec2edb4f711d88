#include "slideshow/imagepain.h"

#include "media/fileutil.h"
#include "platform/image.h"
#include "platform/services.h"
#include "slideshow/slidecaption.h"
#include "slideshow/slidegeometry.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The show's state belongs to the process, not to one view.
std::optional<std::vector<std::string>> imgList;
std::int32_t imgIndex = 0;
bool imgPaused = false;
std::shared_ptr<platform::Timer> imgTimer; // while paused: the stopped timer
bool cursorHidden = false;
std::unique_ptr<FileUtil> imgFileUtil;
std::function<void(int)> volumeKeys;
std::function<void()> showObserver;

void tellShow() {
    if (showObserver) {
        const auto observer = showObserver;
        observer();
    }
}

// What the next show is to be like, and what the one on screen is like.
platform::ShowOptions nextShowOptions;
platform::ShowOptions runningShowOptions;
// A looping show's next pass, made when its last slide is drawn so that the
// first slide of the pass can be read ahead; a shuffled show shuffles it anew.
bool showShuffled = false;
std::optional<std::vector<std::string>> nextPass;

// How long the slide a tick brings takes to come in; 0: a cut.
double fadeSeconds() {
    return runningShowOptions.transition == platform::Transition::Fade
               ? runningShowOptions.fadeSeconds()
               : 0.0;
}

// With a fade: the picture of the slide painted last, which the slide the
// next tick brings fades in over.
std::optional<platform::Image> shownPicture;
// Set by a tick: its slide fades in from the first paint that can draw it.
bool fadeNext = false;
// Only the new picture fades in, over the old one drawn whole: fading one
// out as the other comes in would dip to black half way.
struct Fade {
    platform::Image from;
    platform::Image to;
    std::int32_t index = 0; // of the slide coming in
    double start = 0;       // on the timers' clock, at its first paint
    bool cutShort = false;  // the next frame is the last, whatever the clock says
};
std::optional<Fade> fade;

void forgetFade() {
    fade.reset();
    fadeNext = false;
    shownPicture.reset();
}

double clockNow() {
    return platform::services().timers->monotonicSeconds();
}

// The whole picture, fitted into bounds as a slide.
void drawPicture(platform::GraphicsContext& context, const platform::Image& image,
                 const platform::Rect& bounds, double fraction) {
    const SlideGeometry geometry =
        slideGeometry(bounds.width, bounds.height, image.pixelsWide(), image.pixelsHigh());
    const platform::Size own = image.size();
    context.drawImage(image, geometry.destination, {0, 0, own.width, own.height},
                      platform::CompositingOperation::SourceOver, fraction);
}

// The parts of bounds outside inner (which lies inside it): at most four bands,
// below, above, left and right of it.
std::vector<platform::Rect> bandsAround(const platform::Rect& bounds, const platform::Rect& inner) {
    if (!(inner.width > 0) || !(inner.height > 0)) {
        return {bounds};
    }
    std::vector<platform::Rect> bands;
    const double top = inner.y + inner.height;
    const double right = inner.x + inner.width;
    const platform::Rect candidates[] = {
        {bounds.x, bounds.y, bounds.width, inner.y - bounds.y},
        {bounds.x, top, bounds.width, bounds.y + bounds.height - top},
        {bounds.x, inner.y, inner.x - bounds.x, inner.height},
        {right, inner.y, bounds.x + bounds.width - right, inner.height},
    };
    for (const platform::Rect& band : candidates) {
        if (band.width > 0 && band.height > 0) {
            bands.push_back(band);
        }
    }
    return bands;
}

// Scaled once to its place in bounds, rather than at every frame.
void prepareForFrames(const platform::Image& image, const platform::Rect& bounds) {
    const SlideGeometry geometry =
        slideGeometry(bounds.width, bounds.height, image.pixelsWide(), image.pixelsHigh());
    image.prepareToDraw({geometry.destination.width, geometry.destination.height});
}

// How many slides, the one on screen first, the loader is told are coming;
// it prepares as many of them as it can afford.
constexpr std::int64_t kSlidesPlanned = 8;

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

// The loader is told which slides come next, from index on, and when.
void planFrom(std::int64_t index, platform::Size drawSize) {
    std::vector<std::string> coming;
    for (std::int64_t k = index; k < index + kSlidesPlanned && designatesSlide(k); ++k) {
        coming.push_back((*imgList)[static_cast<std::size_t>(k)]);
    }
    // A looping show's next pass follows its last slide.
    if (runningShowOptions.loop && !imgList->empty()) {
        const std::vector<std::string>& pass = upcomingPass();
        for (std::size_t k = 0;
             static_cast<std::int64_t>(coming.size()) < kSlidesPlanned && k < pass.size(); ++k) {
            coming.push_back(pass[k]);
        }
    }
    platform::services().images->planAhead(coming, drawSize,
                                           imgPaused ? 0.0 : runningShowOptions.interval);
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
    forgetFade();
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
    finishFade(false);
    forgetFade();
    imgList = std::move(list);

    // The first slide is decoded, at the size of the screen it will fill,
    // before the show starts: so it is not black at first, nor cut short by
    // the first tick. The loader bounds the wait, and the event loop runs
    // meanwhile; a show started during it replaces this one.
    if (!imgList->empty()) {
        const platform::Rect screen = fullScreenBounds();
        // Only the first: the others' seconds are counted once it is up,
        // and the work of an earlier show is dropped.
        platform::services().images->planAhead({imgList->front()}, {screen.width, screen.height},
                                               runningShowOptions.interval);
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
    tellShow();
    return true;
}

void ImagePain::updateImage(platform::Timer& /*timer*/) {
    // Ending the show drops the timer whose action this is; keep it alive
    // until the action has returned.
    const std::shared_ptr<platform::Timer> running = imgTimer;
    // A fade that started late (its slide was still being decoded) is cut
    // short by the next slide.
    finishFade(false);

    // Wraps instead of overflowing; the index then no longer designates a slide.
    imgIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(imgIndex) + 1u);
    if (designatesSlide(imgIndex) || startNextPass()) {
        fadeNext = fadeSeconds() > 0 && shownPicture.has_value();
        setImage();
        display();
        return;
    }
    endShow();
}

void ImagePain::endShow() {
    finishFade(false);
    forgetFade();
    platform::services().images->planAhead({}, {}, 0.0);
    stopTimer();
    exitFullScreenMode();
    setHidden(true);
    restoreDesktop();
    tellShow();
}

bool ImagePain::setImage() {
    if (designatesSlide(imgIndex) && imgList) {
        return true;
    }
    platform::services().images->planAhead({}, {}, 0.0);
    stopTimer();
    exitFullScreenMode();
    restoreDesktop();
    return false;
}

void ImagePain::drawRect(platform::GraphicsContext& context, const platform::Rect& dirtyRect) {
    View::drawRect(context, dirtyRect);

    const platform::Rect b = bounds();
    // A fade's frames draw the pictures it holds; the slide was read, and
    // its path written, at its first paint.
    if (fade && fade->index == imgIndex && designatesSlide(imgIndex)) {
        drawFadeFrame(context, b);
        return;
    }
    context.eraseRect(b);
    context.fillRect(b);
    if (!designatesSlide(imgIndex) || m_readiness.startingShow()) {
        return;
    }

    const std::string& path = (*imgList)[static_cast<std::size_t>(imgIndex)];
    // The coming slides are decoded ahead, while this one is on screen.
    planFrom(imgIndex, {b.width, b.height});
    // The background stands in for a slide still being decoded, so that the
    // decoding does not hold up the main thread; a slide that is to fade in
    // leaves the one before on screen meanwhile.
    if (!m_readiness.readyToDraw(path, {b.width, b.height}, imgIndex)) {
        if (fadeNext && shownPicture) {
            context.saveGraphicsState();
            context.setImageInterpolation(platform::ImageInterpolation::High);
            drawPicture(context, *shownPicture, b, 1.0);
            context.restoreGraphicsState();
        }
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
    // An unreadable slide has nothing to fade in: it cuts to the background.
    const bool fadeIn = fadeNext && shownPicture && !imgPaused && !image.isNull();
    fadeNext = false;
    if (fadeIn) {
        // Both pictures are scaled to their places before the clock starts,
        // so that no frame of the fade waits for scaling.
        prepareForFrames(*shownPicture, b);
        prepareForFrames(image, b);
        fade = Fade{*shownPicture, image, imgIndex, clockNow()};
        drawPicture(context, fade->from, b, 1.0);
        requestFrame();
    } else {
        context.drawImage(image, geometry.destination, {0, 0, own.width, own.height},
                          platform::CompositingOperation::SourceOver, 1.0);
    }
    if (fadeSeconds() > 0) {
        shownPicture = image;
    }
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
}

// Every pixel of a frame is painted once for the background or the picture
// below, and once more for the picture coming in: at 4K each whole-screen
// pass costs milliseconds of the frame's 16. So the background is filled only
// around the picture below, which is copied in rather than composited: a
// copy of its premultiplied pixels onto the opaque screen is the picture
// over black.
void ImagePain::drawFadeFrame(platform::GraphicsContext& context, const platform::Rect& bounds) {
    const double seconds = fadeSeconds();
    const double fraction = seconds > 0 ? (clockNow() - fade->start) / seconds : 1.0;
    const bool last = fade->cutShort || fraction >= 1.0;
    const platform::Image& below = last ? fade->to : fade->from;
    const platform::Rect under =
        slideGeometry(bounds.width, bounds.height, below.pixelsWide(), below.pixelsHigh())
            .destination;
    for (const platform::Rect& band : bandsAround(bounds, under)) {
        context.fillRect(band);
    }
    context.saveGraphicsState();
    context.setImageInterpolation(platform::ImageInterpolation::High);
    const platform::Size own = below.size();
    context.drawImage(below, under, {0, 0, own.width, own.height},
                      platform::CompositingOperation::Copy, 1.0);
    // The caption is the incoming slide's, drawn whole over every frame.
    std::string caption;
    if (runningShowOptions.caption != platform::Caption::None && designatesSlide(fade->index)) {
        caption = captionText(runningShowOptions.caption,
                              (*imgList)[static_cast<std::size_t>(fade->index)]);
    }
    if (last) {
        fade.reset();
    } else {
        drawPicture(context, fade->to, bounds, fraction > 0 ? fraction : 0.0);
        requestFrame();
    }
    if (!caption.empty()) {
        const CaptionLayout layout = captionLayout(bounds);
        context.drawCaption(caption, layout.band, layout.textHeight);
    }
    context.restoreGraphicsState();
}

void ImagePain::finishFade(bool repaint) {
    fadeNext = false;
    if (!fade) {
        return;
    }
    if (repaint) {
        fade->cutShort = true;
        display();
    }
    fade.reset();
    // A frame still to come would paint the slide as if anew.
    cancelFrame();
}

void ImagePain::mouseDown(const platform::MouseEvent& /*event*/) {
    platform::logLine("Mouse is pressed");
    // The pause's own paint shows the new slide whole.
    finishFade(false);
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
    tellShow();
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
    // Whatever the key does next, the slide fading in is the one it acts on.
    finishFade(true);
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
    case platform::Key::Up:
    case platform::Key::Down:
        if (volumeKeys) {
            // A copy: the hook may replace itself.
            const auto step = volumeKeys;
            step(event.key == platform::Key::Up ? 1 : -1);
        }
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
    // A slide chosen by key comes at once.
    finishFade(false);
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

void ImagePain::setShowObserver(std::function<void()> observer) {
    showObserver = std::move(observer);
}

bool ImagePain::isShowRunning() const {
    return imgTimer != nullptr;
}

bool ImagePain::isShowPaused() const {
    return imgTimer && imgPaused;
}

bool ImagePain::hasNextSlide() const {
    return imgTimer && designatesSlide(std::int64_t(imgIndex) + 1);
}

bool ImagePain::hasPreviousSlide() const {
    return imgTimer && imgIndex > 0;
}

void ImagePain::pauseShow() {
    if (imgTimer && !imgPaused) {
        togglePause();
    }
}

void ImagePain::resumeShow() {
    if (imgTimer && imgPaused) {
        togglePause();
    }
}

void ImagePain::nextSlide() {
    if (hasNextSlide()) {
        goToSlide(std::int64_t(imgIndex) + 1);
        tellShow();
    }
}

void ImagePain::previousSlide() {
    if (hasPreviousSlide()) {
        goToSlide(std::int64_t(imgIndex) - 1);
        tellShow();
    }
}

void ImagePain::setVolumeKeys(std::function<void(int)> step) {
    volumeKeys = std::move(step);
}

bool ImagePain::acceptsFirstResponder() {
    platform::logLine("acceptsFirstResponder");
    return true;
}

bool ImagePain::becomeFirstResponder() {
    platform::logLine("becomeFirstResponder");
    return true;
}
