/*
 * Requests to hide or show the pointer are ignored, and it always reports itself visible.
 */
#pragma once

#include "platform/pointer.h"

namespace platform::qt {

// Placeholder until implemented.
class QtPointer : public Pointer {
public:
    void hide() override {}
    void unhide() override {}
    bool isHidden() const override { return false; }
};

} // namespace platform::qt
