#pragma once

namespace platform {

// The mouse pointer. Hides are not counted: one unhide() shows the pointer
// however many hide() calls came before it.
class Pointer {
public:
    virtual ~Pointer() = default;
    virtual void hide() = 0;
    virtual void unhide() = 0;
    virtual bool isHidden() const = 0;
};

} // namespace platform
