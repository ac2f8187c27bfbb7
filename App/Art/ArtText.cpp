/*
 * Parses art text in nested steps: polylines are cut at bars, points at spaces and coordinates at
 * commas, and `number` decides whether a coordinate counts. A bad piece is dropped without a
 * report, so a caller sees a shorter list and no error. Colours have their own strict reader, and
 * `bounds` reduces finished lists to one box.
 */
#include "ArtText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace vantrel::ArtText {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<double> number(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole piece must be consumed, so "12.5x" is refused. `from_chars` also accepts "inf" and
    // "nan", which the finite test turns away.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Calls `fn` with every piece of `s` between separators, empty pieces left out.
template <typename Fn> void split(std::string_view s, char separator, Fn fn) {
    while (!s.empty()) {
        const std::size_t at = s.find(separator);
        const std::string_view piece = s.substr(0, at);
        if (!piece.empty()) {
            fn(piece);
        }
        // Without this exit `at + 1` would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (at == std::string_view::npos) {
            break;
        }
        s.remove_prefix(at + 1);
    }
}

} // namespace

Polyline points(std::string_view text) {
    Polyline out;
    // Only a space parts points: a line break between two points leaves one piece with three comma
    // parts, and both points are dropped.
    split(trim(text), ' ', [&](std::string_view piece) {
        std::vector<std::string_view> parts;
        split(trim(piece), ',', [&](std::string_view part) { parts.push_back(part); });
        if (parts.size() != 2) {
            return;
        }
        const auto x = number(parts[0]);
        const auto y = number(parts[1]);
        if (x && y) {
            out.push_back({*x, *y});
        }
    });
    return out;
}

std::vector<Polyline> polylines(std::string_view text) {
    std::vector<Polyline> out;
    split(text, '|', [&](std::string_view piece) {
        Polyline line = points(piece);
        if (!line.empty()) {
            out.push_back(std::move(line));
        }
    });
    return out;
}

Palette::Argb color(std::string_view text) {
    if (text.size() != 7 || text.front() != '#') {
        return 0xFF000000;
    }
    std::uint32_t rgb = 0;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), rgb, 16);
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0xFF000000;
    }
    return 0xFF000000 | rgb;
}

Bounds bounds(const std::vector<Polyline>& lines) {
    Bounds b;
    bool first = true;
    for (const Polyline& line : lines) {
        for (const ArtPoint& p : line) {
            // The first point seeds the box; starting from the zeros would pull the origin into
            // art that lies wholly at 100 to 200.
            if (first) {
                b = {p.x, p.x, p.y, p.y};
                first = false;
            }
            b.minX = std::min(b.minX, p.x);
            b.maxX = std::max(b.maxX, p.x);
            b.minY = std::min(b.minY, p.y);
            b.maxY = std::max(b.maxY, p.y);
        }
    }
    return b;
}

} // namespace vantrel::ArtText
