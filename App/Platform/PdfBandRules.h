// Which recorded pages can be drawn band by band: the device that checks what a page draws for
// parts a band would draw otherwise than the whole page, and what it takes to be sure of pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vantrel::MuPdf {

// What a device is drawing inside, as far as pictures care: clips (upright rectangles, or any
// other shape: paths, text, soft masks) and groups.
class Clips {
public:
    void pushRectangle(fz_rect box) { push(Clip{true, box}); }
    void pushOther() { push(Clip{false, fz_empty_rect}); }
    void pop() {
        if (overflow_ > 0)
            --overflow_;
        else if (!clips_.empty())
            clips_.pop_back();
    }
    void beginGroup() { ++groups_; }
    void endGroup() { groups_ = std::max(0, groups_ - 1); }
    void pushPath(fz_context* ctx, const fz_path* path, fz_matrix ctm);

    // Whether `box` (device pixels, within the raster) is drawn outside any group, and no clip
    // cuts it: every clip is an upright rectangle whose pixels (MuPDF takes every pixel the
    // rectangle touches) hold it.
    bool leave(const fz_irect& box) const {
        if (groups_ > 0 || overflow_ > 0)
            return false;
        return std::all_of(clips_.begin(), clips_.end(), [&box](const Clip& clip) {
            return clip.rectangle && std::floor(clip.box.x0) <= static_cast<float>(box.x0) &&
                   std::floor(clip.box.y0) <= static_cast<float>(box.y0) &&
                   static_cast<float>(box.x1) <= std::floor(clip.box.x1) + 1 &&
                   static_cast<float>(box.y1) <= std::floor(clip.box.y1) + 1;
        });
    }

private:
    struct Clip {
        bool rectangle;
        fz_rect box;
    };
    void push(const Clip& clip) {
        try {
            clips_.push_back(clip);
        } catch (...) {
            ++overflow_; // counted only: it cuts whatever it holds
        }
    }

    std::vector<Clip> clips_;
    int overflow_ = 0;
    int groups_ = 0;
};

// Whether the page leaves device colours as they are (no default colour spaces, no output
// intent), as the gray pictures assume.
bool plainDefaults(fz_context* ctx, const fz_default_colorspaces* defaults);

// How MuPDF draws a picture on a gray raster, and what that means for bands. MuPDF decodes it
// (reduced by halves while it stays two pixels larger than drawn), turns it gray, then either
// scales it to its size on the raster first and copies it pixel for pixel (a picture drawn
// smaller, upright or quarter-turned: the same in any band), or samples it straight from the
// raster's pixels back, stepping through the picture in fixed point from the first pixel it
// draws, so that a band starting lower samples it a little elsewhere (up to a whole picture
// pixel at a large enlargement). Those pictures are drawn by paintAsWhole instead (beside Pictures),
// stepping from where the whole page's drawing starts, so that every band gets the whole page's pixels:
// opaque pictures that can be turned gray before they are scaled, drawn outside groups and
// not cut by any clip but upright rectangles around them.
namespace PictureRule {

enum class Way { scaledFirst, paintedHere, neither };

Way way(fz_context* ctx, const fz_image* image, fz_matrix ctm, float alpha, const Clips& clips, bool plain,
        int rasterW, int rasterH);

} // namespace PictureRule

// Tells whether MuPDF draws a page into any band of its raster as into the whole. Glyphs come
// from the glyph cache, groups and masks are blended pixel by pixel: these come out the same;
// pictures as PictureRule says. Shadings are painted as patches whose edges step from the
// band's top like a path's (a disc's rim moves by up to 241 levels). Paths are not: the scan converter
// cuts every edge at the band's top and bottom and starts stepping along it afresh from there, which moves a
// slanted edge by up to a sub-pixel on every row of the band (up to some 20 levels on thin slanted lines).
// Edges that are upright or level are cut without moving, so paths of such edges only (rules, boxes, table
// borders, with butt or square caps and mitred corners) are safe. Glyphs too large for the
// glyph cache are drawn as paths, and patterns are drawn tile by tile from where the band
// starts: neither is safe; nor are picture masks (scanned pages) drawn larger than they are.
struct BandCheck {
    fz_device super;
    bool unsafe;
    bool glyphs; // the page draws text
    bool plain;
    int rasterW;
    int rasterH;
    Clips* clips;

    static BandCheck* self(fz_device* device) { return reinterpret_cast<BandCheck*>(device); }
    static void mark(fz_device* device) { self(device)->unsafe = true; }

    // A device of MuPDF's own (fz_drop_device frees it, not `clips`) that notes what it is given.
    static BandCheck* make(fz_context* ctx, Clips& clips, int rasterW, int rasterH);
};

} // namespace vantrel::MuPdf
