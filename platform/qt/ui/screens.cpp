// Screens by name or number.

#include "platform/qt/ui/screens.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>

#include <algorithm>

namespace platform::qt {

namespace {

// Qt lists screens in no promised order; the main one is screen 1, so that
// "1" always means the screen a show takes by default.
QList<QScreen*> orderedScreens() {
    // This is the function's own list, so it can be reordered freely. Taking the main screen out
    // before putting it first keeps it from appearing twice and leaves the rest in their order: A,
    // B, C with B as main becomes B, A, C.
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* main = QGuiApplication::primaryScreen()) {
        screens.removeAll(main);
        screens.prepend(main);
    }
    return screens;
}

} // namespace

QScreen* screenNamed(const std::string& nameOrNumber) {
    const QList<QScreen*> screens = orderedScreens();
    const QString name = QString::fromStdString(nameOrNumber);
    // Names are tried before numbers, so a screen whose name is all digits is found by that name.
    for (QScreen* screen : screens) {
        if (screen->name() == name) {
            return screen;
        }
    }
    // Four digits at most keep std::stoi within int, and digits alone keep it from throwing; "-1"
    // and "1a" end here.
    if (nameOrNumber.empty() || nameOrNumber.size() > 4 ||
        !std::all_of(nameOrNumber.begin(), nameOrNumber.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return nullptr;
    }
    const int number = std::stoi(nameOrNumber);
    return number >= 1 && number <= screens.size() ? screens.at(number - 1) : nullptr;
}

std::vector<std::string> screenNames() {
    std::vector<std::string> names;
    for (const QScreen* screen : orderedScreens()) {
        names.push_back(screen->name().toStdString());
    }
    return names;
}

std::string noSuchScreen(const std::string& nameOrNumber) {
    if (screenNamed(nameOrNumber)) {
        return {};
    }
    std::string there;
    int number = 0;
    // Numbered from 1 in the order screenNamed() counts, so a number listed here can be given back
    // to it.
    for (const std::string& name : screenNames()) {
        there += (there.empty() ? "" : ", ") + std::to_string(++number) + " " + name;
    }
    return "--screen '" + nameOrNumber + "': no such screen (there " +
           (number == 1 ? "is " : "are ") + there + ")";
}

} // namespace platform::qt
