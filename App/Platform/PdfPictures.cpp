/*
 * Replays a page's drawing calls with its pictures turned to gray where that is possible.
 * PictureSwap::make builds a MuPDF device that hands calls on to a target device and keeps Clips
 * in step with the clips and groups that are open. For a picture it asks Pictures for a gray copy,
 * made at the first request and kept under a mutex, then either paints that copy straight into the
 * band or lets MuPDF draw it. Where there is no gray copy, the original picture goes to MuPDF
 * instead.
 */
#include "Platform/PdfPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace vantrel::MuPdf {

namespace {

// Paints the gray picture `tile` through `ctm` into the part of `band` (gray, no alpha) it
// covers, pixel for pixel as MuPDF's fz_paint_image paints an opaque picture onto a whole page
// of `rasterW` x `rasterH` that no clip cuts: the same sampling (bilinear, or the nearest pixel
// where MuPDF enlarges more than twice a picture not marked for interpolation) at the same
// fixed-point positions, stepped from the whole page's first pixel of the picture instead of
// the band's.
void paintAsWhole(fz_context* ctx, fz_pixmap* band, const fz_pixmap* tile, fz_matrix ctm, bool asTiled,
                  int rasterW, int rasterH) {
    // Positions are ints with 14 bits of fraction, so one picture pixel is 16384. A side must stay
    // below 1 << 17 = 131072, or the shift of sw and sh further down would overflow: 131071 << 14,
    // plus half, is 2147475456 and just fits.
    constexpr int prec = 14;
    constexpr int one = 1 << prec;
    constexpr int half = 1 << (prec - 1);
    constexpr int mask = one - 1;
    constexpr int limit = 1 << (31 - prec);
    ctm = fz_gridfit_matrix(asTiled ? 1 : 0, ctm);
    // Sampling depends on size. An upright picture 100 pixels wide, not marked for interpolation
    // and not enlarged in height, takes the nearest pixel when drawn 80 wide, mixes neighbours at
    // 150 and takes the nearest again at 250. Either axis can decide.
    bool lerp = !fz_is_rectilinear(ctm);
    const float across = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float down = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    if (across > static_cast<float>(tile->w) || down > static_cast<float>(tile->h))
        lerp = true;
    if (!(tile->flags & FZ_PIXMAP_FLAG_INTERPOLATE) &&
        (across > static_cast<float>(tile->w * 2) || down > static_cast<float>(tile->h * 2)))
        lerp = false;
    const fz_irect whole = fz_intersect_irect(fz_irect_from_rect(fz_transform_rect(fz_unit_rect, ctm)),
                                              fz_make_irect(0, 0, rasterW, rasterH));
    const fz_irect part = fz_intersect_irect(whole, fz_pixmap_bbox(ctx, band));
    if (fz_is_empty_irect(part) || tile->w >= limit || tile->h >= limit)
        return;
    fz_matrix inverse = fz_invert_matrix(
        fz_pre_scale(ctm, 1.0F / static_cast<float>(tile->w), 1.0F / static_cast<float>(tile->h)));
    // Each assignment scales the matrix entry as well, because the float values are used again for
    // u and v below.
    const int fa = static_cast<int>(inverse.a *= one);
    const int fb = static_cast<int>(inverse.b *= one);
    const int fc = static_cast<int>(inverse.c *= one);
    const int fd = static_cast<int>(inverse.d *= one);
    inverse.e *= one;
    inverse.f *= one;
    const auto x = static_cast<float>(whole.x0);
    const auto y = static_cast<float>(whole.y0);
    // The start is the centre of the first pixel, hence half a step along both axes. It is taken
    // from whole, not from part, and the loops step from there to the band.
    int u = static_cast<int>((inverse.a * x) + (inverse.c * y) + inverse.e + ((inverse.a + inverse.c) * .5F));
    int v = static_cast<int>((inverse.b * x) + (inverse.d * y) + inverse.f + ((inverse.b + inverse.d) * .5F));
    int sw = tile->w;
    int sh = tile->h;
    // Moving back half a pixel makes the integer part name the left or upper neighbour and the
    // fraction its partner's weight. With half added to sw, the later tests pu + half >= 0 and pu
    // + one < sw mean that the unshifted position lies from 0 up to, but not including, the
    // picture's width.
    if (lerp) {
        u -= half;
        v -= half;
        sw = (sw << prec) + half;
        sh = (sh << prec) + half;
    }
    // MuPDF adds the steps up in ints as it goes; the same sums, wrapping alike.
    const auto step = [](int start, int by, int times) {
        return static_cast<int>(static_cast<std::uint32_t>(start) +
                                static_cast<std::uint32_t>(by) * static_cast<std::uint32_t>(times));
    };
    const std::uint8_t* s = tile->samples;
    const std::ptrdiff_t ss = tile->stride;
    const int tw = tile->w;
    const int th = tile->h;
    const auto at = [&](int ui, int vi) {
        ui = std::clamp(ui, 0, tw - 1);
        vi = std::clamp(vi, 0, th - 1);
        return static_cast<int>(s[vi * ss + ui]);
    };
    // The weight t runs from 0 to 16383: mix(100, 200, 8192) is 150. The shift rounds down for
    // negative differences too, so mix(200, 100, 1) is 199.
    const auto mix = [](int a, int b, int t) { return a + (((b - a) * t) >> prec); };
    if (lerp && fb == 0 && fc == 0) {
        // An upright picture, the usual case: a column samples the same picture columns by the
        // same weight on every row, and rows that fall between the same two picture rows share
        // their mixes across; each row then only mixes those two by its own weight. The same sums
        // as the general loop below.
        const auto width = static_cast<std::size_t>(part.x1 - part.x0);
        std::vector<int> left(width), right(width), weight(width), upper(width), lower(width);
        std::vector<std::uint8_t> inside(width);
        int pu = step(u, fa, part.x0 - whole.x0);
        for (std::size_t i = 0; i < width; ++i) {
            // A byte mask in place of a branch: 0xFF lets the new gray through, 0 keeps what the
            // band already holds.
            inside[i] = pu + half >= 0 && pu + one < sw ? 0xFF : 0;
            // At the left rim pu can go down to -half, so pu >> prec is -1 and both neighbours
            // become column 0.
            left[i] = std::clamp(pu >> prec, 0, tw - 1);
            right[i] = std::clamp((pu >> prec) + 1, 0, tw - 1);
            weight[i] = pu & mask;
            pu = step(pu, fa, 1);
        }
        int mixedRow = std::numeric_limits<int>::min(); // none yet: -1 is a picture row here
        for (int row = part.y0; row < part.y1; ++row) {
            const int pv = step(v, fd, row - whole.y0);
            if (!(pv + half >= 0 && pv + one < sh))
                continue;
            if (pv >> prec != mixedRow) {
                mixedRow = pv >> prec;
                const std::uint8_t* top =
                    s + static_cast<std::ptrdiff_t>(std::clamp(mixedRow, 0, th - 1)) * ss;
                const std::uint8_t* bottom =
                    s + static_cast<std::ptrdiff_t>(std::clamp(mixedRow + 1, 0, th - 1)) * ss;
                for (std::size_t i = 0; i < width; ++i) {
                    upper[i] = mix(top[left[i]], top[right[i]], weight[i]);
                    lower[i] = mix(bottom[left[i]], bottom[right[i]], weight[i]);
                }
            }
            const int vf = pv & mask;
            std::uint8_t* d = band->samples + static_cast<std::ptrdiff_t>(row - band->y) * band->stride +
                              (part.x0 - band->x);
            for (std::size_t i = 0; i < width; ++i) {
                const auto mixed = static_cast<std::uint8_t>(mix(upper[i], lower[i], vf));
                d[i] = static_cast<std::uint8_t>((mixed & inside[i]) | (d[i] & ~inside[i]));
            }
        }
        return;
    }
    for (int row = part.y0; row < part.y1; ++row) {
        std::uint8_t* d =
            band->samples + static_cast<std::ptrdiff_t>(row - band->y) * band->stride + (part.x0 - band->x);
        int pu = step(step(u, fc, row - whole.y0), fa, part.x0 - whole.x0);
        int pv = step(step(v, fd, row - whole.y0), fb, part.x0 - whole.x0);
        for (int col = part.x0; col < part.x1; ++col, ++d) {
            if (lerp) {
                if (pu + half >= 0 && pu + one < sw && pv + half >= 0 && pv + one < sh) {
                    const int ui = pu >> prec;
                    const int vi = pv >> prec;
                    const int uf = pu & mask;
                    const int vf = pv & mask;
                    *d = static_cast<std::uint8_t>(mix(mix(at(ui, vi), at(ui + 1, vi), uf),
                                                       mix(at(ui, vi + 1), at(ui + 1, vi + 1), uf), vf));
                }
            } else {
                // No half-pixel shift was made here, so the integer part is the nearest pixel
                // itself. Positions outside the picture leave the band as it was.
                const int ui = pu >> prec;
                const int vi = pv >> prec;
                if (ui >= 0 && ui < tw && vi >= 0 && vi < th)
                    *d = s[vi * ss + ui];
            }
            pu = static_cast<int>(static_cast<std::uint32_t>(pu) + static_cast<std::uint32_t>(fa));
            pv = static_cast<int>(static_cast<std::uint32_t>(pv) + static_cast<std::uint32_t>(fb));
        }
    }
}

// MuPDF's locks are taken and released inside its calls: this one is only ever outermost.
std::mutex& decodingGate() {
    static std::mutex gate;
    return gate;
}

} // namespace

