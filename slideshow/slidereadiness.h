#pragma once

#include "platform/geometry.h"
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Whether the slide on screen can be painted now, without waiting on the main
// thread for its decoding. A slide the image loader has not prepared yet is
// left to the background; the loader's word that it is ready repaints it,
// provided that the show is still on that slide. Slides are told apart by
// show and place, not by path: the same file twice in a show, or in the next
// show, is another slide.
class SlideReadiness {
public:
    // isOnScreen: whether the slide at that place of the list is the one on
    // screen now. repaint: paints the view again.
    SlideReadiness(std::function<bool(std::int32_t index)> isOnScreen,
                   std::function<void()> repaint);
    ~SlideReadiness();
    SlideReadiness(const SlideReadiness&) = delete;
    SlideReadiness& operator=(const SlideReadiness&) = delete;

    // A new show: no word about an earlier show's slides counts any more.
    void startShow();
    // The show was left: no wait repaints.
    void stopWaiting();

    // Has the loader prepare the first slide at the size of the screen and
    // waits for it, the event loop running; meanwhile paints leave the view
    // as it is. Whether this show is still the current one afterwards: a show
    // started during the wait replaces it.
    bool awaitFirstSlide(platform::ImageLoader& loader, const std::string& path,
                         platform::Size screenSize);
    // True while awaitFirstSlide waits: a paint then must not ask for the
    // slide at the size of the window.
    bool startingShow() const { return m_starting; }

    // Whether the slide at index, the file at path, can be drawn at drawSize
    // now. When not, the loader prepares it and the latest such wait repaints.
    bool readyToDraw(const std::string& path, platform::Size drawSize, std::int32_t index);

private:
    // Which slide of which show: each show started is a new generation.
    struct SlideKey {
        std::uint64_t generation = 0;
        std::int32_t index = 0;
        friend bool operator==(const SlideKey&, const SlideKey&) = default;
    };

    void answered(SlideKey slide, std::uint64_t ticket);

    std::function<bool(std::int32_t)> m_isOnScreen;
    std::function<void()> m_repaint;
    std::uint64_t m_generation = 0;
    // A paint that found its slide not ready waits for the loader's word
    // under a ticket; only the latest wait repaints, and a paint of the slide
    // ends it.
    std::optional<std::uint64_t> m_awaited;
    std::uint64_t m_tickets = 0;
    // How often the loader has called the shown slide ready. A file that
    // keeps changing would be prepared anew at every repaint; after one
    // preparation again it is drawn as it is, decoded while drawn.
    SlideKey m_answeredSlide;
    int m_answers = 0;
    bool m_starting = false;
    // Held by the loader's late answers only weakly: they find it gone with
    // the view that owns this.
    std::shared_ptr<SlideReadiness*> m_alive;
};
