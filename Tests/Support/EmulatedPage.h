// A page as the emulated printer received it: what PAGE_BEGIN announced, the
// zlib bytes of PAGE_DATA, and, once PAGE_END came, the decoded 1-bit bitmap.
//
// Decoding is the printer's own: zlib inflates the stream (its Adler-32 is
// checked twice, by zlib and against the trailer), the inflated size must equal
// the announced coded length, and the groups of run-length coded lines (with a
// reference byte in the V32 encodings) must expand to exactly the announced rows.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrel::test {

struct EmulatedPage {
    int pageNo = 0;
    int width = 0;
    int rows = 0;
    int dpi = 0;
    int enc = 0;
    std::uint32_t codedLength = 0;
    Bytes zlib;
    // rows × bytesPerLine(), one bit a pixel, leftmost in the most significant bit, 1 white.
    Bytes bits;
    // Empty when the page checked out; otherwise what was wrong with it.
    std::string fault;
    // Groups coded as their difference from the line 32 rows above.
    int refs32 = 0;

    int bytesPerLine() const { return (width + 7) / 8; }
    bool ok() const { return fault.empty() && !bits.empty(); }
    bool black(int x, int y) const;
    // How thick a line is where it starts at (x, y), walking by (dx, dy): the black dots from
    // there on, up to the first three white ones (a white gap of one or two dots counts as ink).
    int inkFrom(int x, int y, int dx, int dy) const {
        int ink = 0;
        for (int white = 0; white < 3 && x >= 0 && y >= 0 && x < width && y < rows; x += dx, y += dy) {
            if (black(x, y)) {
                ink += white + 1;
                white = 0;
            } else {
                ++white;
            }
        }
        return ink;
    }
    // The share of black dots on the middle three fifths of the row at `y` (a fraction
    // of the sheet's height).
    double rowInk(double y) const {
        const int row = static_cast<int>(y * rows);
        int dots = 0;
        for (int x = width / 5; x < width * 4 / 5; ++x)
            dots += black(x, row) ? 1 : 0;
        return static_cast<double>(dots) / (width * 3.0 / 5);
    }
    // Inflates and decodes; sets `bits` or `fault`.
    void decode();

    // Netpbm P4 (1 is black there).
    void writePbm(const std::filesystem::path& path) const;
    // A 1-bit gray PNG.
    void writePng(const std::filesystem::path& path) const;
};

// Decodes a coded page (the inflated bytes) into rows × ((width + 7) / 8) bytes;
// `v32` pages carry a reference byte after each repeat byte; `refs32` counts the
// groups coded as a difference. Throws std::runtime_error.
Bytes decodeCodedPage(ByteView coded, int width, int rows, bool v32, int* refs32 = nullptr);

} // namespace vantrel::test
