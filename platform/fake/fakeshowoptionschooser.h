#pragma once

// A show options dialog that answers as the test scripted.

#include "platform/showoptionschooser.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::fake {

class FakeShowOptionsChooser : public ShowOptionsChooser {
public:
    struct Opened {
        ShowOptions current;
        std::vector<std::string> screens;
    };
    std::optional<ShowOptions> choose(const ShowOptions& current,
                                      const std::vector<std::string>& screens) override {
        opened.push_back({current, screens});
        return answer ? answer(current) : std::nullopt;
    }
    // From what the dialog showed, what its OK gives; none (or nullopt): Cancel.
    std::function<std::optional<ShowOptions>(ShowOptions)> answer;
    std::vector<Opened> opened; // every time the dialog was opened
};

} // namespace platform::fake
