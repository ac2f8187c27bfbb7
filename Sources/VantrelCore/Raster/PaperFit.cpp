/*
 * Works out where a picture or page lands on a sheet, which paper suits a page, and what a set of
 * files amounts to, without keeping any state. Both placement functions take one path: they raise
 * the source to at least 1 x 1, settle the target area, ask turns about a quarter turn and hand
 * the result to place, which scales and centres. They differ in the area: fit uses the whole
 * sheet, photo the sheet less its margins. Placement works in pixels, the paper checks in points.
 */
#include "Raster/PaperFit.h"

#include "Base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vantrel::PaperFit {

namespace {

// 5 mm in inches.
constexpr double photoMarginInches = 0.1968503937007874;
// Shared by sameSheet and shrinkOnto, so a page that sameSheet accepts is one that shrinkOnto
// leaves alone.
constexpr double sameSheetSlackPt = 1.5;

bool turns(std::int64_t w, std::int64_t h, std::int64_t areaW, std::int64_t areaH, bool allowRotate,
           PageTurn turn) {
    // An explicit choice settles the turn before allowRotate or the shapes are looked at;
    // landscape turns even a source that is already wide.
    switch (turn) {
    case PageTurn::portrait:
        return false;
    case PageTurn::landscape:
        return true;
    case PageTurn::automatic:
        break;
    }
    // A square area counts as upright: a 400 x 300 source turns on it, a 300 x 400 one does not.
    return allowRotate && w != h && (h < w) != (areaH < areaW);
}

// Scales the (possibly turned) source into an areaW x areaH area at (left, top).
Fit place(std::int64_t w, std::int64_t h, bool rotate, std::int64_t left, std::int64_t top,
          std::int64_t areaW, std::int64_t areaH, double maxScale) {
    const double placedW = static_cast<double>(rotate ? h : w);
    const double placedH = static_cast<double>(rotate ? w : h);
    // The tighter side decides. A 400 x 300 source turned into a 300 x 500 area is 300 x 400, so
    // the scale is min(300/300, 500/400) = 1, and it lands 50 pixels below the area's top.
    const double scale =
        std::min({static_cast<double>(areaW) / placedW, static_cast<double>(areaH) / placedH, maxScale});
    Fit f;
    f.rotate = rotate;
    f.scale = scale;
    // Rounding must not push the image past the area, and a very thin source must not round down
    // to 0 pixels.
    f.w = std::max<std::int64_t>(
        1, std::min<std::int64_t>(areaW, static_cast<std::int64_t>(roundHalfEven(placedW * scale))));
    f.h = std::max<std::int64_t>(
        1, std::min<std::int64_t>(areaH, static_cast<std::int64_t>(roundHalfEven(placedH * scale))));
    // The halving drops a remainder, so an odd spare pixel ends up on the right or at the bottom.
    f.x = left + (areaW - f.w) / 2;
    f.y = top + (areaH - f.h) / 2;
    return f;
}

bool isPdf(std::string_view type) {
    return type == "application/pdf" || type == "com.adobe.pdf";
}

bool isPicture(std::string_view type) {
    static constexpr std::string_view pictureTypes[] = {
        "public.image",         "public.jpeg",        "public.png",        "public.heic", "public.heif",
        "org.webmproject.webp", "com.compuserve.gif", "com.microsoft.bmp", "public.tiff",
    };
    return type.starts_with("image/") ||
           std::find(std::begin(pictureTypes), std::end(pictureTypes), type) != std::end(pictureTypes);
}

} // namespace

Fit fit(std::int64_t w, std::int64_t h, std::int64_t sheetW, std::int64_t sheetH, bool allowRotate,
        double maxScale, PageTurn turn) {
    w = std::max<std::int64_t>(1, w);
    h = std::max<std::int64_t>(1, h);
    sheetW = std::max<std::int64_t>(1, sheetW);
    sheetH = std::max<std::int64_t>(1, sheetH);
    return place(w, h, turns(w, h, sheetW, sheetH, allowRotate, turn), 0, 0, sheetW, sheetH, maxScale);
}

