#include "Raster/PaperFit.h"

#include "Base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vantrel::PaperFit {

namespace {

// 5 mm in inches.
constexpr double photoMarginInches = 0.1968503937007874;
constexpr double sameSheetSlackPt = 1.5;

bool turns(std::int64_t w, std::int64_t h, std::int64_t areaW, std::int64_t areaH, bool allowRotate,
           PageTurn turn) {
    switch (turn) {
    case PageTurn::portrait:
        return false;
    case PageTurn::landscape:
        return true;
    case PageTurn::automatic:
        break;
    }
    return allowRotate && w != h && (h < w) != (areaH < areaW);
}

// Scales the (possibly turned) source into an areaW x areaH area at (left, top).
Fit place(std::int64_t w, std::int64_t h, bool rotate, std::int64_t left, std::int64_t top,
          std::int64_t areaW, std::int64_t areaH, double maxScale) {
    const double placedW = static_cast<double>(rotate ? h : w);
    const double placedH = static_cast<double>(rotate ? w : h);
    const double scale =
        std::min({static_cast<double>(areaW) / placedW, static_cast<double>(areaH) / placedH, maxScale});
    Fit f;
    f.rotate = rotate;
    f.scale = scale;
    f.w = std::max<std::int64_t>(
        1, std::min<std::int64_t>(areaW, static_cast<std::int64_t>(roundHalfEven(placedW * scale))));
    f.h = std::max<std::int64_t>(
        1, std::min<std::int64_t>(areaH, static_cast<std::int64_t>(roundHalfEven(placedH * scale))));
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

Fit photo(std::int64_t w, std::int64_t h, Paper paper, double dpi, PageTurn turn) {
    w = std::max<std::int64_t>(1, w);
    h = std::max<std::int64_t>(1, h);
    const std::int64_t sheetW = Papers::widthPx(paper, dpi);
    const std::int64_t sheetH = Papers::heightPx(paper, dpi);
    std::int64_t margin = static_cast<std::int64_t>(roundHalfEven(dpi * photoMarginInches));
    if (margin < 0 || sheetW - 2 * margin < 1 || sheetH - 2 * margin < 1) {
        margin = 0;
    }
    const std::int64_t areaW = sheetW - 2 * margin;
    const std::int64_t areaH = sheetH - 2 * margin;
    return place(w, h, turns(w, h, areaW, areaH, true, turn), margin, margin, areaW, areaH,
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
    const double shortSide = std::min(w, h);
    const double longSide = std::max(w, h);
    for (const Paper paper : Papers::allCases) {
        if (shortSide <= Papers::widthPt(paper) + sameSheetSlackPt &&
            longSide <= Papers::heightPt(paper) + sameSheetSlackPt)
            return std::nullopt;
    }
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
            return Kind::unsupported;
        }
    }
    if (pdfs == 1 && pictures == 0) {
        return Kind::pdf;
    }
    if (pdfs == 0) {
        return Kind::images;
    }
    return Kind::mixed;
}

} // namespace vantrel::PaperFit
