// How a picture or a document page is placed on a sheet: turned or not, scaled, centred;
// whether a page already is a given paper; what kind of document a set of files makes.
#pragma once

#include "Raster/PageTurn.h"
#include "Raster/Paper.h"
#include "Raster/PrintableArea.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A source image placed on a sheet, in sheet pixels.
struct Fit {
    bool rotate = false; // the source is turned a quarter turn
    double scale = 1;    // sheet pixels per source pixel
    std::int64_t x = 0;  // top-left corner of the placed image
    std::int64_t y = 0;
    std::int64_t w = 1; // size of the placed image, at least 1
    std::int64_t h = 1;

    friend bool operator==(const Fit&, const Fit&) = default;
};

namespace PaperFit {

enum class Kind { pdf, images, mixed, unsupported };

// The margin around a photo on its sheet.
inline constexpr double photoMarginMm = 5;

// Places a w x h source on a W x H sheet (pixels), centred on the whole sheet, scaled to fit
// and never above `maxScale`. `automatic` turns the source when `allowRotate` is set and its
// orientation differs from the sheet's (a square source never turns). Sizes below 1 count as 1.
Fit fit(std::int64_t w, std::int64_t h, std::int64_t sheetW, std::int64_t sheetH, bool allowRotate,
        double maxScale = std::numeric_limits<double>::infinity(), PageTurn turn = PageTurn::automatic);

// Places a w x h picture on `paper` at `dpi`, scaled (up or down) to fit inside a 5 mm margin
// where the printer's band reaches that far and inside the band where it does not (`printable`,
// rounded inwards to whole pixels), and centred there. On a sheet too small for those margins
// the whole sheet is the area.
Fit photo(std::int64_t w, std::int64_t h, Paper paper, double dpi, PageTurn turn,
          const PrintableArea& printable = {});

// True when a page of w x h points is `paper` in either orientation, within 1.5 points on each side.
bool sameSheet(double w, double h, Paper paper);

// The paper a page of w x h points (either orientation) is shrunk onto when no paper the
// printer takes holds it standing upright (within 1.5 points on each side): A4 or Letter,
// whichever is nearer the page's shape (the ratio of its sides; A4 on a tie). Nothing for a
// page that a paper holds, or for a size that is not positive and finite.
std::optional<Paper> shrinkOnto(double w, double h);

// The kind of document the picked files make, from their type identifiers or media types.
Kind kindOf(const std::vector<std::string>& types);

} // namespace PaperFit

} // namespace vantrel
