// The text of the error a piece of test code throws, for comparing with the expected one.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vantrel::test {

// The description (`what()`) of the error of type E that `body` throws, or "no error" when
// it throws none; an error of another type passes through and fails the test. `seen` is
// handed the caught error, for what else it carries (a code, a kind).
template <class E = std::exception>
std::string errorText(const std::function<void()>& body, const std::function<void(const E&)>& seen = {}) {
    try {
        body();
    } catch (const E& e) {
        if (seen)
            seen(e);
        return e.what();
    }
    return "no error";
}

} // namespace vantrel::test
