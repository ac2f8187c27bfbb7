/*
 * Reads the text of an SVG path into drawing steps with absolute coordinates. `tokens` first cuts
 * the text into command letters and numbers; `Reader` then walks them, keeping the last command,
 * the current point and the start of the subpath between steps. Arcs are turned into cubic curves,
 * so the result holds just moves, lines, cubics and closes. Bad input does not stop the reading:
 * missing numbers count as 0, and a step whose points are not finite is left out.
 */
#include "Text/SvgPath.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vantrel::SvgPath {

namespace {

// An optional sign, digits with at most one point (".5" and "5." count), an optional exponent.
bool isNumberText(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            ++digits;
        else if (s[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // A lone sign or point is no number.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

// The value of a number text (already checked); out of range reads as infinity or zero.
double numberValue(std::string_view s) {
    bool negative = !s.empty() && s.front() == '-';
    // `from_chars` does not accept a leading plus, so the sign is taken off here and applied at
    // the end.
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::result_out_of_range) {
        // `from_chars` leaves the value alone when out of range, so the exponent's sign decides:
        // "1e-400" becomes 0, "1e400" infinity, which `Reader` later rejects.
        auto e = s.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (error != std::errc() || end != s.data() + s.size()) {
        value = 0;
    }
    return negative ? -value : value;
}

bool finite(SvgPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Holds the state of one reading. `current_` only ever takes finite points, so one bad step cannot
// spoil the relative steps after it.
class Reader {
public:
    explicit Reader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::vector<SvgOp> run() {
        while (next_ < tokens_.size()) {
            // When a number stands here instead of a letter, the previous command runs again: "L 1
            // 1 2 2" draws two lines.
            if (tokens_[next_].command)
                command_ = tokens_[next_++].letter;
            step();
        }
        return std::move(ops_);
    }

private:
    // Does not move past a letter, so a command with too few numbers leaves the next command
    // intact.
    double take() {
        if (next_ < tokens_.size() && !tokens_[next_].command)
            return tokens_[next_++].number;
        return 0;
    }

    void add(SvgOp op) { ops_.push_back(op); }

    void step() {
        bool relative = command_ >= 'a' && command_ <= 'z';
        SvgPoint base = relative ? current_ : SvgPoint{};
        char32_t upper = relative ? command_ - 32 : command_;
        switch (upper) {
        case 'M': {
            // Values in braces are evaluated from left to right, which makes the first number x
            // and the second y.
            SvgPoint p{take() + base.x, take() + base.y};
            // Further pairs after a move are lines: "M 0 0 10 0" gives a move and a line to (10,
            // 0).
            command_ = relative ? 'l' : 'L';
            if (!finite(p))
                return;
            add({SvgOp::Kind::move, p, {}, {}});
            current_ = start_ = p;
            return;
        }
        case 'L': {
            SvgPoint p{take() + base.x, take() + base.y};
            lineTo(p);
            return;
        }
        case 'H': {
            double x = take();
            lineTo({relative ? current_.x + x : x, current_.y});
            return;
        }
        case 'V': {
            double y = take();
            lineTo({current_.x, relative ? current_.y + y : y});
            return;
        }
        case 'C': {
            // All three points are relative to the same `base`: from (10, 5), "c 1 0 2 0 3 0"
            // gives (11, 5), (12, 5) and (13, 5).
            SvgPoint c1{take() + base.x, take() + base.y};
            SvgPoint c2{take() + base.x, take() + base.y};
            SvgPoint p{take() + base.x, take() + base.y};
            if (finite(c1) && finite(c2) && finite(p)) {
                add({SvgOp::Kind::cubic, p, c1, c2});
                current_ = p;
            }
            return;
        }
        case 'A': {
            double rx = take(), ry = take(), rotation = take();
            bool large = take() != 0;
            bool sweep = take() != 0;
            SvgPoint p{take() + base.x, take() + base.y};
            arcTo(rx, ry, rotation, large, sweep, p);
            return;
        }
        case 'Z':
            add({SvgOp::Kind::close, start_, {}, {}});
            current_ = start_;
            // A close takes no numbers, so repeating it for a number that follows would never
            // advance. Such numbers are read as an absolute move instead.
            if (next_ < tokens_.size() && !tokens_[next_].command)
                command_ = 'M';
            return;
        default:
            // Not read: pass over one token, so the numbers after the letter go one per step.
            ++next_;
            return;
        }
    }

    void lineTo(SvgPoint p) {
        if (!finite(p))
            return;
        add({SvgOp::Kind::line, p, {}, {}});
        current_ = p;
    }

    // The endpoint-to-centre conversion of the SVG implementation notes, one cubic per quarter turn.
    void arcTo(double rx, double ry, double rotation, bool large, bool sweep, SvgPoint p2) {
        SvgPoint p1 = current_;
        if (!finite(p2) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotation))
            return;
        // With equal ends, `den` below would be 0.
        if (p1 == p2)
            return;
        if (rx == 0 || ry == 0) {
            lineTo(p2);
            return;
        }
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        double phi = rotation * std::numbers::pi / 180;
        double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
        // Half the chord, turned into the ellipse's own axes.
        double dx = (p1.x - p2.x) / 2, dy = (p1.y - p2.y) / 2;
        double x1 = cosPhi * dx + sinPhi * dy;
        double y1 = -sinPhi * dx + cosPhi * dy;
        double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        // The radii are too short to reach both ends, so both grow by the same factor. From (0, 0)
        // to (4, 0) with radii 1, `lambda` is 4 and the radii become 2.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        double rx2 = rx * rx, ry2 = ry * ry;
        double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
        double den = rx2 * y1 * y1 + ry2 * x1 * x1;
        // Rounding can push `num` slightly below 0, most easily after the radii were enlarged; the
        // limit keeps the root real.
        double c = std::sqrt(std::max(0.0, num / den));
        // Two ellipses of this size pass through both ends; the sign picks the centre that fits
        // the two flags.
        if (large == sweep)
            c = -c;
        double cx1 = c * rx * y1 / ry, cy1 = -c * ry * x1 / rx;
        double cx = cosPhi * cx1 - sinPhi * cy1 + (p1.x + p2.x) / 2;
        double cy = sinPhi * cx1 + cosPhi * cy1 + (p1.y + p2.y) / 2;
        double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
        double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
        double theta = std::atan2(uy, ux);
        // `atan2` gives at most half a turn either way; a full turn is added or taken off when its
        // direction disagrees with `sweep`.
        double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        if (!sweep && delta > 0)
            delta -= 2 * std::numbers::pi;
        else if (sweep && delta < 0)
            delta += 2 * std::numbers::pi;
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta) || !std::isfinite(delta)) {
            // Radii too small (or too large) to compute with: the arc degenerates to its chord.
            lineTo(p2);
            return;
        }
        // Half a circle gives two pieces of a quarter turn each.
        int n = static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2)));
        double d = n == 0 ? delta : delta / n;
        n = std::max(1, n);
        // The length of the control handles as a share of the slope, about 0.5523 for a quarter
        // turn.
        double k = 4.0 / 3.0 * std::tan(d / 4);
        auto at = [&](double t) {
            return SvgPoint{cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                            cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi};
        };
        auto slope = [&](double t) {
            return SvgPoint{-rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
                            -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi};
        };
        // Collected apart from `ops_`, so that a piece that cannot be computed replaces the whole
        // arc with its chord and leaves no half-drawn arc behind.
        std::vector<SvgOp> curves;
        for (int i = 0; i < n; ++i) {
            SvgPoint a = at(theta), b = at(theta + d);
            SvgPoint da = slope(theta), db = slope(theta + d);
            SvgOp op{
                SvgOp::Kind::cubic, b, {a.x + k * da.x, a.y + k * da.y}, {b.x - k * db.x, b.y - k * db.y}};
            if (!finite(op.to) || !finite(op.c1) || !finite(op.c2)) {
                lineTo(p2);
                return;
            }
            curves.push_back(op);
            theta += d;
        }
        // The last curve ends exactly where the arc was asked to end.
        curves.back().to = p2;
        ops_.insert(ops_.end(), curves.begin(), curves.end());
        current_ = p2;
    }

    std::vector<Token> tokens_;
    std::size_t next_ = 0;
    char32_t command_ = 'M';
    SvgPoint current_, start_;
    std::vector<SvgOp> ops_;
};

} // namespace