// The lock is held through lookup and decoding, so a second drawer that meets the same picture
// waits and finds it made. The key leaves out the matrix's e and f: the same picture at another
// place shares the copy. A null result is kept as well, which spares later bands a repeated
// failure. Returned pointers are borrowed and last until drop().
fz_image* Pictures::forDrawing(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params,
                               const fz_pixmap** pixels) {
    const std::lock_guard lock(mutex_);
    for (const Kept& kept : kept_)
        if (kept.image == image && kept.a == ctm.a && kept.b == ctm.b && kept.c == ctm.c && kept.d == ctm.d) {
            if (pixels)
                *pixels = kept.pixels;
            return kept.gray;
        }
    fz_image* gray = grayOf(ctx, image, ctm, params);
    const fz_pixmap* tile =
        gray ? fz_pixmap_image_tile(ctx, reinterpret_cast<fz_pixmap_image*>(gray)) : nullptr;
    try {
        kept_.push_back({fz_keep_image(ctx, image), ctm.a, ctm.b, ctm.c, ctm.d, gray, tile});
    } catch (...) {
        // fz_keep_image has run by the time push_back can fail, so its reference is given back
        // along with the gray copy. The caller gets null and draws the original.
        fz_drop_image(ctx, image);
        fz_drop_image(ctx, gray);
        return nullptr;
    }
    if (pixels)
        *pixels = tile;
    return gray;
}