Fit photo(std::int64_t w, std::int64_t h, Paper paper, double dpi, PageTurn turn,
          const PrintableArea& printable) {
    w = std::max<std::int64_t>(1, w);
    h = std::max<std::int64_t>(1, h);
    const std::int64_t sheetW = Papers::widthPx(paper, dpi);
    const std::int64_t sheetH = Papers::heightPx(paper, dpi);
    const auto margin =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(roundHalfEven(dpi * photoMarginInches)));
    // The band's edges in whole pixels of the sheet, inwards: its first column and row from the
    // sheet's left and top edges, its end from the sheet's own right and bottom edges (the
    // sheet's pixels may end a fraction of a pixel before them). A hair of rounding error does
    // not cost a pixel.
    const auto pixels = [dpi](double mm) { return mm / 25.4 * dpi; };
    // Rounds up, so a partly reachable column is left out. The 1e-6 keeps an edge computed as
    // 600.0000001 at 600 instead of 601. Negative or non-finite margins give 0, and the cap at 1e9
    // keeps the cast in range.
    const auto first = [&](double mm) {
        const double px = std::ceil(pixels(mm) - 1e-6);
        return std::isfinite(px) && px > 0 ? static_cast<std::int64_t>(std::min(px, 1e9)) : std::int64_t{0};
    };
    // Measured from the paper's exact size in points, not from sheetPx, which is already rounded.
    // A result that is not finite or lies past the last pixel becomes sheetPx; the floor of -1e9
    // keeps the cast in range.
    const auto end = [&](double sheetPt, double mm, std::int64_t sheetPx) {
        const double px = std::floor(pixels(sheetPt / 72 * 25.4 - mm) + 1e-6);
        return std::isfinite(px) && px < static_cast<double>(sheetPx)
                   ? static_cast<std::int64_t>(std::max(px, -1e9))
                   : sheetPx;
    };
    // On each side the stricter limit wins. At 600 dpi the photo margin is 118 pixels, so a
    // printable margin matters only where it takes more than that.
    std::int64_t left = std::max(margin, first(printable.leftMm));
    std::int64_t top = std::max(margin, first(printable.topMm));
    std::int64_t right = std::min(sheetW - margin, end(Papers::widthPt(paper), printable.rightMm, sheetW));
    std::int64_t bottom = std::min(sheetH - margin, end(Papers::heightPt(paper), printable.bottomMm, sheetH));
    // Keeps the area at least 1 x 1, which place needs for a usable scale.
    if (right - left < 1 || bottom - top < 1) {
        left = top = 0;
        right = sheetW;
        bottom = sheetH;
    }
    const std::int64_t areaW = right - left;
    const std::int64_t areaH = bottom - top;
    // The turn is judged by the area left inside the margins, not by the sheet, as uneven margins
    // can change which side is longer.
    return place(w, h, turns(w, h, areaW, areaH, true, turn), left, top, areaW, areaH,
                 std::numeric_limits<double>::infinity());
}

bool sameSheet(double w, double h, Paper paper) {
    const double pw = Papers::widthPt(paper);
    const double ph = Papers::heightPt(paper);
    const auto near = [](double a, double b) { return std::abs(a - b) <= sameSheetSlackPt; };
    return (near(w, pw) && near(h, ph)) || (near(w, ph) && near(h, pw));
}

std::optional<Paper> shrinkOnto(double w, double h) {
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return std::nullopt;
    // Ordering the sides makes the test independent of orientation, since the papers' sizes are
    // given in portrait.
    const double shortSide = std::min(w, h);
    const double longSide = std::max(w, h);
    for (const Paper paper : Papers::allCases) {
        if (shortSide <= Papers::widthPt(paper) + sameSheetSlackPt &&
            longSide <= Papers::heightPt(paper) + sameSheetSlackPt)
            return std::nullopt;
    }
    // Distance between shapes as a difference of logarithms, so a ratio twice too long counts the
    // same as one twice too short. A 1000 x 1300 page gives about 0.262, against 0.258 for Letter
    // and 0.347 for A4, so Letter is nearer.
    const auto away = [&](Paper paper) {
        return std::abs(std::log(longSide / shortSide) -
                        std::log(Papers::heightPt(paper) / Papers::widthPt(paper)));
    };
    return away(Paper::letter) < away(Paper::a4) ? Paper::letter : Paper::a4;
}

Kind kindOf(const std::vector<std::string>& types) {
    if (types.empty()) {
        return Kind::unsupported;
    }
    std::size_t pdfs = 0;
    std::size_t pictures = 0;
    for (const std::string& type : types) {
        if (isPdf(type)) {
            ++pdfs;
        } else if (isPicture(type)) {
            ++pictures;
        } else {
            // One unknown type decides for the whole set, whatever the other files are.
            return Kind::unsupported;
        }
    }
    if (pdfs == 1 && pictures == 0) {
        return Kind::pdf;
    }
    if (pdfs == 0) {
        return Kind::images;
    }
    // Reached by PDFs together with pictures, and also by two or more PDFs on their own.
    return Kind::mixed;
}

} // namespace vantrel::PaperFit
