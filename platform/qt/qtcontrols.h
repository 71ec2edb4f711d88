#pragma once

#include "platform/controls.h"

#include <QPointer>

class QAbstractButton;
class QCheckBox;
class QWidget;

namespace platform::qt {

// The controls of a Qt layout as the delegate sees them. Each refers to its
// widget without owning it; once the widget is gone it reads as empty.

class QtButton : public platform::Button {
public:
    explicit QtButton(QAbstractButton* button) : m_button(button) {}
    std::string title() const override;
    QAbstractButton* widget() const { return m_button; }

private:
    QPointer<QAbstractButton> m_button;
};

class QtCheckbox : public platform::Checkbox {
public:
    explicit QtCheckbox(QCheckBox* box) : m_box(box) {}
    std::string title() const override;
    int state() const override;
    void setState(int state) override;
    QCheckBox* widget() const { return m_box; }

private:
    QPointer<QCheckBox> m_box;
};

class QtWindow : public platform::Window {
public:
    explicit QtWindow(QWidget* window) : m_window(window) {}
    std::string title() const override;
    QWidget* widget() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};

} // namespace platform::qt
