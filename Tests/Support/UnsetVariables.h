#pragma once
// Environment variables unset for as long as this lives; each set one gets its value back at the end.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

class UnsetVariables {
public:
    explicit UnsetVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (const char* value = std::getenv(name)) // NOLINT(concurrency-mt-unsafe)
                saved_.emplace_back(name, value);
            ::unsetenv(name); // NOLINT(concurrency-mt-unsafe)
        }
    }
    ~UnsetVariables() {
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    UnsetVariables(const UnsetVariables&) = delete;
    UnsetVariables& operator=(const UnsetVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace vantrel::test
