#pragma once

// A window for a view, in memory.

#include "platform/fake/fakegraphicscontext.h"
#include "platform/view.h"

#include <string>
#include <vector>

namespace platform::fake {

// A host that keeps the view's state in memory; display() draws into a
// RecordingGraphicsContext that the test can read.
class FakeViewHost : public ViewHost {
public:
    explicit FakeViewHost(View& view, Rect bounds = {0, 0, 960, 540});
    ~FakeViewHost() override;
    void setHidden(bool hidden) override { m_hidden = hidden; }
    bool isHidden() const override { return m_hidden; }
    void display() override;
    Rect bounds() const override { return m_fullScreen ? screen : windowBounds; }
    Rect fullScreenBounds() const override { return screen; }
    bool enterFullScreenMode() override {
        m_fullScreen = true;
        ++fullScreenEntries;
        return true;
    }
    void exitFullScreenMode() override { m_fullScreen = false; }
    bool isInFullScreenMode() const override { return m_fullScreen; }
    bool makeFirstResponder() override {
        ++firstResponderRequests;
        return view.acceptsFirstResponder() && view.becomeFirstResponder();
    }
    void requestFrame() override {
        framePending = true;
        ++frameRequests;
    }
    void cancelFrame() override { framePending = false; }
    // As the display's next refresh would: paints the frame asked for, if
    // any; whether there was one.
    bool paintFrame();

    void setFullScreenScreen(const std::string& name) override { fullScreenScreen = name; }
    std::vector<std::string> screenNames() const override { return screens; }

    View& view;
    Rect windowBounds;
    std::string fullScreenScreen;     // as the view last asked
    std::vector<std::string> screens; // what screenNames() gives
    Rect screen{0, 0, 1920, 1080};
    int displays = 0;
    int fullScreenEntries = 0;
    int firstResponderRequests = 0;
    bool framePending = false;
    int frameRequests = 0;
    RecordingGraphicsContext lastDraw; // the drawing of the latest display()

private:
    bool m_hidden = false;
    bool m_fullScreen = false;
};

} // namespace platform::fake
