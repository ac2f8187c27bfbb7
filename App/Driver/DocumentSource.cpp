/*
 * Builds a job's page source in layers: first the reader for the PDF or the pictures, then the
 * page choice, then two-sided printing or copies. Each layer wraps the one before, so copies
 * repeat the chosen pages and not the whole document.
 */
#include "Driver/DocumentSource.h"

#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "Raster/CopiesSource.h"
#include "Raster/DuplexSource.h"
#include "Raster/PagesSource.h"
#include "Raster/RenderError.h"

#include <algorithm>

namespace vantrel {

std::shared_ptr<PageSource> DocumentSource::open(const JobDoc& doc) {
    // Stays empty when the job names no paper. The PDF source receives it that way, while pictures
    // fall back to A4.
    const std::optional<Paper> paper = doc.paper ? Papers::fromKey(*doc.paper) : std::nullopt;
    const PageTurn turn =
        PageTurns::parse(doc.turn ? std::optional<std::string_view>(*doc.turn) : std::nullopt);
    if (doc.files.empty())
        throw RenderError("the document has no file");

    std::shared_ptr<PageSource> source;
    if (doc.kind == JobDoc::pdf) {
        source = std::make_shared<PdfPageSource>(doc.files.front(), paper, turn);
    } else {
        std::vector<std::filesystem::path> files(doc.files.begin(), doc.files.end());
        source = std::make_shared<ImagePageSource>(std::move(files), paper.value_or(Paper::a4), turn);
    }

    if (doc.pages) {
        const auto& pages = *doc.pages;
        const std::int64_t count = source->pageCount();
        // For 3 pages, [0, 1, 2] needs no wrapper, but [0, 2] fails on its length and [0, 2, 1] at
        // index 1.
        bool whole = static_cast<std::int64_t>(pages.size()) == count;
        for (std::size_t i = 0; whole && i < pages.size(); ++i)
            whole = pages[i] == static_cast<std::int64_t>(i);
        if (!whole) {
            // all_of is true for an empty list, so emptiness needs its own test.
            const bool inside = !pages.empty() &&
                                std::all_of(pages.begin(), pages.end(),
                                            [count](std::int64_t page) { return page >= 0 && page < count; });
            if (!inside) {
                // The source is already open here and the caller never receives it, so it is
                // closed before the throw.
                source->close();
                throw RenderError("the chosen pages are not in the document");
            }
            source = std::make_shared<PagesSource>(source, pages);
        }
    }

    // Tested before the copies, since DuplexSource is given the count itself; a second wrapper
    // would multiply them.
    if (doc.duplex)
        return std::make_shared<DuplexSource>(source, doc.copies);
    if (doc.copies >= 2)
        return std::make_shared<CopiesSource>(source, doc.copies);
    return source;
}

} // namespace vantrel
