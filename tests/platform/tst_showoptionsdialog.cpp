// The show options dialog as a person meets it: its controls found by the
// names assistive technology reads, set, and OK or Cancel pressed.

#include "platform/qt/ui/showoptionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using platform::ShowOptions;
using platform::qt::ShowOptionsDialog;

namespace {

// Milliseconds, counted from just before the chooser is called. Once they have passed, a dialog
// still open after its script has run is rejected.
constexpr int kDialogTimeoutMs = 10000;

// Searches every descendant of the dialog, so nesting in layouts or group boxes does not matter,
// and returns the first match. The type is part of the match: a label with the same accessible
// name is passed over. Null means no such control, which one test relies on to show that a control
// is absent.
template <typename Control> Control* named(QWidget& dialog, const QString& name) {
    for (Control* control : dialog.findChildren<Control*>()) {
        if (control->accessibleName() == name) {
            return control;
        }
    }
    return nullptr;
}

// Runs the chooser while the script acts on its dialog; a dialog the script
// leaves open (a failed check) is cancelled, so the test always comes back.
std::optional<ShowOptions> runScripted(const ShowOptions& current,
                                       const std::vector<std::string>& screens,
                                       const std::function<void(QDialog&)>& script) {
    platform::qt::QtShowOptionsChooser chooser;
    const QDeadlineTimer deadline(kDialogTimeoutMs);
    // choose() comes back only when its dialog has closed, so the script has to run from inside
    // that call. A timer started beforehand keeps ticking in the dialog's own event loop.
    QTimer poll;
    poll.setInterval(10);
    bool scripted = false;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Null until the dialog is up; such ticks do nothing and the next one looks again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && !scripted) {
            // Set before the script is called, so a tick that arrives while the script lets events
            // run cannot start it a second time.
            scripted = true;
            script(*dialog);
        } else if (dialog && deadline.hasExpired()) {
            dialog->reject();
        }
    });
    poll.start();
    return chooser.choose(current, screens);
}

// A failed QVERIFY here returns from this helper alone, not from the script or the test. The
// dialog then stays open until the poll in runScripted rejects it.
void press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(box);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

} // namespace

// The first three tests build the dialog directly and read options() without showing it. The last
// one goes through the chooser, where the dialog runs modally and the result depends on the button
// pressed.
class TestShowOptionsDialog : public QObject {
    Q_OBJECT

private slots:
    void everyControlIsNamedAndHoldsTheRangesOfAShow() {
        ShowOptions current;
        // Lies between two steps of 0.5 and needs two decimals, so it comes back unchanged only if
        // the box neither snaps to its step nor rounds to one decimal.
        current.interval = 7.25;
        current.order = platform::SlideOrder::Date;
        current.caption = platform::Caption::Both;
        current.loop = true;
        ShowOptionsDialog dialog(current, {"only"});
        auto* interval = named<QDoubleSpinBox>(dialog, "Seconds per picture");
        QVERIFY(interval);
        QCOMPARE(interval->minimum(), 0.2);
        QCOMPARE(interval->maximum(), 3600.0);
        QCOMPARE(interval->singleStep(), 0.5);
        QCOMPARE(interval->value(), 7.25);
        auto* transition = named<QComboBox>(dialog, "Transition");
        QVERIFY(transition);
        // The transition was not set above, so this checks the default.
        QCOMPARE(transition->currentText(), QString("Cut"));
        auto* order = named<QComboBox>(dialog, "Order");
        QVERIFY(order);
        QCOMPARE(order->currentText(), QString("Date taken"));
        auto* caption = named<QComboBox>(dialog, "Caption");
        QVERIFY(caption);
        QCOMPARE(caption->currentText(), QString("Name and date"));
        auto* loop = named<QCheckBox>(dialog, "Loop");
        QVERIFY(loop);
        QVERIFY(loop->isChecked());
        // One screen: nothing to choose, and the choice made with more stays.
        QVERIFY(!named<QComboBox>(dialog, "Screen"));
        QCOMPARE(dialog.options().screen, std::string());
    }

