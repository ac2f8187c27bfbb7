/*
 * Turns the stored text of each picture into colours and point lists. `readArt` converts the four
 * groups of a source one by one, and each picture's `layers` keeps the result in a function-local
 * static, so the text is parsed on the first call and later calls return the same object.
 */
#include "ArtData.h"

namespace vantrel {

namespace {

std::vector<FillLayer> fills(std::span<const ArtFill> in) {
    std::vector<FillLayer> out;
    for (const ArtFill& f : in) {
        // A layer whose text yields no points is still added, so output positions match the stored
        // ones.
        out.push_back({ArtText::color(f.color), ArtText::polylines(f.points)});
    }
    return out;
}

std::vector<LineLayer> lines(std::span<const ArtLine> in) {
    std::vector<LineLayer> out;
    for (const ArtLine& l : in) {
        out.push_back({l.width, l.dash, ArtText::polylines(l.points)});
    }
    return out;
}

namespace hero {
#include "HeroArtData.inc"
} // namespace hero

namespace duplex {
#include "DuplexArtData.inc"
} // namespace duplex

} // namespace

ArtLayers readArt(const ArtSource& source) {
    return {fills(source.bodyFills), lines(source.bodyLines), fills(source.coverFills),
            lines(source.coverLines)};
}

ArtSource HeroArt::source() {
    return {hero::bodyFills, hero::bodyLines, hero::coverFills, hero::coverLines};
}

const ArtLayers& HeroArt::layers() {
    static const ArtLayers value = readArt(source());
    return value;
}

ArtSource DuplexArt::source() {
    return {duplex::bodyFills, duplex::bodyLines, duplex::coverFills, duplex::coverLines};
}

const ArtLayers& DuplexArt::layers() {
    static const ArtLayers value = readArt(source());
    return value;
}

} // namespace vantrel
