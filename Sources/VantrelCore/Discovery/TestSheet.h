// The one-page A4 test sheet, written byte by byte as a PDF: a frame 20 mm inside
// the paper's edges, a ruler, crosses at the corners and the centre, a black
// square and eight gray steps. Vector drawing only: no fonts, no resources.
//
// The bytes are fixed: the same document on every machine and in every locale
// (numbers are written with three decimals at most, trailing zeros dropped).
#pragma once

#include "Base/Bytes.h"

#include <string>

namespace vantrel {

namespace TestSheet {

inline constexpr double widthPt = 595.276;
inline constexpr double heightPt = 841.89;

Bytes buildPdf();
// A one-page PDF of that size with that content stream.
Bytes build(double widthPt, double heightPt, const std::string& content);
// A number as the document writes it: 1.4173 -> "1.417", 10 -> "10", -0.0001 -> "0".
std::string n(double value);
// The sheet's content stream.
std::string content();

} // namespace TestSheet

} // namespace vantrel
