#pragma once

// The window's dialog for how shows run, in the desktop's own controls.

#include "platform/showoptionschooser.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace platform::qt {

class ShowOptionsDialog : public QDialog {
public:
    ShowOptionsDialog(const ShowOptions& current, const std::vector<std::string>& screens,
                      QWidget* parent = nullptr);
    // The options as the controls set them now.
    ShowOptions options() const;

private:
    void followInterval();
    void followTransition();

    ShowOptions m_current;
    QDoubleSpinBox* m_interval = nullptr;
    QComboBox* m_transition = nullptr;
    QDoubleSpinBox* m_fade = nullptr;
    QComboBox* m_order = nullptr;
    QComboBox* m_caption = nullptr;
    QCheckBox* m_loop = nullptr;
    QComboBox* m_screen = nullptr;
};

class QtShowOptionsChooser : public ShowOptionsChooser {
public:
    std::optional<ShowOptions> choose(const ShowOptions& current,
                                      const std::vector<std::string>& screens) override;
};

} // namespace platform::qt
