/*
 * Plays a recorded page into a device that paints nothing and judges from the calls it gets
 * whether bands could differ from the whole page. PdfDocument::record runs the display list
 * through the device made here, then reads `unsafe` and `glyphs` before dropping it. Paths,
 * strokes and text are judged by geometry alone, but a picture's verdict also depends on call
 * order: it uses the clips, groups and default colours in force when the picture arrives. One
 * doubtful item settles the page, as `unsafe` is set and not taken back.
 */
#include "Platform/PdfBandRules.h"

#include <optional>

namespace vantrel::MuPdf {

namespace {

// Whether every edge of `path` through `ctm` is upright or level.
bool uprightEdges(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
    // A matrix that keeps lines upright or level (a quarter turn included) keeps the test in
    // the path's own coordinates exact.
    if (!((ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0)))
        return false;
    // The walker's functions capture nothing, so the current point, the figure's start and the
    // verdict travel through `arg`. Once `upright` is false it stays false, whatever edges follow.
    struct Walk {
        float x = 0, y = 0, startX = 0, startY = 0;
        bool upright = true;
        void to(float nx, float ny) {
            // Compared exactly, without tolerance: (0, 0) to (10, 0) passes, (0, 0) to (10, 0.001)
            // does not. An edge of no length passes.
            upright = upright && (nx == x || ny == y);
            x = nx;
            y = ny;
        }
    } walk;
    // The entries go by position: move, line, curve, close, three shorter curve forms, rectangle.
    // Any curve fails the path, even one that happens to run straight.
    static const fz_path_walker walker{
        [](fz_context*, void* arg, float x, float y) {
            auto* w = static_cast<Walk*>(arg);
            w->x = w->startX = x;
            w->y = w->startY = y;
        },
        [](fz_context*, void* arg, float x, float y) { static_cast<Walk*>(arg)->to(x, y); },
        [](fz_context*, void* arg, float, float, float, float, float, float) {
            static_cast<Walk*>(arg)->upright = false;
        },
        [](fz_context*, void* arg) {
            auto* w = static_cast<Walk*>(arg);
            // Closing draws an edge too: (0, 0), (10, 0), (10, 10) and close fails here, on the
            // way from (10, 10) back to (0, 0).
            w->to(w->startX, w->startY);
        },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float x0, float y0, float, float) {
            // A rectangle's sides are upright in the path's own coordinates, so there is nothing
            // to test; the current point just moves to its first corner.
            auto* w = static_cast<Walk*>(arg);
            w->x = w->startX = x0;
            w->y = w->startY = y0;
        },
    };
    fz_walk_path(ctx, path, &walker, &walk);
    return walk.upright;
}

// The same for the outline of a stroke: ends cut square and corners mitred (a right angle is
// within any mitre limit from 1.5 on).
bool uprightStroke(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm) {
    // Round caps would add curves and triangular ones slanted edges, so the dash cap is held to
    // the same rule as the two ends.
    const auto squareCap = [](fz_linecap cap) { return cap == FZ_LINECAP_BUTT || cap == FZ_LINECAP_SQUARE; };
    return squareCap(stroke->start_cap) && squareCap(stroke->end_cap) && squareCap(stroke->dash_cap) &&
           (stroke->linejoin == FZ_LINEJOIN_MITER || stroke->linejoin == FZ_LINEJOIN_MITER_XPS) &&
           stroke->miterlimit >= 1.5F && uprightEdges(ctx, path, ctm);
}

// Whether MuPDF draws every glyph of `text` from its glyph cache: up to 256 pixels; larger
// ones are drawn as paths.
bool cachedGlyphs(const fz_text* text, fz_matrix ctm) {
    // The size is that of the span's matrix and the page's together: 12-unit text under a scale of
    // 20 gives 240 and is cached, 13-unit text gives 260 and is not. One large span decides for
    // the whole text.
    for (const fz_text_span* span = text->head; span; span = span->next)
        if (fz_matrix_expansion(fz_concat(span->trm, ctm)) >= 256)
            return false;
    return true;
}

// The rectangle `path` through `ctm` fills when it is one upright rectangle; nothing otherwise.
std::optional<fz_rect> uprightRectangle(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
    if (!uprightEdges(ctx, path, ctm))
        return std::nullopt;
    struct Walk {
        int moves = 0;
        int lines = 0;
        fz_rect box = fz_empty_rect;
        void add(float x, float y) { box = fz_include_point_in_rect(box, fz_make_point(x, y)); }
    } walk;
    // The curve entries may be null because uprightEdges has already turned away any path with a
    // curve. Closing adds no point to the box, so it is not counted as a side.
    static const fz_path_walker walker{
        [](fz_context*, void* arg, float x, float y) {
            auto* w = static_cast<Walk*>(arg);
            ++w->moves;
            w->add(x, y);
        },
        [](fz_context*, void* arg, float x, float y) {
            auto* w = static_cast<Walk*>(arg);
            ++w->lines;
            w->add(x, y);
        },
        nullptr,
        [](fz_context*, void*) {},
        nullptr,
        nullptr,
        nullptr,
        [](fz_context*, void* arg, float x0, float y0, float x1, float y1) {
            auto* w = static_cast<Walk*>(arg);
            ++w->moves;
            // A rectangle counts as one move and four lines, so a single one passes the test
            // below, while two in one path make two moves and are refused.
            w->lines += 4;
            w->add(x0, y0);
            w->add(x1, y1);
        },
    };
    fz_walk_path(ctx, path, &walker, &walk);
    // One closed figure of upright edges with three or four sides drawn is its bounding box.
    if (walk.moves != 1 || walk.lines < 3 || walk.lines > 4)
        return std::nullopt;
    // The box is gathered in the path's coordinates and transformed once; under a matrix that
    // passed uprightEdges an upright box stays upright, also after a quarter turn.
    return fz_transform_rect(walk.box, ctm);
}

} // namespace

