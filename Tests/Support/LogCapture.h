// Collects every log line of the process while it lives ("I net: ..."), for tests
// that check what was logged and that no secret was.
#pragma once

#include "Base/Log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::test {

class LogCapture {
public:
    // The lines live as long as the sink: a line logged on another thread while the capture ends
    // still has a place to go.
    LogCapture() {
        Log::setSink([state = state_](char level, const std::string& message) {
            std::lock_guard guard(state->lock);
            state->lines.push_back(std::string(1, level) + " " + message);
        });
    }
    ~LogCapture() { Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(state_->lock);
        return state_->lines;
    }
    // The lines that begin with `prefix` ("I net: ").
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.starts_with(prefix))
                out.push_back(line);
        }
        return out;
    }
    bool mentions(const std::string& text) const {
        auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& l) { return l.find(text) != std::string::npos; });
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vantrel::test
