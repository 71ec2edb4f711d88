/*
 * Decides, paint by paint, whether a slide is drawn now or waits for the loader. readyToDraw hands
 * the loader a callback carrying the slide and a ticket; answered checks both against the current
 * state, counts the answer and repaints, which can lead back to readyToDraw. Answers with an
 * outdated generation or ticket change nothing.
 */
#include "slideshow/slidereadiness.h"

#include "platform/services.h"

#include <utility>

namespace {

constexpr int kAnswersBeforeDrawingAnyway = 2;

} // namespace

SlideReadiness::SlideReadiness(std::function<bool(std::int32_t index)> isOnScreen,
                               std::function<void()> repaint)
    : m_isOnScreen(std::move(isOnScreen)), m_repaint(std::move(repaint)),
      m_alive(std::make_shared<SlideReadiness*>(this)) {}

SlideReadiness::~SlideReadiness() = default;

void SlideReadiness::startShow() {
    ++m_generation;
    m_awaited.reset();
}

void SlideReadiness::stopWaiting() {
    m_awaited.reset();
}

bool SlideReadiness::awaitFirstSlide(platform::ImageLoader& loader, const std::string& path,
                                     platform::Size screenSize) {
    // startShow can run in the event loop during the wait, so the number is kept for comparison
    // afterwards.
    const std::uint64_t generation = m_generation;
    m_starting = true;
    loader.awaitReady(path, screenSize);
    m_starting = false;
    return generation == m_generation;
}

bool SlideReadiness::readyToDraw(const std::string& path, platform::Size drawSize,
                                 std::int32_t index) {
    platform::ImageLoader* loader = platform::services().images;
    const SlideKey slide{m_generation, index};
    const int answers = m_answeredSlide == slide ? m_answers : 0;
    // The first answer repaints and the loader is asked again; after a second for the same slide,
    // the next paint draws without asking.
    if (answers >= kAnswersBeforeDrawingAnyway) {
        m_awaited.reset();
        return true;
    }
    const std::uint64_t ticket = ++m_tickets;
    auto whenReady = [alive = std::weak_ptr<SlideReadiness*>(m_alive), slide, ticket] {
        if (const std::shared_ptr<SlideReadiness*> readiness = alive.lock()) {
            (*readiness)->answered(slide, ticket);
        }
    };
    if (loader->prepare(path, drawSize, std::move(whenReady))) {
        m_awaited.reset();
        return true;
    }
    // Set only once prepare has returned, so an answer given inside that call matches no ticket
    // and is dropped.
    m_awaited = ticket;
    return false;
}

void SlideReadiness::answered(SlideKey slide, std::uint64_t ticket) {
    // The show may have moved on, ended or started again meanwhile.
    if (m_awaited != ticket || slide.generation != m_generation || !m_isOnScreen(slide.index)) {
        return;
    }
    m_awaited.reset();
    if (m_answeredSlide != slide) {
        m_answeredSlide = slide;
        m_answers = 0;
    }
    ++m_answers;
    // Comes last because a repaint may enter readyToDraw, which reads the count.
    m_repaint();
}
