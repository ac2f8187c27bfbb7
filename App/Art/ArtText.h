// Reads the pictures' fixed line art, which is kept as text: polylines separated by "|", points
// separated by spaces, a point being its x and y joined by a comma ("12.5,80 14,81.25|...").
//
// The reader never fails: white space around a polyline is ignored, empty polylines are skipped, and a
// piece that is not exactly two finite decimal numbers joined by a comma is skipped; the rest is kept.
// A colour is "#" and six hexadecimal digits (red, green, blue); anything else reads as black.
#pragma once

#include "ArtCamera.h"
#include "Text/Palette.h"

#include <string_view>
#include <vector>

namespace vantrel::ArtText {

using Polyline = std::vector<ArtPoint>;

// The points of one polyline.
Polyline points(std::string_view text);
// Every polyline of a layer; a polyline without points is left out.
std::vector<Polyline> polylines(std::string_view text);
// An opaque colour from "#RRGGBB"; opaque black when the text does not read.
Palette::Argb color(std::string_view text);
// The points' bounds as (smallest x, largest x, smallest y, largest y); zeros for no points.
struct Bounds {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};
Bounds bounds(const std::vector<Polyline>& lines);

} // namespace vantrel::ArtText
