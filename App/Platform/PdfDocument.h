// One PDF document opened with MuPDF, rendered into 8-bit gray rasters.
//
// Every document has its own MuPDF context, with a store capped at 64 MB, so documents
// render on different threads at once; one document is used by one thread at a time (one
// after the other from different threads is fine). Pages run for print (annotations follow
// their print flags) through the gray colour space onto white.
//
// A page may also be recorded once (record()) and its recording drawn in parts, band by
// band (as a whole, within one gray level, for the pages Recording::inBands() tells): each
// recording draws with a context of its own cloned from the document's (they share its store
// and locks), so recordings of several pages draw on several threads at once, beside the
// document's own thread, and may outlive the document. A recording decodes each of its
// pictures once, on its first band, and keeps it in gray for the bands after.
#pragma once

#include "Raster/RenderError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// A document that cannot be read: not a PDF, or damaged so that none of its pages can be found.
VANTREL_ERROR_FROM(UnreadablePdfError, RenderError);

class PdfDocument {
public:
    // An affine map from the page's displayed points (page rotation applied, origin at
    // the top-left corner of the crop box, y down) to raster pixels: x' = a x + c y + e,
    // y' = b x + d y + f.
    struct Matrix {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    };

    // Throws UnreadablePdfError for a file that is no PDF or is damaged beyond its pages,
    // RenderError "the PDF is password-protected" (a document that only has an owner password
    // opens) or "the document has no pages" (a sound PDF without any).
    explicit PdfDocument(const std::string& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const { return pageCount_; }

    // The crop box as displayed (width and height swapped for a quarter-turned page), in
    // points; nothing when the page is missing or cannot be read.
    struct Size {
        double width = 0;
        double height = 0;
    };
    std::optional<Size> displayedSize(int index);

    // Draws page `index` through `matrix`, clipped to its crop box, into `pixels`: `width`
    // bytes a row, `height` rows, already white. Throws RenderError when MuPDF fails.
    void render(int index, const Matrix& matrix, int width, int height, std::uint8_t* pixels);

    // A page recorded by record(), drawn in parts on any one thread at a time.
    class Recording {
    public:
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        // Draws columns x ... x + w - 1 of rows y ... y + h - 1 of the raster the page was
        // recorded for into `pixels` (w bytes a row, every one written, white where the page
        // leaves paper). Throws RenderError when MuPDF fails.
        void draw(int x, int y, int w, int h, std::uint8_t* pixels);
        // Whether every part of the page is drawn exactly as in the whole raster: text,
        // pictures (not cut by a clip), and paths whose edges are all upright or level. A
        // slanted edge, and a shading's rim, moves by up to a fraction of a pixel where a
        // part's edge cuts it (some 20 levels on a thin line, 241 on a disc's rim), a glyph
        // larger than 256 pixels is drawn as a path, a pattern from the part's edge: pages
        // with any of these are better drawn whole.
        bool inBands() const;
        // Another drawer of the same recording, with a context of its own, to draw other parts
        // of the page on another thread while this one draws: they share the recording and its
        // pictures (each decoded once, by the first drawer to meet it). It may outlive this one.
        // Nothing for a page with text, whose drawers would each make its glyphs anew.
        // Throws RenderError when MuPDF cannot make one.
        std::unique_ptr<Recording> another();

    private:
        friend class PdfDocument;
        struct Impl;
        explicit Recording(Impl* impl) : impl_(impl) {}
        Impl* impl_;
    };

    // Page `index` through `matrix`, clipped to its crop box, recorded for drawing in parts
    // of a raster of `width` x `height` as render() would draw it whole. Throws RenderError
    // when MuPDF fails.
    std::unique_ptr<Recording> record(int index, const Matrix& matrix, int width, int height);

private:
    struct Impl;
    Impl* impl_ = nullptr;
    int pageCount_ = 0;
};

} // namespace vantrel
