#pragma once

// The pointer over the application's windows.

#include "platform/pointer.h"

namespace platform::qt {

// The pointer over every window of the application, hidden by a blank
// override cursor.
class QtPointer : public Pointer {
public:
    void hide() override;
    void unhide() override;
    bool isHidden() const override { return m_hidden; }

private:
    bool m_hidden = false;
};

} // namespace platform::qt
