/*
 * Converts show options to and from text, and works out the values that depend on more than one
 * field or source. Each enum has one table serving both directions, so a word written for a choice
 * reads back as that choice. Lookups compare exactly, case included, and unknown text gives
 * nothing rather than a default.
 */
#include "platform/showoptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

template <typename Choice, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Choice, std::string_view>, N>& names,
                        Choice choice) {
    for (const auto& [value, name] : names) {
        if (value == choice) {
            return name;
        }
    }
    // A value without a row gets the first row's word, so a new enumerator needs its row here to
    // survive being written and read back.
    return names.front().second;
}

template <typename Choice, std::size_t N>
std::optional<Choice> named(const std::array<std::pair<Choice, std::string_view>, N>& names,
                            std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

constexpr std::array<std::pair<Transition, std::string_view>, 2> kTransitions{{
    {Transition::None, "none"},
    {Transition::Fade, "fade"},
}};
constexpr std::array<std::pair<SlideOrder, std::string_view>, 3> kOrders{{
    {SlideOrder::Walk, "walk"},
    {SlideOrder::Name, "name"},
    {SlideOrder::Date, "date"},
}};
constexpr std::array<std::pair<Caption, std::string_view>, 4> kCaptions{{
    {Caption::None, "none"},
    {Caption::Name, "name"},
    {Caption::Date, "date"},
    {Caption::Both, "both"},
}};

} // namespace

double ShowOptions::fadeSeconds() const {
    // With the default interval of 1 s, a fade of 0.6 runs for 0.5 s. The interval must not be
    // negative: std::clamp needs its bounds in order.
    return std::clamp(fade, 0.0, interval / 2);
}

bool ShowOptionOverrides::empty() const {
    return !interval && !transition && !fade && !order && !caption && !loop && !screen;
}

ShowOptions ShowOptionOverrides::over(ShowOptions options) const {
    // What counts is whether an override is set, not its value: a loop set to false still replaces
    // true. A new field needs a line here and in empty().
    options.interval = interval.value_or(options.interval);
    options.transition = transition.value_or(options.transition);
    options.fade = fade.value_or(options.fade);
    options.order = order.value_or(options.order);
    options.caption = caption.value_or(options.caption);
    options.loop = loop.value_or(options.loop);
    options.screen = screen.value_or(options.screen);
    return options;
}

std::string_view transitionName(Transition transition) {
    return nameOf(kTransitions, transition);
}
std::string_view orderName(SlideOrder order) {
    return nameOf(kOrders, order);
}
std::string_view captionName(Caption caption) {
    return nameOf(kCaptions, caption);
}
std::optional<Transition> transitionNamed(std::string_view name) {
    return named(kTransitions, name);
}
std::optional<SlideOrder> orderNamed(std::string_view name) {
    return named(kOrders, name);
}
std::optional<Caption> captionNamed(std::string_view name) {
    return named(kCaptions, name);
}

// Read by hand rather than with strtod, whose decimal point is the locale's.
std::optional<double> secondsNamed(std::string_view text) {
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        // A second point falls through to the digit test and rejects the whole text.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                // The weight of the current decimal: "2.25" adds 2 * 0.1, then 5 * 0.01.
                scale /= 10;
                fraction += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    // Rejects empty text and a lone ".", while "5." and ".5" pass; a run of digits too long for a
    // double ends as infinity.
    if (!digits || !std::isfinite(whole)) {
        return std::nullopt;
    }
    return whole + fraction;
}

std::string secondsText(double seconds) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.3f", seconds);
    std::string text(buffer.data());
    // snprintf writes the locale's decimal point; the settings file wants a dot.
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    // "2.500" becomes "2.5"; in "10.000" the point stops the loop, so the zero of 10 stays.
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace platform
