// The page source of a job's document: a PDF (its first file) or pictures (every file, one
// a page), on the document's paper and orientation, wrapped for the chosen pages, two-sided
// printing and copies.
//
// Page choice: a list that is exactly 0, 1, ..., n-1 for an n-page document is the whole
// document; any other list prints its pages in its own order (so [2, 1, 0] prints 2, 1, 0)
// and must name pages of the document only, else RenderError "the chosen pages are not in
// the document" (an empty list included). Two-sided printing takes the copies itself;
// otherwise 2 or more copies repeat the document.
#pragma once

#include "Jobs/JobDoc.h"
#include "Raster/PageSource.h"

#include <memory>

namespace vantrel {

namespace DocumentSource {

// Throws the page source's RenderError. Callers first make sure the files exist.
std::shared_ptr<PageSource> open(const JobDoc& doc);

} // namespace DocumentSource

} // namespace vantrel
