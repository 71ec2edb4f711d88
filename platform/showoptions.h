#pragma once

// How a show runs: the time per picture, the step from one picture to the
// next, their order, the caption, whether it starts over, and the screen.
// Plain values, so that the command line, the window, the settings file and
// the show all speak of them the same way.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Transition { None, Fade };
enum class SlideOrder { Walk, Name, Date };
enum class Caption { None, Name, Date, Both };

struct ShowOptions {
    static constexpr double kMinInterval = 0.2;
    static constexpr double kMaxInterval = 3600.0;
    static constexpr double kDefaultInterval = 1.0;
    static constexpr double kDefaultFade = 0.6;

    double interval = kDefaultInterval; // seconds each picture stays
    Transition transition = Transition::None;
    double fade = kDefaultFade; // seconds, when the transition is a fade
    SlideOrder order = SlideOrder::Walk;
    Caption caption = Caption::None;
    bool loop = false;  // after the last picture, start again
    std::string screen; // a screen's name or its number; empty: the main screen

    // The fade as it runs: never longer than half the interval, so that
    // each picture stands whole for at least as long as it takes to appear.
    double fadeSeconds() const;
};

// What one source (the command line) sets; the rest it leaves as they are.
struct ShowOptionOverrides {
    std::optional<double> interval;
    std::optional<Transition> transition;
    std::optional<double> fade;
    std::optional<SlideOrder> order;
    std::optional<Caption> caption;
    std::optional<bool> loop;
    std::optional<std::string> screen;

    bool empty() const;
    // The options with these set over them.
    ShowOptions over(ShowOptions options) const;
};

// The words the command line and the settings file use for each choice.
std::string_view transitionName(Transition transition);
std::string_view orderName(SlideOrder order);
std::string_view captionName(Caption caption);
std::optional<Transition> transitionNamed(std::string_view name);
std::optional<SlideOrder> orderNamed(std::string_view name);
std::optional<Caption> captionNamed(std::string_view name);

// A number of seconds as a person writes it ("2.5", "10", "0.25"), with no
// sign, exponent or locale; nothing when the text is not one.
std::optional<double> secondsNamed(std::string_view text);
// Seconds written back as secondsNamed() reads them, without trailing zeros.
std::string secondsText(double seconds);

} // namespace platform
