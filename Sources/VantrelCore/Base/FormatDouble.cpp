#include "Base/FormatDouble.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vantrel {

std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits, as "d.ddde±xx".
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent10 = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The value is 0.<digits> x 10^point.
    int point = exponent10 + 1;
    int count = static_cast<int>(digits.size());

    std::string out = value < 0 ? "-" : "";
    if (point < -3 || std::fabs(value) > 0x1.0p53) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        int shown = point - 1;
        out += shown < 0 ? "e-" : "e+";
        int magnitude = std::abs(shown);
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point < count) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    }
    return out;
}

} // namespace vantrel
