/*
 * Handles the special values first, then takes the shortest digits from std::to_chars and lays
 * them out anew. The digits without their dot, their `count` and the position `point` of the
 * decimal point decide which of four layouts is used.
 */
#include "Base/FormatDouble.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vantrel {

std::string formatDouble(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits, as "d.ddde±xx".
    char scientific[32];
    // Seventeen digits at most are needed for a round trip, so both buffers have room.
    char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                              std::chars_format::scientific)
                    .ptr;
    char* e = static_cast<char*>(std::memchr(scientific, 'e', static_cast<std::size_t>(end - scientific)));
    char digits[20];
    int count = 0;
    for (const char* p = scientific; p < e; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent10 = 0;
    // from_chars refuses a leading plus, so "e+05" is read from "05" but "e-05" from "-05".
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent10);
    // The value is 0.<digits> x 10^point.
    int point = exponent10 + 1;

    char out[400];
    char* o = out;
    if (value < 0)
        *o++ = '-';
    auto put = [&](const char* from, int n) {
        std::memcpy(o, from, static_cast<std::size_t>(n));
        o += n;
    };
    auto zeros = [&](int n) {
        std::memset(o, '0', static_cast<std::size_t>(n));
        o += n;
    };
    // 0.0001 has point -3 and stays decimal; 0.00001 has -4 and becomes "1e-05".
    if (point < -3 || std::fabs(value) > 0x1.0p53) {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            put(digits + 1, count - 1);
        }
        int shown = point - 1;
        *o++ = 'e';
        *o++ = shown < 0 ? '-' : '+';
        int magnitude = shown < 0 ? -shown : shown;
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, out + sizeof out, magnitude).ptr;
    } else if (point <= 0) {
        // 0.0025 has digits "25" and point -2: "0.", two zeros, "25".
        put("0.", 2);
        zeros(-point);
        put(digits, count);
    } else if (point < count) {
        put(digits, point);
        *o++ = '.';
        put(digits + point, count - point);
    } else {
        // 1500 has digits "15" and point 4: two zeros are added, giving "1500.0".
        put(digits, count);
        zeros(point - count);
        put(".0", 2);
    }
    return std::string(out, o);
}

} // namespace vantrel
