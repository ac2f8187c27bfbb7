// ASCII case folding for identifiers (serials, host names) that are compared in
// upper case. Bytes outside A-Z / a-z, UTF-8 sequences included, pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

inline std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace vantrel
