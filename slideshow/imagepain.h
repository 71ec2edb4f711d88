#pragma once

#include "platform/showoptions.h"
#include "platform/timer.h"
#include "platform/view.h"
#include "slideshow/slidereadiness.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The view the slideshow plays on: one image a second, full screen, paused
// and resumed by a click.
class ImagePain : public platform::View {
public:
    explicit ImagePain(const platform::Rect& frame);
    ~ImagePain() override;
    static std::unique_ptr<ImagePain> initWithFrame(const platform::Rect& frame);

    // Starts a show of every image under the folders. Returns true.
    bool set1stImage(const std::vector<std::string>& folderURLs, bool shuffle);
    // What set1stImage does once the folders are walked: a show of the list,
    // already gathered (and shuffled when asked). Returns true. A shuffled
    // show that loops is shuffled anew for each pass.
    bool set1stImageFromList(std::vector<std::string> list, bool shuffled = false);
    // How the next show is to run; each show takes them as it starts, so a
    // change while one runs waits for the next.
    static void setShowOptions(const platform::ShowOptions& options);
    // Those of the show that runs, or of the last one.
    static const platform::ShowOptions& showOptions();
    // The slide timer's action.
    void updateImage(platform::Timer& timer);
    // True when the index designates a slide; otherwise ends the show.
    bool setImage();

    void drawRect(platform::GraphicsContext& context, const platform::Rect& dirtyRect) override;
    void mouseDown(const platform::MouseEvent& event) override;
    void mouseUp(const platform::MouseEvent& event) override;
    void mouseDragged(const platform::MouseEvent& event) override;
    void keyDown(const platform::KeyEvent& event) override;
    // Up and Down during the show: the music's volume, a step up or down.
    // One hook for the process, as the show is; empty for none.
    static void setVolumeKeys(std::function<void(int steps)> step);
    // Told whenever the show starts, pauses, resumes or ends; one for the
    // process, empty for none.
    static void setShowObserver(std::function<void()> observer);

    // The show as the desktop's media controls steer it: a pause is a
    // click's, the path shown; a move is the arrow keys'.
    bool isShowRunning() const;
    bool isShowPaused() const;
    bool hasNextSlide() const;
    bool hasPreviousSlide() const;
    void pauseShow();
    void resumeShow();
    void nextSlide();
    void previousSlide();

    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;

private:
    void startTimer();
    // A click's work: pauses a running show, resumes a paused one.
    void togglePause();
    // Shows the slide at index at once and gives it a whole interval; past
    // the last slide the show is over.
    void goToSlide(std::int64_t index);
    // The show is over: full screen left, the view hidden, the desktop as it was.
    void endShow();
    // A frame of the fade in progress, timed by the clock; the last one
    // leaves the new slide whole.
    void drawFadeFrame(platform::GraphicsContext& context, const platform::Rect& bounds);
    // Ends a fade in progress at once on its new slide; with repaint, shows
    // that slide whole now.
    void finishFade(bool repaint);
    // Esc or q: the show ends now, looping or not.
    void leaveShow();
    // Which slide may be painted now; the loader's word repaints the others.
    SlideReadiness m_readiness;
};
