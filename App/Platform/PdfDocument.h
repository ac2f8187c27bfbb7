// One PDF document opened with MuPDF, rendered into 8-bit gray rasters.
//
// Every document has its own MuPDF context, with a store capped at 64 MB, so documents
// render on different threads at once; one document is used by one thread at a time (one
// after the other from different threads is fine). Pages run for print (annotations follow
// their print flags) through the gray colour space onto white.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

class PdfDocument {
public:
    // An affine map from the page's displayed points (page rotation applied, origin at
    // the top-left corner of the crop box, y down) to raster pixels: x' = a x + c y + e,
    // y' = b x + d y + f.
    struct Matrix {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    };

    // Throws RenderError "not a readable PDF" or "the PDF is password-protected" (a
    // document that only has an owner password opens).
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

private:
    struct Impl;
    Impl* impl_ = nullptr;
    int pageCount_ = 0;
};

} // namespace vantrel