bool Pictures::plain(fz_context* ctx) const {
    const std::lock_guard lock(mutex_);
    return plainDefaults(ctx, defaults_);
}

void Pictures::setDefaults(fz_context* ctx, fz_default_colorspaces* defaults) {
    const std::lock_guard lock(mutex_);
    fz_drop_default_colorspaces(ctx, defaults_);
    defaults_ = fz_keep_default_colorspaces(ctx, defaults);
}

// The kept pixels belong to their gray image and need no drop of their own. Afterwards the list
// and the defaults are empty, so a second call has nothing to release.
void Pictures::drop(fz_context* ctx) {
    const std::lock_guard lock(mutex_);
    for (const Kept& kept : kept_) {
        fz_drop_image(ctx, kept.image);
        fz_drop_image(ctx, kept.gray);
    }
    kept_.clear();
    fz_drop_default_colorspaces(ctx, defaults_);
    defaults_ = nullptr;
}

// Runs with mutex_ held, as it reads defaults_. Null means that MuPDF draws the original: the
// outcome for scalable or empty pictures, default colour spaces that are not plain, and failed
// decoding.
fz_image* Pictures::grayOf(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params) {
    if (image->scalable || image->w <= 0 || image->h <= 0 || !plainDefaults(ctx, defaults_))
        return nullptr;
    const bool byRows = readableByRows(ctx, image, ctm);
    fz_pixmap* painted = nullptr;
    fz_image* made = nullptr;
    fz_var(painted);
    fz_var(made);
    // MuPDF reports errors by longjmp, which skips destructors, so a lock_guard inside fz_try
    // would not unlock. The gate is taken before the try and released in fz_always, on success and
    // failure alike.
    if (!byRows)
        decodingGate().lock();
    fz_try(ctx) {
        painted = byRows ? grayByRows(ctx, image, params) : grayWhole(ctx, image, ctm, params);
        if (painted)
            made = fz_new_image_from_pixmap(ctx, painted, nullptr);
    }
    fz_always(ctx) {
        if (!byRows)
            decodingGate().unlock();
        fz_drop_pixmap(ctx, painted);
    }
    fz_catch(ctx) {
        // MuPDF's own drawing meets the same failure and reports it.
        made = nullptr;
    }
    return made;
}

