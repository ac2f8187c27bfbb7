// Outside names (printers, hosts, networks) set inside a sentence or a row of the app's own words sit
// in a first-strong isolate (U+2068 ... U+2069): their own direction marks and right-to-left letters
// then cannot reorder the text around them, in either reading direction.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::Bidi {

inline constexpr std::string_view firstStrongIsolate = "\u2068";
inline constexpr std::string_view popIsolate = "\u2069";

inline std::string isolate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 6);
    out += firstStrongIsolate;
    out += text;
    out += popIsolate;
    return out;
}

} // namespace vantrel::Bidi
