// Collects every log line of the process while it lives ("I net: ..."), for tests
// that check what was logged and that no secret was.
#pragma once

#include "Base/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::test {

class LogCapture {
public:
    LogCapture() {
        Log::setSink([this](char level, const std::string& message) {
            std::lock_guard guard(lock_);
            lines_.push_back(std::string(1, level) + " " + message);
        });
    }
    ~LogCapture() { Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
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
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace vantrel::test