    void theFadeIsOnlyForAFadeAndAtMostHalfTheInterval() {
        ShowOptions current;
        current.interval = 4;
        // More than half of the interval of 4, so the dialog has to cut it to 2.
        current.fade = 3;
        ShowOptionsDialog dialog(current, {});
        auto* interval = named<QDoubleSpinBox>(dialog, "Seconds per picture");
        auto* fade = named<QDoubleSpinBox>(dialog, "Fade seconds");
        auto* transition = named<QComboBox>(dialog, "Transition");
        QVERIFY(interval && fade && transition);
        QVERIFY(!fade->isEnabled());
        transition->setCurrentIndex(transition->findText("Fade"));
        QVERIFY(fade->isEnabled());
        QCOMPARE(fade->value(), 2.0);
        interval->setValue(1);
        // The limit follows the interval: 1 / 2 = 0.5. Lowering a spin box's maximum pulls its
        // value down too, so the 2.0 from before becomes 0.5.
        QCOMPARE(fade->maximum(), 0.5);
        QCOMPARE(fade->value(), 0.5);
        // Past the maximum, so the spin box holds it at 0.5 and options() reports that.
        fade->setValue(9);
        QCOMPARE(dialog.options().fade, 0.5);
        QCOMPARE(dialog.options().transition, platform::Transition::Fade);
    }

    void screensAreOfferedByNumberAndNameTheMainOneFirst() {
        ShowOptions current;
        current.screen.assign(1, '2'); // the second screen, by number
        ShowOptionsDialog dialog(current, {"HDMI-1", "DP-1"});
        auto* screen = named<QComboBox>(dialog, "Screen");
        QVERIFY(screen);
        QStringList items;
        for (int i = 0; i < screen->count(); ++i) {
            items << screen->itemText(i);
        }
        // The extra first entry shifts the rest, so the item at index 1 is screen 1. Index 0
        // stands for no named screen and gives an empty string.
        QCOMPARE(items, (QStringList{"Main screen", "1: HDMI-1", "2: DP-1"}));
        QCOMPARE(screen->currentText(), QString("2: DP-1"));
        screen->setCurrentIndex(0);
        QCOMPARE(dialog.options().screen, std::string());
        screen->setCurrentIndex(1);
        // A screen may come in as a number but goes out by name, without the "1: " prefix of its
        // item.
        QCOMPARE(dialog.options().screen, std::string("HDMI-1"));
    }

    void okGivesWhatWasSetAndCancelNothing() {
        ShowOptions current;
        const std::optional<ShowOptions> set =
            runScripted(current, {"HDMI-1", "DP-1"}, [](QDialog& dialog) {
                named<QDoubleSpinBox>(dialog, "Seconds per picture")->setValue(12.5);
                auto* transition = named<QComboBox>(dialog, "Transition");
                transition->setCurrentIndex(transition->findText("Fade"));
                // Set after the interval, whose half is the limit: 12.5 allows up to 6.25, so 1.5
                // is kept.
                named<QDoubleSpinBox>(dialog, "Fade seconds")->setValue(1.5);
                auto* order = named<QComboBox>(dialog, "Order");
                order->setCurrentIndex(order->findText("Name"));
                auto* caption = named<QComboBox>(dialog, "Caption");
                caption->setCurrentIndex(caption->findText("Date"));
                // A click toggles, so the loop expected below also means that the box started
                // unchecked.
                named<QCheckBox>(dialog, "Loop")->click();
                auto* screen = named<QComboBox>(dialog, "Screen");
                screen->setCurrentIndex(screen->findText("2: DP-1"));
                press(dialog, QDialogButtonBox::Ok);
            });
        QVERIFY(set);
        QCOMPARE(set->interval, 12.5);
        QCOMPARE(set->transition, platform::Transition::Fade);
        QCOMPARE(set->fade, 1.5);
        QCOMPARE(set->order, platform::SlideOrder::Name);
        QCOMPARE(set->caption, platform::Caption::Date);
        QVERIFY(set->loop);
        QCOMPARE(set->screen, std::string("DP-1"));

        const std::optional<ShowOptions> cancelled = runScripted(current, {}, [](QDialog& dialog) {
            // Changed before cancelling, so that the edit is seen to be dropped: the result must
            // be empty, not the options passed in.
            named<QDoubleSpinBox>(dialog, "Seconds per picture")->setValue(30);
            press(dialog, QDialogButtonBox::Cancel);
        });
        QVERIFY(!cancelled);
    }
};

QTEST_MAIN(TestShowOptionsDialog)
#include "tst_showoptionsdialog.moc"
