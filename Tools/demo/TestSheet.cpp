/*
 * Paints black shapes onto an all-white packed bitmap and hands its bytes over as a TestSheet.
 * Every shape ends in the same single-pixel write, which can only turn pixels black, so overlaps
 * do no harm and the drawing order does not matter. That write also does the clipping, so a shape
 * may run off the sheet. The layout mixes fixed millimetre steps with fractions of the sheet's
 * size, and the buffer is moved out last, after which nothing more may be drawn.
 */
#include "TestSheet.h"

#include <cmath>
#include <cstdint>
#include <map>

namespace vantrel::demo {

namespace {

class Canvas {
public:
    // Padding bits after the last column stay 1, because dot rejects x >= w_ even where the byte
    // has room.
    Canvas(int w, int h) : w_(w), h_(h), bpl_((w + 7) / 8), bits_(static_cast<std::size_t>(bpl_ * h), 0xFF) {}

    void dot(int x, int y) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_)
            return;
        // Clears one bit, counted from the left: x = 10 lies in byte 1 with mask 0x80 >> 2 = 0x20.
        bits_[static_cast<std::size_t>(y * bpl_ + x / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
    void box(int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                dot(i, j);
    }
    void frame(int x, int y, int w, int h, int t) {
        box(x, y, w, t);
        box(x, y + h - t, w, t);
        box(x, y, t, h);
        box(x + w - t, y, t, h);
    }
    void line(double x0, double y0, double x1, double y1, int t) {
        // The extra step keeps the divisor above zero for a line of no length and the stamps less
        // than a pixel apart, so the line has no gaps.
        int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
        for (int s = 0; s <= steps; ++s) {
            double f = static_cast<double>(s) / steps;
            box(static_cast<int>(x0 + (x1 - x0) * f) - t / 2, static_cast<int>(y0 + (y1 - y0) * f) - t / 2, t,
                t);
        }
    }
    void ring(int cx, int cy, int r, int t) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                double d = std::hypot(x - cx, y - cy);
                // The thickness grows inwards: r = 240 and t = 4 blacken distances above 236 up to
                // 240.
                if (d <= r && d > r - t)
                    dot(x, y);
            }
    }
    // 5×7 block letters, each cell `scale` pixels.
    void text(int x, int y, const std::string& s, int scale) {
        static const std::map<char, const char*> glyphs = {
            {'A', "01110100011000111111100011000110001"}, {'E', "11111100001000011110100001000011111"},
            {'G', "01110100011000010111100011000101111"}, {'L', "10000100001000010000100001000011111"},
            {'N', "10001110011010110011100011000110001"}, {'P', "11110100011000111110100001000010000"},
            {'R', "11110100011000111110101001001010001"}, {'S', "01111100001000001110000010000111110"},
            {'T', "11111001000010000100001000010000100"}, {'V', "10001100011000110001100010101000100"},
            {'0', "01110100011001110101110011000101110"}, {'1', "00100011000010000100001000010001110"},
            {'2', "01110100010000100010001000100011111"}, {'5', "11111100001111000001000011000101110"},
            {'6', "00110010001000011110100011000101110"}, {'D', "11100100101000110001100011001011100"},
            {'I', "01110001000010000100001000010001110"}, {'-', "00000000000000011111000000000000000"},
            {' ', "00000000000000000000000000000000000"},
        };
        for (char c : s) {
            auto it = glyphs.find(c);
            // A character without a glyph, such as any lowercase letter, leaves a blank of normal
            // width.
            const char* g = it != glyphs.end() ? it->second : glyphs.at(' ');
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g[row * 5 + col] == '1')
                        box(x + col * scale, y + row * scale, scale, scale);
            // Five columns plus one empty column between letters.
            x += 6 * scale;
        }
    }
    // A horizontal gray ramp, dithered with an 8×8 Bayer matrix.
    void ramp(int x, int y, int w, int h) {
        static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
        // The right side runs from 0 to 63, so the left edge stays white and the right edge is
        // nearly black. Halfway it is 32, which blackens the 32 matrix cells holding 0 to 31, half
        // of them.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (bayer[j % 8][i % 8] < 64 * i / w)
                    dot(x + i, y + j);
    }
    Bytes take() { return std::move(bits_); }

private:
    // bpl_ must stay declared before bits_, whose initialiser reads it.
    int w_, h_, bpl_;
    Bytes bits_;
};

} // namespace

TestSheet TestSheet::make(int width, int rows, const std::string& heading) {
    Canvas c(width, rows);
    const int mm = 24; // about one millimetre at 600 dpi
    c.frame(5 * mm, 5 * mm, width - 10 * mm, rows - 10 * mm, mm);
    c.text(15 * mm, 15 * mm, heading, 3 * mm / 2);

    // A fan of lines and a set of rings.
    const int cx = width / 4, cy = rows / 3;
    for (int a = 0; a < 36; ++a) {
        double angle = a * 3.14159265358979 / 18;
        c.line(cx, cy, cx + std::cos(angle) * 40 * mm, cy + std::sin(angle) * 40 * mm, 3);
    }
    for (int r = 10; r <= 40; r += 10)
        c.ring(3 * width / 4, cy, r * mm, (r / 10) * 4);

    // Checkerboards of growing squares.
    int y = rows / 2;
    // Seven patches, each 20 mm wide with a 4 mm gap.
    for (int size = 1, x = 15 * mm; size <= 64; size *= 2, x += 24 * mm)
        for (int j = 0; j < 20 * mm; ++j)
            for (int i = 0; i < 20 * mm; ++i)
                if (((i / size) + (j / size)) % 2 == 0)
                    c.dot(x + i, y + j);

    // Line pairs from 1 to 8 pixels.
    y += 30 * mm;
    for (int t = 1, x = 15 * mm; t <= 8; ++t, x += 20 * mm)
        for (int k = 0; k < 8; ++k)
            c.box(x + k * 2 * t, y, t, 20 * mm);

    // The line pairs end 50 mm below the middle, so the ramp clears them on sheets of at least 220
    // mm, or 5280 rows.
    c.ramp(15 * mm, rows - 60 * mm, width - 30 * mm, 30 * mm);
    return {width, rows, c.take()};
}

} // namespace vantrel::demo