// Pushes exactly one clip whatever the path's shape, so that the pop that follows takes off the
// right one.
void Clips::pushPath(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
    if (const auto box = uprightRectangle(ctx, path, ctm))
        pushRectangle(*box);
    else
        pushOther();
}

bool plainDefaults(fz_context* ctx, const fz_default_colorspaces* defaults) {
    // Colour spaces are compared as objects, not by their values: one that merely describes the
    // same colours as the device's does not count as plain.
    return !defaults || (fz_default_gray(ctx, defaults) == fz_device_gray(ctx) &&
                         fz_default_rgb(ctx, defaults) == fz_device_rgb(ctx) &&
                         fz_default_cmyk(ctx, defaults) == fz_device_cmyk(ctx) &&
                         !fz_default_output_intent(ctx, defaults));
}

namespace PictureRule {

namespace {

// The picture's size after MuPDF's reduction while decoding for `ctm`.
void decodedSize(const fz_image* image, fz_matrix ctm, int& w, int& h) {
    // Lengths are cut to whole pixels. A 4000 x 3000 picture drawn at 900 x 675 is halved twice:
    // 1000 x 750 still reaches 902 x 677, and 500 x 375 would not.
    int dw = std::min(static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b)), image->w);
    int dh = std::min(static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)), image->h);
    int reduce = 0;
    // A picture drawn less than a pixel wide or high is not reduced at all.
    if (dw > 0 && dh > 0)
        while ((image->w >> (reduce + 1)) >= dw + 2 && (image->h >> (reduce + 1)) >= dh + 2 && reduce < 6)
            ++reduce;
    const int f = 1 << reduce;
    // Rounds up, so a partly filled last column or row counts: 4001 pixels reduced by 4 give 1001.
    w = (image->w + f - 1) >> reduce;
    h = (image->h + f - 1) >> reduce;
}

// Whether MuPDF turns the picture gray before it scales it (any picture of more than one
// colour component, or indexed) or has nothing to turn (device gray), on a page of plain
// device colours; and it has no alpha.
bool grayFirst(fz_context* ctx, const fz_image* image, bool plain) {
    fz_colorspace* cs = image->colorspace;
    if (!plain || !cs || image->use_colorkey || image->imagemask || image->scalable)
        return false;
    if (cs == fz_device_gray(ctx))
        return true;
    const auto type = fz_colorspace_type(ctx, cs);
    // Indexed pictures need a test of their own because they have a single component, the index. A
    // gray space other than the device's is refused.
    return type != FZ_COLORSPACE_GRAY && (type == FZ_COLORSPACE_INDEXED || fz_colorspace_n(ctx, cs) > 1);
}

} // namespace

Way way(fz_context* ctx, const fz_image* image, fz_matrix ctm, float alpha, const Clips& clips, bool plain,
        int rasterW, int rasterH) {
    if (image->w <= 0 || image->h <= 0)
        return Way::scaledFirst; // nothing drawn
    int w = 0;
    int h = 0;
    decodedSize(image, ctm, w, h);
    const int dw = static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b));
    const int dh = static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d));
    const bool orthogonal = (ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0);
    // Comes before the alpha and colour tests on purpose: a picture scaled first is the same in
    // any band, even when translucent or in colours that grayFirst refuses.
    if (dw < w && dh < h && orthogonal)
        return Way::scaledFirst;
    if (alpha != 1 || !grayFirst(ctx, image, plain))
        return Way::neither;
    const fz_irect box = fz_intersect_irect(fz_irect_from_rect(fz_transform_rect(fz_unit_rect, ctm)),
                                            fz_make_irect(0, 0, rasterW, rasterH));
    // A picture wholly off the raster draws nothing and so does no harm. One that is smaller than
    // decoded but still here is slanted, as the upright ones have returned above.
    if (fz_is_empty_irect(box) || (dw < w && dh < h))
        return fz_is_empty_irect(box) ? Way::scaledFirst : Way::neither;
    // A 100 x 100 picture drawn upright at 300 x 300 gets this far; a group around it, or a clip
    // cutting its box, makes it `neither`.
    return clips.leave(box) ? Way::paintedHere : Way::neither;
}

} // namespace PictureRule