// `cur` gathers one number until a separator, a letter, or a sign or point that must begin the
// next number. Text that turns out not to be a number is dropped without a token.
std::vector<Token> tokens(std::string_view d) {
    std::vector<Token> out;
    std::string cur;
    char32_t prev = ' ';
    auto flush = [&] {
        if (isNumberText(cur))
            out.push_back({false, 0, numberValue(cur)});
        cur.clear();
    };
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(d.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.data());
    while (i < length) {
        std::int32_t from = i;
        UChar32 ch = 0;
        U8_NEXT(bytes, i, length, ch);
        std::string_view text = d.substr(from, i - from);
        // "e" is kept out of the letters because it may belong to an exponent, as in "1e5".
        if (ch >= 0 && u_isalpha(ch) && ch != 'e' && ch != 'E') {
            flush();
            out.push_back({true, static_cast<char32_t>(ch), 0});
        } else if (ch == ',' || ch == ' ' || ch == '\n' || ch == '\t') {
            flush();
        } else if (ch == '-' && !cur.empty() && prev != 'e' && prev != 'E') {
            // A minus inside a number starts the next one, so "10-5" gives 10 and -5, while "1e-5"
            // stays whole.
            flush();
            cur = "-";
        } else if (ch == '.' && cur.find('.') != std::string::npos) {
            // A second point starts a new number too: "1.5.5" gives 1.5 and 0.5.
            flush();
            cur = ".";
        } else {
            cur += text;
        }
        prev = ch < 0 ? U'\uFFFD' : static_cast<char32_t>(ch);
    }
    // The last number may have no separator after it.
    flush();
    return out;
}

std::vector<SvgOp> parse(std::string_view d) {
    return Reader(tokens(d)).run();
}

} // namespace vantrel::SvgPath
