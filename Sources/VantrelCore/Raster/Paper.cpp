/*
 * Looks up paper keys and sizes in one constant table and converts the sizes to pixels at a given
 * resolution.
 */
#include "Raster/Paper.h"

#include "Base/Rounding.h"

#include <algorithm>

namespace vantrel::Papers {

namespace {

// `w` and `h` are in points, with the sheet upright.
struct Row {
    Paper paper;
    std::string_view key;
    double w;
    double h;
};

// row() indexes this table by the enum's value, so the entries must stay in the order of Paper.
constexpr Row rows[] = {
    {Paper::a4, "A4", 595.28, 841.89}, {Paper::a5, "A5", 419.53, 595.28},   {Paper::a6, "A6", 297.64, 419.53},
    {Paper::b5, "B5", 498.9, 708.66},  {Paper::letter, "Letter", 612, 792},
};

const Row& row(Paper paper) {
    return rows[static_cast<std::size_t>(paper)];
}

std::int64_t pixels(double points, double dpi) {
    // An inch has 72 points: A4's 595.28 points at 600 dpi are 4960.67 pixels, rounded to 4961.
    // The lower bound keeps a tiny size from becoming 0.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(roundHalfEven(dpi * (points / 72))));
}

} // namespace

std::string_view key(Paper paper) {
    return row(paper).key;
}

std::optional<Paper> fromKey(std::string_view key) {
    for (const Row& r : rows) {
        if (r.key == key) {
            return r.paper;
        }
    }
    return std::nullopt;
}

double widthPt(Paper paper) {
    return row(paper).w;
}

double heightPt(Paper paper) {
    return row(paper).h;
}

std::int64_t widthPx(Paper paper, double dpi) {
    return pixels(row(paper).w, dpi);
}

std::int64_t heightPx(Paper paper, double dpi) {
    return pixels(row(paper).h, dpi);
}

} // namespace vantrel::Papers