// Decodes the picture in one go, at the size MuPDF picks for ctm, which is why copies are kept per
// matrix. A tile already in device gray is shared; one in an indexed or multi-component space is
// converted. The rest, such as a tile without a colour space, give null.
fz_pixmap* Pictures::grayWhole(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params) {
    fz_colorspace* gray = fz_device_gray(ctx);
    fz_pixmap* tile = nullptr;
    fz_pixmap* painted = nullptr;
    fz_var(tile);
    fz_var(painted);
    fz_try(ctx) {
        int w = 0;
        int h = 0;
        tile = fz_get_pixmap_from_image(ctx, image, nullptr, &ctm, &w, &h);
        fz_colorspace* cs = tile->colorspace;
        if (cs == gray) {
            painted = fz_keep_pixmap(ctx, tile);
        } else if (cs && fz_colorspace_type(ctx, cs) != FZ_COLORSPACE_GRAY &&
                   (fz_colorspace_type(ctx, cs) == FZ_COLORSPACE_INDEXED || fz_colorspace_n(ctx, cs) > 1)) {
            painted = fz_convert_pixmap(ctx, tile, gray, nullptr, defaults_, params, 1);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, tile);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return painted;
}

// True only for pictures whose stream yields finished pixels: three 8-bit RGB components with no
// mask, colour key or decode array left to apply. MuPDF must also not be about to reduce the
// picture, since grayByRows() keeps the full size.
bool Pictures::readableByRows(fz_context* ctx, fz_image* image, fz_matrix ctm) {
    fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
    if (!buffer || image->bpc != 8 || image->n != 3 || image->use_colorkey || image->use_decode ||
        image->imagemask || image->mask || !image->colorspace ||
        !fz_colorspace_is_rgb(ctx, image->colorspace))
        return false;
    switch (buffer->params.type) {
    case FZ_IMAGE_RAW:
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
        break;
    case FZ_IMAGE_JPEG:
        if (!jpegHeightSet(ctx, buffer, image->h))
            return false;
        break;
    default:
        return false;
    }
    // MuPDF reduces a picture at least twice the size it is drawn at (and two pixels more).
    const auto w = std::min(static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b)), image->w);
    const auto h = std::min(static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)), image->h);
    // For a picture of 1000 by 1000 drawn 499 wide, 500 < 501 holds and it is read by rows; drawn
    // 498 by 498, 500 < 500 fails on both axes and grayWhole() takes it. One axis drawn large
    // enough suffices, and a size cut to 0 counts as not reduced.
    return w <= 0 || h <= 0 || (image->w >> 1) < w + 2 || (image->h >> 1) < h + 2;
}

// Checks the height in the JPEG's frame headers. A height of 0 or above the picture's own answers
// false, which sends the picture to grayWhole(). A smaller one passes, as grayByRows() pads the
// missing rows.
bool Pictures::jpegHeightSet(fz_context* ctx, fz_compressed_buffer* buffer, int height) {
    unsigned char* s = nullptr;
    const std::size_t length = fz_buffer_storage(ctx, buffer->buffer, &s);
    const unsigned char* e = s + length;
    // A segment's length counts its own two bytes but not the marker, hence + 2: a length of 16
    // moves d by 18. The walk ends at a byte other than 0xFF or within nine bytes of the end, so
    // the reads up to d[6] stay inside the buffer.
    for (const unsigned char* d = s + 2; length > 11 && d < e - 9 && d[0] == 0xFF;
         d += ((d[2] << 8) | d[3]) + 2) {
        if (d[1] < 0xC0 || (0xC3 < d[1] && d[1] < 0xC9) || 0xCB < d[1])
            continue;
        // The height follows the one-byte precision, high byte first: 0x04 and 0xB0 give 1200
        // rows.
        const int rows = (d[5] << 8) | d[6];
        if (rows == 0 || rows > height)
            return false;
    }
    return true;
}

