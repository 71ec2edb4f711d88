/*
 * Shows the show options in a modal form and hands back an edited copy. The chooser builds the
 * dialog, which fills its controls from the options given, runs it, and reads the controls back
 * through options() only if the user accepts. Choices in the combo boxes travel as item data,
 * enums as ints and screens as names, so the visible texts can change without affecting the
 * result. Two handlers keep the fade control in step with the interval and the transition while
 * the dialog is open.
 */
#include "platform/qt/ui/showoptionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace platform::qt {

namespace {

// The shortest fade offered, in seconds, unless half the interval is shorter still.
constexpr double kMinFade = 0.1;

// Each control is named for assistive technology as its label reads.
template <typename Control>
Control* labelled(QFormLayout* form, const QString& text, Control* control) {
    // The label and control have no parent yet; they get the dialog as theirs, and are deleted
    // with it, once the form joins the dialog's layout.
    control->setAccessibleName(text);
    auto* label = new QLabel(text);
    label->setBuddy(control);
    form->addRow(label, control);
    return control;
}

template <typename Value> void select(QComboBox* combo, Value value) {
    // findData() gives -1 for a value the list lacks; the first entry is then chosen, so the combo
    // is not left blank.
    combo->setCurrentIndex(std::max(0, combo->findData(static_cast<int>(value))));
}

template <typename Value> Value selected(const QComboBox* combo) {
    return static_cast<Value>(combo->currentData().toInt());
}

} // namespace

ShowOptionsDialog::ShowOptionsDialog(const ShowOptions& current,
                                     const std::vector<std::string>& screens, QWidget* parent)
    : QDialog(parent), m_current(current) {
    setWindowTitle(QStringLiteral("Show Options"));
    auto* form = new QFormLayout;

    m_interval = labelled(form, QStringLiteral("Seconds per picture"), new QDoubleSpinBox);
    // The range comes before the value, because a spin box clamps what it is given to the range it
    // has at that moment.
    m_interval->setRange(ShowOptions::kMinInterval, ShowOptions::kMaxInterval);
    m_interval->setDecimals(2);
    m_interval->setSingleStep(0.5);
    m_interval->setValue(current.interval);

    m_transition = labelled(form, QStringLiteral("Transition"), new QComboBox);
    m_transition->addItem(QStringLiteral("Cut"), static_cast<int>(Transition::None));
    m_transition->addItem(QStringLiteral("Fade"), static_cast<int>(Transition::Fade));
    select(m_transition, current.transition);

    m_fade = labelled(form, QStringLiteral("Fade seconds"), new QDoubleSpinBox);
    m_fade->setDecimals(2);
    m_fade->setSingleStep(0.1);

    m_order = labelled(form, QStringLiteral("Order"), new QComboBox);
    m_order->addItem(QStringLiteral("Folders"), static_cast<int>(SlideOrder::Walk));
    m_order->addItem(QStringLiteral("Name"), static_cast<int>(SlideOrder::Name));
    m_order->addItem(QStringLiteral("Date taken"), static_cast<int>(SlideOrder::Date));
    select(m_order, current.order);

    m_caption = labelled(form, QStringLiteral("Caption"), new QComboBox);
    m_caption->addItem(QStringLiteral("None"), static_cast<int>(Caption::None));
    m_caption->addItem(QStringLiteral("Name"), static_cast<int>(Caption::Name));
    m_caption->addItem(QStringLiteral("Date"), static_cast<int>(Caption::Date));
    m_caption->addItem(QStringLiteral("Name and date"), static_cast<int>(Caption::Both));
    select(m_caption, current.caption);

    m_loop = new QCheckBox(QStringLiteral("Loop"));
    m_loop->setAccessibleName(QStringLiteral("Loop"));
    m_loop->setChecked(current.loop);
    form->addRow(m_loop);

    // With one screen there is nothing to choose, and the choice made with
    // more (kept as it was) stands for when they are back.
    if (screens.size() > 1) {
        m_screen = labelled(form, QStringLiteral("Screen"), new QComboBox);
        // The main screen takes index 0 with an empty name as its data, which puts screens[i] at
        // index i + 1.
        m_screen->addItem(QStringLiteral("Main screen"), QString());
        for (std::size_t i = 0; i < screens.size(); ++i) {
            const QString name = QString::fromStdString(screens[i]);
            m_screen->addItem(QStringLiteral("%1: %2").arg(i + 1).arg(name), name);
        }
        const QString chosen = QString::fromStdString(current.screen);
        int index = m_screen->findData(chosen);
        bool isNumber = false;
        const int number = chosen.toInt(&isNumber);
        // Names go first here too. Because of the main screen entry a screen's number is also its
        // index: "2" selects entry 2, which is screens[1]. Accepting the dialog then stores that
        // screen's name in place of the number.
        if (index < 0 && isNumber && number >= 1 && number <= static_cast<int>(screens.size())) {
            index = number;
        }
        if (index < 0) {
            // A screen not there now is kept as chosen, named as it was.
            m_screen->addItem(chosen, chosen);
            index = m_screen->count() - 1;
        }
        m_screen->setCurrentIndex(index);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The fade's limits must be there before its value, which is clamped to them: with 3 seconds
    // per picture, a fade of 2 is shown as 1.5.
    followInterval();
    m_fade->setValue(current.fade);
    followTransition();
    connect(m_interval, &QDoubleSpinBox::valueChanged, this, [this] { followInterval(); });
    connect(m_transition, &QComboBox::currentIndexChanged, this, [this] { followTransition(); });
}

// A fade is never longer than half the interval, as the show runs it.
void ShowOptionsDialog::followInterval() {
    // The lower limit gives way so that it never exceeds the upper one: 5 seconds allow 0.1 to
    // 2.5, while 0.1 would give 0.05 for both. A fade cut down by a shorter interval does not grow
    // back when the interval does.
    m_fade->setRange(std::min(kMinFade, m_interval->value() / 2), m_interval->value() / 2);
}

void ShowOptionsDialog::followTransition() {
    m_fade->setEnabled(selected<Transition>(m_transition) == Transition::Fade);
}

ShowOptions ShowOptionsDialog::options() const {
    // Starting from the options given keeps whatever the controls do not cover.
    ShowOptions options = m_current;
    options.interval = m_interval->value();
    options.transition = selected<Transition>(m_transition);
    // A fade not in use keeps its seconds for when it is chosen again.
    if (options.transition == Transition::Fade) {
        options.fade = m_fade->value();
    }
    options.order = selected<SlideOrder>(m_order);
    options.caption = selected<Caption>(m_caption);
    options.loop = m_loop->isChecked();
    // Null when the dialog was built with fewer than two screens; the earlier choice then stays.
    if (m_screen) {
        options.screen = m_screen->currentData().toString().toStdString();
    }
    return options;
}

std::optional<ShowOptions> QtShowOptionsChooser::choose(const ShowOptions& current,
                                                        const std::vector<std::string>& screens) {
    ShowOptionsDialog dialog(current, screens, QApplication::activeWindow());
    // exec() blocks until the dialog closes. Cancelling or closing it yields no options, which the
    // caller can tell apart from options accepted unchanged.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.options();
}

} // namespace platform::qt
