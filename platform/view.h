#pragma once

#include "platform/geometry.h"
#include "platform/graphicscontext.h"

#include <string>

namespace platform {

struct MouseEvent {
    Point location; // in the view, y up
    int clickCount = 1;
};

struct KeyEvent {
    int key = 0;            // toolkit-neutral key code
    std::string characters; // the text the key produced, if any
};

// What a view asks of the toolkit that shows it.
class ViewHost {
public:
    virtual ~ViewHost() = default;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
    // Redraws now: the view's drawRect() has run when this returns.
    virtual void display() = 0;
    virtual Rect bounds() const = 0;
    // The view alone fills the main screen; later it returns to its place.
    virtual bool enterFullScreenMode() = 0;
    // The bounds the view would have in full screen, on the screen it would
    // fill.
    virtual Rect fullScreenBounds() const { return bounds(); }
    virtual void exitFullScreenMode() = 0;
    virtual bool isInFullScreenMode() const = 0;
    // The view becomes the target of key events in its window.
    virtual bool makeFirstResponder() = 0;
};

// A view: a rectangle on screen that draws itself and takes input. Subclasses
// override the hooks; the toolkit calls them on the main thread.
class View {
public:
    explicit View(const Rect& frame) : m_frame(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Hooks.
    virtual void drawRect(GraphicsContext& context, const Rect& dirtyRect);
    virtual void mouseDown(const MouseEvent& event);
    virtual void mouseUp(const MouseEvent& event);
    virtual void mouseDragged(const MouseEvent& event);
    virtual void keyDown(const KeyEvent& event);
    virtual bool acceptsFirstResponder();
    virtual bool becomeFirstResponder();

    // Operations; before a host is attached they act on the view alone.
    void setHidden(bool hidden);
    bool isHidden() const;
    void display();
    Rect bounds() const;
    bool enterFullScreenMode();
    Rect fullScreenBounds() const;
    void exitFullScreenMode();
    bool isInFullScreenMode() const;
    bool makeFirstResponder();

    // Called by the toolkit side when it starts or stops showing this view.
    void attachHost(ViewHost* host) { m_host = host; }
    ViewHost* host() const { return m_host; }

private:
    ViewHost* m_host = nullptr;
    Rect m_frame;
    bool m_hidden = false;
};

} // namespace platform
