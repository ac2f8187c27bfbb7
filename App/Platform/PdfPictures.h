// A recorded page's pictures, decoded and turned gray once for all its bands, and the device
// that draws a band with them.
#pragma once

#include "Platform/PdfBandRules.h"

#include <mutex>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vantrel::MuPdf {

// The pictures of a recorded page, decoded and turned gray once for all its bands. MuPDF would
// decode each picture again for every band (or keep it decoded, in colour, in its store) and
// turn all of it gray for every band; here each is decoded once and turned gray by the same calls
// MuPDF's drawing makes, and its bands draw that gray picture, which MuPDF draws exactly as it
// draws the picture. Pictures are decoded one at a time in the whole program: a decoded colour
// photo takes three times its gray, and a few pages in flight at once would each hold one.
// The drawers of one page on several threads share its pictures: the first to meet a picture
// decodes it while the others wait for it (the calls below take the pictures' lock, and never
// leave through MuPDF's longjmp).
class Pictures {
public:
    // The gray picture (and its pixels) to draw in place of `image` through `ctm`; nullptr
    // where `image` is drawn as it is.
    fz_image* forDrawing(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params,
                         const fz_pixmap** pixels = nullptr);

    bool plain(fz_context* ctx) const;

    void setDefaults(fz_context* ctx, fz_default_colorspaces* defaults);

    void drop(fz_context* ctx);

private:
    struct Kept {
        fz_image* image;
        float a, b, c, d;        // the matrix's scale decides how far MuPDF reduces the picture as it decodes
        fz_image* gray;          // nullptr: drawn as it is
        const fz_pixmap* pixels; // the gray picture's, held by it
    };

    // The picture MuPDF paints for `image` through `ctm` on a gray raster, after its decoding
    // (reduced as far as the matrix lets it) and its turn to gray; nullptr where MuPDF would
    // turn it gray only after scaling it, or where the page sets colour spaces of its own.
    fz_image* grayOf(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params);

    // Decoded whole, as MuPDF's drawing decodes it, then turned gray as the drawing turns it.
    fz_pixmap* grayWhole(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params);

    // Whether `image` is a plain colour picture (8 bits of RGB, no decode array, colour key or
    // mask) in a stream MuPDF decodes row after row, drawn too small for MuPDF to reduce it as
    // it decodes: then grayByRows() gives the gray picture without the colour one.
    static bool readableByRows(fz_context* ctx, fz_image* image, fz_matrix ctm);

    // Whether a JPEG's frame header holds its height: MuPDF writes the picture's height into it
    // when it does not, before it decodes.
    static bool jpegHeightSet(fz_context* ctx, fz_compressed_buffer* buffer, int height);

    // The gray picture of a plain colour picture, decoded and turned gray a few rows at a time:
    // the rows MuPDF decodes into its colour picture, turned gray by the call its drawing makes
    // (which works pixel by pixel), so the same gray picture without ever holding the colour one.
    fz_pixmap* grayByRows(fz_context* ctx, fz_image* image, fz_color_params params);

    mutable std::mutex mutex_;
    std::vector<Kept> kept_;
    fz_default_colorspaces* defaults_ = nullptr;
};

// Passes everything on to `target`, a draw device on the gray pixmap `band` of a raster of
// `rasterW` x `rasterH`, pictures as Pictures gives them; those PictureRule says are better drawn
// here are painted straight into `band` (paintAsWhole).
struct PictureSwap {
    fz_device super;
    fz_device* target;
    fz_pixmap* band;
    Pictures* pictures;
    Clips* clips;
    int rasterW;
    int rasterH;

    static PictureSwap* self(fz_device* d) { return reinterpret_cast<PictureSwap*>(d); }
    static fz_device* to(fz_device* d) { return self(d)->target; }

    // `pictures` and `clips` outlive the device.
    static PictureSwap* make(fz_context* ctx, fz_device* target, fz_pixmap* band, Pictures& pictures,
                             Clips& clips, int rasterW, int rasterH);
};

} // namespace vantrel::MuPdf
