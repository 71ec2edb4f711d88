/*
 * Attaches itself to a view and has it draw into a fresh recording each time.
 */
#include "platform/fake/fakeviewhost.h"

namespace platform::fake {

FakeViewHost::FakeViewHost(View& v, Rect bounds) : view(v), windowBounds(bounds) {
    view.attachHost(this);
}

FakeViewHost::~FakeViewHost() {
    // Another host may have taken over the view since; that one must stay attached.
    if (view.host() == this) {
        view.attachHost(nullptr);
    }
}

void FakeViewHost::display() {
    ++displays;
    lastDraw = RecordingGraphicsContext();
    view.drawRect(lastDraw, bounds());
}

bool FakeViewHost::paintFrame() {
    if (!framePending) {
        return false;
    }
    // Cleared before drawing, so a frame requested during the drawing stays pending.
    framePending = false;
    display();
    return true;
}

} // namespace platform::fake
