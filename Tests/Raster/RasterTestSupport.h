// Helpers of the raster tests: synthetic gray pages, 1-bit pages as PBM files, golden
// pages and a page source that renders synthetic pages.
#pragma once

#include "Raster/GrayPage.h"
#include "Raster/PageSource.h"
#include "Raster/RenderError.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

// A 1-bit page: rows of (width + 7) / 8 bytes, bit 1 white, the leftmost pixel in the
// most significant bit (the printer's rows and PBM's rows differ only in the bit's meaning).
struct Bitmap {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(std::int64_t w, std::int64_t h)
        : width(w), height(h), bits(static_cast<std::size_t>((w + 7) / 8 * h), 0xFF) {}

    std::int64_t stride() const { return (width + 7) / 8; }
    std::uint8_t* row(std::int64_t y) { return bits.data() + y * stride(); }
    const std::uint8_t* row(std::int64_t y) const { return bits.data() + y * stride(); }
    bool white(std::int64_t x, std::int64_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }

    // One line a row: '#' black, '.' white.
    std::vector<std::string> art() const {
        std::vector<std::string> lines;
        for (std::int64_t y = 0; y < height; ++y) {
            std::string line;
            for (std::int64_t x = 0; x < width; ++x) {
                line += white(x, y) ? '.' : '#';
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Binary PBM (P4): a set bit is black there, so the bits are inverted.
    std::string pbm() const {
        std::string out = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t b = 0; b < stride(); ++b) {
                std::uint8_t v = static_cast<std::uint8_t>(~row(y)[b]);
                if (b == stride() - 1 && width % 8) {
                    v &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
                }
                out += static_cast<char>(v);
            }
        }
        return out;
    }

    static Bitmap fromPbm(const std::string& data) {
        std::istringstream in(data);
        std::string magic;
        Bitmap b;
        in >> magic >> b.width >> b.height;
        in.get();
        if (magic != "P4" || !in || b.width < 1 || b.height < 1) {
            return {};
        }
        b.bits.resize(static_cast<std::size_t>(b.stride() * b.height));
        in.read(reinterpret_cast<char*>(b.bits.data()), static_cast<std::streamsize>(b.bits.size()));
        for (std::int64_t y = 0; y < b.height; ++y) {
            for (std::int64_t x = 0; x < b.stride(); ++x) {
                b.row(y)[x] = static_cast<std::uint8_t>(~b.row(y)[x]);
            }
            if (b.width % 8) { // pad bits are white
                b.row(y)[b.stride() - 1] |= static_cast<std::uint8_t>(0xFF >> (b.width % 8));
            }
        }
        return b;
    }

    friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Compares a page with Tests/Raster/data/<name>.pbm. With VANTREL_UPDATE_GOLDEN=1 in the
// environment the golden file is written instead; a mismatch leaves the page produced
// next to the test binary as <name>.actual.pbm.
inline void expectGolden(const std::string& name, const Bitmap& page) {
    const std::string path = std::string(VANTREL_TEST_DATA) + "/" + name + ".pbm";
    if (const char* update = std::getenv("VANTREL_UPDATE_GOLDEN"); update && *update == '1') {
        writeFile(path, page.pbm());
    }
    const Bitmap golden = Bitmap::fromPbm(readFile(path));
    ASSERT_GT(golden.width, 0) << "missing golden page " << path;
    if (!(golden == page)) {
        writeFile(name + ".actual.pbm", page.pbm());
        ADD_FAILURE() << "page " << name << " differs from its golden page; wrote " << name << ".actual.pbm";
    }
}

// A gray page from text art: '#' 0 (ink), '.' 255 (paper), 'o' 128, '+' 200, '-' 240,
// '=' 239, digits 0-9 as 28 * digit.
inline std::shared_ptr<GrayPage> grayFromArt(const std::vector<std::string>& art,
                                             std::int64_t stridePad = 0) {
    const auto h = static_cast<std::int64_t>(art.size());
    const auto w = static_cast<std::int64_t>(art.empty() ? 0 : art[0].size());
    const std::int64_t stride = w + stridePad;
    Bytes pixels(static_cast<std::size_t>(stride * h), 7); // padding holds junk on purpose
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const char c = art[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            std::uint8_t v = 255;
            switch (c) {
            case '#':
                v = 0;
                break;
            case 'o':
                v = 128;
                break;
            case '+':
                v = 200;
                break;
            case '-':
                v = 240;
                break;
            case '=':
                v = 239;
                break;
            default:
                if (c >= '0' && c <= '9') {
                    v = static_cast<std::uint8_t>((c - '0') * 28);
                }
            }
            pixels[static_cast<std::size_t>(y * stride + x)] = v;
        }
    }
    return std::make_shared<GrayPage>(w, h, stride, std::move(pixels), false);
}

// A gray page whose pixel (x, y) is f(x, y).
inline std::shared_ptr<GrayPage> grayPage(std::int64_t w, std::int64_t h,
                                          const std::function<std::uint8_t(std::int64_t, std::int64_t)>& f,
                                          std::int64_t stride = 0) {
    if (stride < w) {
        stride = w;
    }
    Bytes pixels(static_cast<std::size_t>(stride * h), 7);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            pixels[static_cast<std::size_t>(y * stride + x)] = f(x, y);
        }
    }
    return std::make_shared<GrayPage>(w, h, stride, std::move(pixels), false);
}

// A document of synthetic pages: each page has a sheet size in points and is rendered by a
// function of (page, dpi); it records what it was asked and can fail on chosen pages.
class FakePageSource : public PageSource {
public:
    using Render = std::function<std::shared_ptr<GrayPage>(std::int64_t page, double dpi)>;

    FakePageSource(std::vector<PageSizePt> sizes, Render render)
        : sizes_(std::move(sizes)), render_(std::move(render)) {}

    std::int64_t pageCount() const override { return static_cast<std::int64_t>(sizes_.size()); }
    PageSizePt pageSizePt(std::int64_t index) override {
        sizeAsks.push_back(index);
        return sizes_.at(static_cast<std::size_t>(index));
    }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        renders.push_back(index);
        if (index == failOn) {
            throw RenderError("no page " + std::to_string(index + 1));
        }
        return render_(index, dpi);
    }
    std::shared_ptr<GrayPage> renderGrayWithin(std::int64_t index, double dpi,
                                               const PrintableArea& printable) override {
        areas.push_back(printable);
        return renderGray(index, dpi);
    }
    std::unique_ptr<PageBands> bandsWithin(std::int64_t index, double dpi,
                                           const PrintableArea& printable) override {
        areas.push_back(printable);
        return bands(index, dpi);
    }
    void close() override { ++closes; }

    std::int64_t failOn = -1;
    std::vector<std::int64_t> renders;
    // The band each page was asked for with (renderGrayWithin and bandsWithin), in order.
    std::vector<PrintableArea> areas;
    std::vector<std::int64_t> sizeAsks;
    int closes = 0;

private:
    std::vector<PageSizePt> sizes_;
    Render render_;
};

} // namespace vantrel::test
