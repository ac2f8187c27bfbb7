// The screen states `vantrel-screens` renders: each screen registers its states once, with a
// function that draws the state in the current language.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::screens {

struct ScreenState {
    std::string screen; // "tray", "window", ...
    std::string state;  // "ready", "printing", ...
    std::function<QImage()> render;
};

std::vector<ScreenState>& registry();

// Registers at start-up: `static const Register r{"tray", "ready", [] { ... }};`
struct Register {
    Register(std::string screen, std::string state, std::function<QImage()> render) {
        registry().push_back({std::move(screen), std::move(state), std::move(render)});
    }
};

} // namespace vantrel::screens
