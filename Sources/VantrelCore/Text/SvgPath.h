// The reader of the app's SVG path texts (the line icons are stored as path data).
//
// It reads the subset the app's own texts use: M, L, H, V, C, A and Z, absolute (upper case) and
// relative (lower case), with implicit repetition; other commands (S, T, Q, …) are passed over with
// the numbers that follow them. A missing number reads as 0. It never fails: what it cannot read it
// leaves out. Arcs become one cubic curve per quarter turn or less.
//
// The result is a plain list of operations, so it can be checked without a drawing library; the UI kit
// turns it into a QPainterPath. Every coordinate in the result is finite: a segment whose end point or
// control points would not be (a number such as 1e999 reads as infinity) is left out and the current
// point stays where it was; an arc whose radii are too small to compute with is drawn as a straight line,
// as an arc with a zero radius is.
#pragma once

#include <string_view>
#include <vector>

namespace vantrel {

struct SvgPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const SvgPoint&, const SvgPoint&) = default;
};

struct SvgOp {
    enum class Kind { move, line, cubic, close };
    Kind kind = Kind::move;
    SvgPoint to;     // end point (move, line, cubic); the subpath's start for close
    SvgPoint c1, c2; // control points (cubic)
    friend bool operator==(const SvgOp&, const SvgOp&) = default;
};

namespace SvgPath {

// The operations that the path text `d` describes.
std::vector<SvgOp> parse(std::string_view d);

// The numbers and command letters of `d`, as the reader sees them (for tests and diagnostics).
struct Token {
    bool command = false;
    char32_t letter = 0;
    double number = 0;
};
std::vector<Token> tokens(std::string_view d);

} // namespace SvgPath
} // namespace vantrel