BandCheck* BandCheck::make(fz_context* ctx, Clips& clips, int rasterW, int rasterH) {
    // The cast relies on `super` being the first member. MuPDF allocates the memory and no
    // constructor runs, so the fields are set by hand; `clips` is borrowed and must outlive the
    // device.
    auto* made = reinterpret_cast<BandCheck*>(fz_new_device_of_size(ctx, sizeof(BandCheck)));
    made->unsafe = false;
    made->glyphs = false;
    // Holds until the page sets default colour spaces, which it need not do.
    made->plain = true;
    made->rasterW = rasterW;
    made->rasterH = rasterH;
    made->clips = &clips;
    fz_device& super = made->super;
    super.fill_path = [](fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                         const float*, float, fz_color_params) {
        if (!uprightEdges(c, path, ctm))
            mark(d);
    };
    super.clip_path = [](fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_rect) {
        if (!uprightEdges(c, path, ctm))
            mark(d);
        // Pushed even when the page is already marked: pop_clip comes for this clip as for the
        // others, and a missing entry would make it remove an outer one.
        self(d)->clips->pushPath(c, path, ctm);
    };
    super.stroke_path = [](fz_context* c, fz_device* d, const fz_path* path, const fz_stroke_state* stroke,
                           fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
        if (!uprightStroke(c, path, stroke, ctm))
            mark(d);
    };
    super.clip_stroke_path = [](fz_context* c, fz_device* d, const fz_path* path,
                                const fz_stroke_state* stroke, fz_matrix ctm, fz_rect) {
        if (!uprightStroke(c, path, stroke, ctm))
            mark(d);
        self(d)->clips->pushOther();
    };
    super.fill_text = [](fz_context*, fz_device* d, const fz_text* text, fz_matrix ctm, fz_colorspace*,
                         const float*, float, fz_color_params) {
        // Noted for cached glyphs too: it does not bar bands, but makes Recording::another()
        // return no second drawer.
        self(d)->glyphs = true;
        if (!cachedGlyphs(text, ctm))
            mark(d);
    };
    super.clip_text = [](fz_context*, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
        self(d)->glyphs = true;
        if (!cachedGlyphs(text, ctm))
            mark(d);
        self(d)->clips->pushOther();
    };
    super.stroke_text = [](fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*, fz_matrix,
                           fz_colorspace*, const float*, float, fz_color_params) { mark(d); };
    super.clip_stroke_text = [](fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*, fz_matrix,
                                fz_rect) {
        mark(d);
        self(d)->clips->pushOther();
    };
    super.fill_image = [](fz_context* c, fz_device* d, fz_image* image, fz_matrix ctm, float alpha,
                          fz_color_params) {
        const BandCheck* me = self(d);
        // The other two ways both give the whole page's pixels in a band, so just `neither` counts
        // against the page.
        if (PictureRule::way(c, image, ctm, alpha, *me->clips, me->plain, me->rasterW, me->rasterH) ==
            PictureRule::Way::neither)
            mark(d);
    };
    super.fill_image_mask = [](fz_context*, fz_device* d, fz_image* image, fz_matrix ctm, fz_colorspace*,
                               const float*, float, fz_color_params) {
        int w = 0;
        int h = 0;
        PictureRule::decodedSize(image, ctm, w, h);
        const bool orthogonal = (ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0);
        // Masks have no counterpart to `paintedHere`, so they must be scaled first. A 1000 x 1000
        // mask drawn at 600 x 600 passes; drawn at exactly 1000 x 1000 it is marked, since the
        // comparison is strict.
        if (!(orthogonal && static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b)) < w &&
              static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)) < h))
            mark(d);
    };
    super.clip_image_mask = [](fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) {
        mark(d);
        self(d)->clips->pushOther();
    };
    super.pop_clip = [](fz_context*, fz_device* d) { self(d)->clips->pop(); };
    // What draws the mask counts as inside a group, so an enlarged picture there marks the page.
    super.begin_mask = [](fz_context*, fz_device* d, fz_rect, int, fz_colorspace*, const float*,
                          fz_color_params) { self(d)->clips->beginGroup(); };
    super.end_mask = [](fz_context*, fz_device* d) {
        // The mask's drawing ends; what follows up to its pop_clip is drawn through it.
        self(d)->clips->endGroup();
        self(d)->clips->pushOther();
    };
    super.begin_group = [](fz_context*, fz_device* d, fz_rect, fz_colorspace*, int, int, int, float) {
        self(d)->clips->beginGroup();
    };
    super.end_group = [](fz_context*, fz_device* d) { self(d)->clips->endGroup(); };
    super.fill_shade = [](fz_context*, fz_device* d, fz_shade*, fz_matrix, float, fz_color_params) {
        mark(d);
    };
    super.begin_tile = [](fz_context*, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
        mark(d);
        // Zero tells MuPDF that the tile is not cached, so its contents are played as well.
        return 0;
    };
    super.set_default_colorspaces = [](fz_context* c, fz_device* d, fz_default_colorspaces* defaults) {
        // Applies to the pictures that follow; those already judged keep their verdict.
        self(d)->plain = plainDefaults(c, defaults);
    };
    return made;
}

} // namespace vantrel::MuPdf
