#pragma once

#include <string>

namespace platform {

// Anything that sends an action.
class Control {
public:
    virtual ~Control() = default;
    virtual std::string title() const = 0;
    // A disabled control sends nothing; a hidden one takes no room.
    virtual void setEnabled(bool /*enabled*/) {}
    virtual bool isEnabled() const { return true; }
    virtual void setHidden(bool /*hidden*/) {}
    virtual bool isHidden() const { return false; }
};

class Button : public Control {
public:
    // Takes the keyboard focus of its window and shows it with a focus ring,
    // so that the keyboard acts on it next.
    virtual void takeFocus() {}
};

class Checkbox : public Control {
public:
    static constexpr int kOff = 0;
    static constexpr int kOn = 1;
    virtual int state() const = 0;
    // Sets the state without sending the checkbox's action.
    virtual void setState(int state) = 0;
};

// A control that holds a whole number in a range, moved by the user.
class Slider : public Control {
public:
    virtual int intValue() const = 0;
    // Sets the value without sending the slider's action.
    virtual void setIntValue(int value) = 0;
};

// A line or a few of text that the window shows. Texts are bytes, meant as
// UTF-8; what is not valid UTF-8 is shown as replacement characters.
class Label {
public:
    virtual ~Label() = default;
    virtual void setStringValue(const std::string& text) = 0;
    virtual std::string stringValue() const = 0;
    // Shown when the pointer rests on the label; "" for none.
    virtual void setToolTip(const std::string& text) = 0;
    virtual std::string toolTip() const = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string title() const = 0;
};

} // namespace platform
