#pragma once

#include "platform/geometry.h"
#include "platform/graphicscontext.h"

#include <string>
#include <vector>

namespace platform {

struct MouseEvent {
    Point location; // in the view, y up
    int clickCount = 1;
};

// The keys a view can tell apart, whatever the toolkit. A letter key is
// named by its letter, whether Shift is held or not.
enum class Key {
    Other,
    Escape,
    Return,
    Tab,
    Backspace,
    Space,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
};

// The modifier keys held with a key, as a set of these bits.
enum KeyModifier : unsigned {
    kNoModifier = 0,
    kShiftModifier = 1u << 0,
    kControlModifier = 1u << 1,
    kAltModifier = 1u << 2,
    kMetaModifier = 1u << 3, // the Super or Windows key
};

struct KeyEvent {
    Key key = Key::Other;
    unsigned modifiers = kNoModifier;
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
    // Paints the view once more at the display's next refresh, through its
    // drawRect(); asked again before that paint, it still paints once. For
    // what moves on screen (a fade), one frame at a time. A host that has no
    // frames to give ignores it.
    virtual void requestFrame() {}
    // The frame asked for is not wanted any more.
    virtual void cancelFrame() {}
    // The screen the view fills from its next full screen on: a name or a
    // number from 1, as screenNames() lists them; empty, or a screen there is
    // not (any longer), is the main screen.
    virtual void setFullScreenScreen(const std::string& screen) { (void)screen; }
    // The screens there are, by name, in the order of their numbers.
    virtual std::vector<std::string> screenNames() const { return {}; }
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
    void requestFrame();
    void cancelFrame();
    void setFullScreenScreen(const std::string& screen);
    std::vector<std::string> screenNames() const;

    // Called by the toolkit side when it starts or stops showing this view.
    void attachHost(ViewHost* host) { m_host = host; }
    ViewHost* host() const { return m_host; }

private:
    ViewHost* m_host = nullptr;
    Rect m_frame;
    bool m_hidden = false;
};

} // namespace platform