// Holds colour samples for at most 64 rows; just the gray result has full height. A picture 150
// rows high goes in bands of 64, 64 and 22, the last with a new buffer. The caller owns the
// result.
fz_pixmap* Pictures::grayByRows(fz_context* ctx, fz_image* image, fz_color_params params) {
    constexpr int rowsAtOnce = 64;
    const int w = image->w;
    const int h = image->h;
    fz_stream* stream = nullptr;
    fz_pixmap* rows = nullptr;
    fz_pixmap* turned = nullptr;
    fz_pixmap* gray = nullptr;
    fz_var(stream);
    fz_var(rows);
    fz_var(turned);
    fz_var(gray);
    fz_try(ctx) {
        int reduced = 0;
        stream =
            fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, image), &reduced);
        gray = fz_new_pixmap(ctx, fz_device_gray(ctx), w, h, nullptr, 0);
        for (int y = 0; y < h; y += rowsAtOnce) {
            const int n = std::min(rowsAtOnce, h - y);
            if (!rows || rows->h != n) {
                fz_drop_pixmap(ctx, rows);
                // Cleared before the new allocation, which may throw: fz_always would otherwise
                // drop the old rows a second time.
                rows = nullptr;
                rows = fz_new_pixmap(ctx, image->colorspace, w, n, nullptr, 0);
                // The flag passes through the conversion into gray->flags, where paintAsWhole()
                // reads it to choose its sampling.
                if (image->interpolate)
                    rows->flags |= FZ_PIXMAP_FLAG_INTERPOLATE;
                else
                    rows->flags &= ~FZ_PIXMAP_FLAG_INTERPOLATE;
            }
            // A picture cut short is padded with zeros, as MuPDF pads it.
            const auto bytes = static_cast<std::size_t>(rows->stride) * static_cast<std::size_t>(n);
            const std::size_t read = fz_read(ctx, stream, rows->samples, bytes);
            if (read < bytes)
                std::memset(rows->samples + read, 0, bytes - read);
            turned = fz_convert_pixmap(ctx, rows, fz_device_gray(ctx), nullptr, defaults_, params, 1);
            gray->flags = turned->flags;
            for (int r = 0; r < n; ++r)
                std::memcpy(gray->samples + static_cast<std::ptrdiff_t>(y + r) * gray->stride,
                            turned->samples + static_cast<std::ptrdiff_t>(r) * turned->stride,
                            static_cast<std::size_t>(w));
            fz_drop_pixmap(ctx, turned);
            turned = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, turned);
        fz_drop_pixmap(ctx, rows);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, gray);
        fz_rethrow(ctx);
    }
    return gray;
}

