#pragma once
// Whether what a page printed is one frame lying whole inside the sheet: no ink on the sheet's
// outermost rows and columns, and each side of the ink's box a line along most of that side
// (80% or more, within 20 dots of the box's edge). For pages drawn to show that nothing was cut.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantrel::test {

// `ink(x, y)` tells whether the dot at column x of row y is black, on a sheet of `width` × `height`.
template <class Ink>::testing::AssertionResult wholeFrame(int width, int height, Ink ink) {
    std::vector<int> rows(static_cast<std::size_t>(height)), columns(static_cast<std::size_t>(width));
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!ink(x, y))
                continue;
            ++rows[static_cast<std::size_t>(y)];
            ++columns[static_cast<std::size_t>(x)];
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return ::testing::AssertionFailure() << "no ink";
    const std::string box = std::to_string(left) + "," + std::to_string(top) + " - " + std::to_string(right) +
                            "," + std::to_string(bottom);
    if (left == 0 || top == 0 || right == width - 1 || bottom == height - 1)
        return ::testing::AssertionFailure() << "ink at the sheet's edge: " << box;
    const auto line = [](const std::vector<int>& counts, int from, int to, int length) {
        for (int k = from; k <= to; ++k) {
            if (counts[static_cast<std::size_t>(k)] * 10 >= length * 8)
                return true;
        }
        return false;
    };
    const int across = right - left + 1, down = bottom - top + 1;
    if (!(line(rows, top, top + 20, across) && line(rows, bottom - 20, bottom, across) &&
          line(columns, left, left + 20, down) && line(columns, right - 20, right, down)))
        return ::testing::AssertionFailure() << "a side of the frame is missing: " << box;
    return ::testing::AssertionSuccess();
}

} // namespace vantrel::test
