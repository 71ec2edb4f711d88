#pragma once

// A pointer that counts its hides and unhides.

#include "platform/pointer.h"

namespace platform::fake {

class FakePointer : public Pointer {
public:
    void hide() override {
        hidden = true;
        ++hides;
    }
    void unhide() override {
        hidden = false;
        ++unhides;
    }
    bool isHidden() const override { return hidden; }
    bool hidden = false;
    int hides = 0;
    int unhides = 0;
};

} // namespace platform::fake