// The casts between PictureSwap and fz_device need super to be the first member. Target, band,
// pictures and clips are borrowed and must outlive the device, which sets no close or drop
// function for them. The lambdas capture nothing, as MuPDF takes plain C functions, and reach
// their state through the device pointer.
PictureSwap* PictureSwap::make(fz_context* ctx, fz_device* target, fz_pixmap* band, Pictures& pictures,
                               Clips& clips, int rasterW, int rasterH) {
    auto* made = reinterpret_cast<PictureSwap*>(fz_new_device_of_size(ctx, sizeof(PictureSwap)));
    made->target = target;
    made->band = band;
    made->pictures = &pictures;
    made->clips = &clips;
    made->rasterW = rasterW;
    made->rasterH = rasterH;
    fz_device& s = made->super;
    s.fill_path = [](fz_context* c, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_colorspace* cs,
                     const float* color, float alpha,
                     fz_color_params cp) { fz_fill_path(c, to(d), p, eo, m, cs, color, alpha, cp); };
    s.stroke_path = [](fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                       fz_colorspace* cs, const float* color, float alpha,
                       fz_color_params cp) { fz_stroke_path(c, to(d), p, st, m, cs, color, alpha, cp); };
    // Clips gets one push for each clip that a pop_clip will close. A path is handed over with its
    // matrix; strokes, text and image masks are only counted as other clips.
    s.clip_path = [](fz_context* c, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_rect sc) {
        self(d)->clips->pushPath(c, p, m);
        fz_clip_path(c, to(d), p, eo, m, sc);
    };
    s.clip_stroke_path = [](fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* st,
                            fz_matrix m, fz_rect sc) {
        self(d)->clips->pushOther();
        fz_clip_stroke_path(c, to(d), p, st, m, sc);
    };
    s.fill_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* cs,
                     const float* color, float alpha,
                     fz_color_params cp) { fz_fill_text(c, to(d), t, m, cs, color, alpha, cp); };
    s.stroke_text = [](fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                       fz_colorspace* cs, const float* color, float alpha,
                       fz_color_params cp) { fz_stroke_text(c, to(d), t, st, m, cs, color, alpha, cp); };
    s.clip_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect sc) {
        self(d)->clips->pushOther();
        fz_clip_text(c, to(d), t, m, sc);
    };
    s.clip_stroke_text = [](fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st,
                            fz_matrix m, fz_rect sc) {
        self(d)->clips->pushOther();
        fz_clip_stroke_text(c, to(d), t, st, m, sc);
    };
    s.ignore_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) {
        fz_ignore_text(c, to(d), t, m);
    };
    s.fill_shade = [](fz_context* c, fz_device* d, fz_shade* sh, fz_matrix m, float alpha,
                      fz_color_params cp) { fz_fill_shade(c, to(d), sh, m, alpha, cp); };
    s.fill_image = [](fz_context* c, fz_device* d, fz_image* img, fz_matrix m, float alpha,
                      fz_color_params cp) {
        PictureSwap* me = self(d);
        // paintAsWhole() writes into the band directly, past the target's clips and groups, so the
        // rule is asked first whether this picture allows it.
        const PictureRule::Way way =
            PictureRule::way(c, img, m, alpha, *me->clips, me->pictures->plain(c), me->rasterW, me->rasterH);
        const fz_pixmap* pixels = nullptr;
        // A picture with alpha 0 is not decoded, though a call for it still reaches the target.
        // Otherwise the copy is fetched for either way, so MuPDF too draws from gray when there is
        // one.
        fz_image* gray = alpha == 0 ? nullptr : me->pictures->forDrawing(c, img, m, cp, &pixels);
        if (way == PictureRule::Way::paintedHere && pixels)
            paintAsWhole(c, me->band, pixels, m, (me->target->flags & FZ_DEVFLAG_GRIDFIT_AS_TILED) != 0,
                         me->rasterW, me->rasterH);
        else
            fz_fill_image(c, me->target, gray ? gray : img, m, alpha, cp);
    };
    s.fill_image_mask = [](fz_context* c, fz_device* d, fz_image* img, fz_matrix m, fz_colorspace* cs,
                           const float* color, float alpha, fz_color_params cp) {
        fz_fill_image_mask(c, to(d), img, m, cs, color, alpha, cp);
    };
    s.clip_image_mask = [](fz_context* c, fz_device* d, fz_image* img, fz_matrix m, fz_rect sc) {
        self(d)->clips->pushOther();
        fz_clip_image_mask(c, to(d), img, m, sc);
    };
    s.pop_clip = [](fz_context* c, fz_device* d) {
        self(d)->clips->pop();
        fz_pop_clip(c, to(d));
    };
    s.begin_mask = [](fz_context* c, fz_device* d, fz_rect area, int luminosity, fz_colorspace* cs,
                      const float* bc, fz_color_params cp) {
        self(d)->clips->beginGroup();
        fz_begin_mask(c, to(d), area, luminosity, cs, bc, cp);
    };
    s.end_mask = [](fz_context* c, fz_device* d) {
        self(d)->clips->endGroup();
        // A finished mask acts as a clip until the matching pop_clip, so it needs an entry of its
        // own. endGroup() comes first, as the mask's content ends here.
        self(d)->clips->pushOther();
        fz_end_mask(c, to(d));
    };
    s.begin_group = [](fz_context* c, fz_device* d, fz_rect area, fz_colorspace* cs, int isolated,
                       int knockout, int blend, float alpha) {
        self(d)->clips->beginGroup();
        fz_begin_group(c, to(d), area, cs, isolated, knockout, blend, alpha);
    };
    s.end_group = [](fz_context* c, fz_device* d) {
        self(d)->clips->endGroup();
        fz_end_group(c, to(d));
    };
    // The result must go back to the caller: nonzero says that the target has the tile cached, and
    // its contents are then not replayed.
    s.begin_tile = [](fz_context* c, fz_device* d, fz_rect area, fz_rect view, float xstep, float ystep,
                      fz_matrix m,
                      int id) { return fz_begin_tile_id(c, to(d), area, view, xstep, ystep, m, id); };
    s.end_tile = [](fz_context* c, fz_device* d) { fz_end_tile(c, to(d)); };
    s.render_flags = [](fz_context* c, fz_device* d, int set, int clear) {
        fz_render_flags(c, to(d), set, clear);
    };
    s.set_default_colorspaces = [](fz_context* c, fz_device* d, fz_default_colorspaces* cs) {
        // Pictures needs the same defaults as the target: they decide whether a picture may be
        // turned to gray here, and they go into its conversion.
        reinterpret_cast<PictureSwap*>(d)->pictures->setDefaults(c, cs);
        fz_set_default_colorspaces(c, to(d), cs);
    };
    s.begin_layer = [](fz_context* c, fz_device* d, const char* name) { fz_begin_layer(c, to(d), name); };
    s.end_layer = [](fz_context* c, fz_device* d) { fz_end_layer(c, to(d)); };
    return made;
}

} // namespace vantrel::MuPdf
