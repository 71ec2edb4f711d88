#pragma once

// The screens a show can fill, found by what a person calls them.

#include <string>
#include <vector>

class QScreen;

namespace platform::qt {

// The screen of that name (as the display server names its outputs), else,
// for a number from 1, that screen in screenNames() order; null for none.
QScreen* screenNamed(const std::string& nameOrNumber);

// The names of the screens, the main one first, then the others in the
// order the display server gives them.
std::vector<std::string> screenNames();

// Empty when nameOrNumber names a screen; else the one line that says it
// does not, with the screens there are.
std::string noSuchScreen(const std::string& nameOrNumber);

} // namespace platform::qt
