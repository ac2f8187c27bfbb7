// Outside names (printers, hosts, networks) set inside a sentence or a row of the app's own words sit
// in a first-strong isolate (U+2068 ... U+2069): their own direction marks and right-to-left letters
// then cannot reorder the text around them, in either reading direction.
//
// A number with its unit ("84 ms", "-60 dBm") and a time of day sit in a left-to-right isolate
// (U+2066 ... U+2069): in right-to-left text they still read "84 ms", not "ms 84", and the items of a
// row joined around them keep their order.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::Bidi {

inline constexpr std::string_view firstStrongIsolate = "\u2068";
inline constexpr std::string_view leftToRightIsolate = "\u2066";
inline constexpr std::string_view popIsolate = "\u2069";
// Put before a row whose every piece sits in an isolate, it makes a label that takes its reading
// direction from its text read the row right to left.
inline constexpr std::string_view rightToLeftMark = "\u200F";

inline std::string isolate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 6);
    out += firstStrongIsolate;
    out += text;
    out += popIsolate;
    return out;
}

inline std::string leftToRight(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 6);
    out += leftToRightIsolate;
    out += text;
    out += popIsolate;
    return out;
}

} // namespace vantrel::Bidi
