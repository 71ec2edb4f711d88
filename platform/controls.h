#pragma once

#include <string>

namespace platform {

// Anything that sends an action.
class Control {
public:
    virtual ~Control() = default;
    virtual std::string title() const = 0;
};

class Button : public Control {};

class Checkbox : public Control {
public:
    static constexpr int kOff = 0;
    static constexpr int kOn = 1;
    virtual int state() const = 0;
    // Sets the state without sending the checkbox's action.
    virtual void setState(int state) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string title() const = 0;
};

} // namespace platform
