// The fixed art of the two printer pictures: the text written by Tools/artgen, and the same read into
// point lists once, on first use (safely from any thread).
#pragma once

#include "ArtText.h"

#include <span>
#include <vector>

namespace vantrel {

// One layer as stored: a fill's colour or a line's width and dash flag, and its point lists.
struct ArtFill {
    const char* color;
    const char* points;
};
struct ArtLine {
    double width;
    bool dash;
    const char* points;
};

struct FillLayer {
    Palette::Argb color;
    std::vector<ArtText::Polyline> lines;
};
struct LineLayer {
    double width;
    bool dash;
    std::vector<ArtText::Polyline> lines;
};

struct ArtLayers {
    std::vector<FillLayer> bodyFills;
    std::vector<LineLayer> bodyLines;
    std::vector<FillLayer> coverFills;
    std::vector<LineLayer> coverLines;
};

// The stored texts, as written.
struct ArtSource {
    std::span<const ArtFill> bodyFills;
    std::span<const ArtLine> bodyLines;
    std::span<const ArtFill> coverFills;
    std::span<const ArtLine> coverLines;
};

namespace HeroArt {
ArtSource source();
const ArtLayers& layers();
} // namespace HeroArt

namespace DuplexArt {
ArtSource source();
const ArtLayers& layers();
} // namespace DuplexArt

ArtLayers readArt(const ArtSource& source);

} // namespace vantrel
