#include "Platform/PdfDocument.h"

#include "Raster/HugePages.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vantrel {

namespace {

// A document's own context. Its store of decoded images, fonts and the like is capped at
// storeBytes: enough for fonts and the small pictures pages share (a logo on every page), too
// small for a decoded photo (an 8-megapixel one takes 24 MB in colour), which goes as soon as
// the page that drew it lets go of it instead of lingering beside the pages after it. The
// context is used by one thread at a time; the contexts cloned from it for recorded pages
// share its store and glyph cache, which its locks guard.
constexpr std::size_t storeBytes = std::size_t{16} << 20;

// MuPDF's memory. Blocks of a megabyte and more (decoded pictures, their gray and scaled
// copies) are mapped from the system, not taken from malloc: there they would stay in its
// arenas, one per thread, and the pages of a job, drawn by changing threads, would leave a
// copy of each in every arena they passed through. A freed mapping waits in a small pool
// (at most `poolBytes`) for the next block of about its size, so the pictures of page after
// page reuse memory already touched instead of faulting in fresh memory each time; a fresh
// mapping asks for huge pages. Every block starts after a 16-byte header (its size and its
// mapping's length), so blocks keep malloc's alignment.
constexpr std::size_t mappedFrom = std::size_t{1} << 20;
constexpr std::size_t headerBytes = 16;
constexpr std::size_t poolBytes = std::size_t{32} << 20;
constexpr std::size_t mappingGrain = std::size_t{64} << 10;

struct BlockHeader {
    std::size_t size;   // what MuPDF asked for
    std::size_t mapped; // the mapping's length; 0 for a block from malloc
};
static_assert(sizeof(BlockHeader) <= headerBytes);

BlockHeader& header(void* block) {
    return *reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - headerBytes);
}

// Freed mappings for reuse, shared by every document's context.
class MappingPool {
public:
    // A mapping of at least `length` bytes (and not a quarter more), or nullptr.
    void* take(std::size_t length, std::size_t& mapped) {
        const std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->length >= length && it->length <= length + length / 4 &&
                (best == kept_.end() || it->length < best->length))
                best = it;
        if (best == kept_.end())
            return nullptr;
        void* base = best->base;
        mapped = best->length;
        bytes_ -= best->length;
        kept_.erase(best);
        return base;
    }
    // Keeps the mapping when it fits the pool; false when the caller unmaps it.
    bool keep(void* base, std::size_t length) {
        const std::lock_guard lock(mutex_);
        if (bytes_ + length > poolBytes)
            return false;
        kept_.push_back({base, length});
        bytes_ += length;
        return true;
    }

private:
    struct Kept {
        void* base;
        std::size_t length;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
};

MappingPool& mappingPool() {
    static MappingPool pool;
    return pool;
}

void* allocateBlock(void*, std::size_t size) {
    if (size > SIZE_MAX - headerBytes - mappingGrain)
        return nullptr;
    void* base = nullptr;
    std::size_t mapped = 0;
    if (size >= mappedFrom) {
        const std::size_t length = (size + headerBytes + mappingGrain - 1) / mappingGrain * mappingGrain;
        base = mappingPool().take(length, mapped);
        if (base == nullptr) {
            base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED)
                return nullptr;
            HugePages::advise(base, length);
            mapped = length;
        }
    } else {
        base = std::malloc(size + headerBytes);
        if (!base)
            return nullptr;
    }
    void* block = static_cast<char*>(base) + headerBytes;
    header(block) = {size, mapped};
    return block;
}

void freeBlock(void*, void* block) {
    if (!block)
        return;
    const BlockHeader h = header(block);
    void* base = static_cast<char*>(block) - headerBytes;
    if (h.mapped == 0)
        std::free(base);
    else if (!mappingPool().keep(base, h.mapped))
        munmap(base, h.mapped);
}

void* reallocateBlock(void* user, void* block, std::size_t size) {
    if (!block)
        return allocateBlock(user, size);
    const BlockHeader h = header(block);
    if (h.mapped == 0 && size < mappedFrom) {
        void* base = std::realloc(static_cast<char*>(block) - headerBytes, size + headerBytes);
        if (!base)
            return nullptr;
        void* moved = static_cast<char*>(base) + headerBytes;
        header(moved).size = size;
        return moved;
    }
    if (h.mapped != 0 && size >= mappedFrom && size + headerBytes <= h.mapped) {
        header(block).size = size; // still fits its mapping
        return block;
    }
    void* moved = allocateBlock(user, size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, std::min(h.size, size));
    freeBlock(user, block);
    return moved;
}

const fz_alloc_context blocks{nullptr, allocateBlock, reallocateBlock, freeBlock};

// The locks of one document's context and of the contexts cloned from it.
struct ContextLocks {
    std::array<std::mutex, FZ_LOCK_MAX> mutexes;

    static void lock(void* user, int lock) {
        static_cast<ContextLocks*>(user)->mutexes[static_cast<std::size_t>(lock)].lock();
    }
    static void unlock(void* user, int lock) {
        static_cast<ContextLocks*>(user)->mutexes[static_cast<std::size_t>(lock)].unlock();
    }
};

// MuPDF's own calls for a context's glyph cache, which its public headers leave out.
extern "C" {
void fz_new_glyph_cache_context(fz_context* ctx);
void fz_drop_glyph_cache_context(fz_context* ctx);
fz_glyph_cache* fz_keep_glyph_cache(fz_context* ctx);
}

// Glyph caches of their own for the contexts that draw recorded pages. Contexts cloned from
// one share its glyph cache, and every glyph a band draws (each glyph of every line the band
// crosses, whether it falls inside the band or not) looks it up under the cache's one lock:
// pages drawn on several threads at once spent most of their time waiting for it. Here each
// drawing context has a cache and a cache lock to itself; a cache goes back to the pool with
// the recording and serves the next page, whose glyphs it mostly holds already. The store
// (fonts, pictures) and its locks stay shared.
class GlyphCaches {
public:
    struct Slot {
        GlyphCaches* owner = nullptr;
        std::mutex lock;                 // the cache's lock (FZ_LOCK_GLYPHCACHE)
        fz_glyph_cache* cache = nullptr; // one reference, while the slot is in the pool

        static void lockOf(void* user, int lock) {
            auto* slot = static_cast<Slot*>(user);
            if (lock == FZ_LOCK_GLYPHCACHE)
                slot->lock.lock();
            else
                ContextLocks::lock(slot->owner->locks_.get(), lock);
        }
        static void unlockOf(void* user, int lock) {
            auto* slot = static_cast<Slot*>(user);
            if (lock == FZ_LOCK_GLYPHCACHE)
                slot->lock.unlock();
            else
                ContextLocks::unlock(slot->owner->locks_.get(), lock);
        }
    };

    // `keeper`: a context of the document's own (cloned), which the pool drops its caches
    // with at the end and then drops.
    GlyphCaches(std::shared_ptr<ContextLocks> locks, fz_context* keeper)
        : locks_(std::move(locks)), keeper_(keeper) {}
    GlyphCaches(const GlyphCaches&) = delete;
    GlyphCaches& operator=(const GlyphCaches&) = delete;
    ~GlyphCaches() {
        const fz_locks_context shared = keeper_->locks;
        fz_glyph_cache* own = keeper_->glyph_cache;
        for (const std::unique_ptr<Slot>& slot : slots_) {
            if (!slot->cache)
                continue;
            keeper_->locks = {slot.get(), &Slot::lockOf, &Slot::unlockOf};
            keeper_->glyph_cache = slot->cache;
            fz_drop_glyph_cache_context(keeper_);
        }
        keeper_->locks = shared;
        keeper_->glyph_cache = own;
        fz_drop_context(keeper_);
    }

    // Gives `drawing`, a context just cloned from the document's, a glyph cache and lock of its
    // own, and the slot that holds them; nullptr when there is no memory for a cache (`drawing`
    // is then dropped).
    Slot* adopt(fz_context* drawing) {
        Slot* slot = take();
        fz_drop_glyph_cache_context(drawing); // the document's shared cache, which others keep
        drawing->glyph_cache = nullptr;
        drawing->locks = {slot, &Slot::lockOf, &Slot::unlockOf};
        drawing->glyph_cache = std::exchange(slot->cache, nullptr);
        if (!drawing->glyph_cache && !freshCache(drawing)) {
            fz_drop_context(drawing);
            give(slot);
            return nullptr;
        }
        return slot;
    }

    // Drops `drawing`, whose cache goes back to the pool with `slot`.
    void release(fz_context* drawing, Slot* slot) {
        slot->cache = fz_keep_glyph_cache(drawing);
        fz_drop_context(drawing);
        give(slot);
    }

private:
    // A new glyph cache for `drawing`; false when there is no memory for it. Kept out of line:
    // inlined, its setjmp would make the compiler fear for the caller's locals.
    [[gnu::noinline]] static bool freshCache(fz_context* drawing) {
        volatile bool ok = true;
        fz_try(drawing) {
            fz_new_glyph_cache_context(drawing);
        }
        fz_catch(drawing) {
            ok = false;
        }
        return ok;
    }

    Slot* take() {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            Slot* slot = free_.back();
            free_.pop_back();
            return slot;
        }
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->owner = this;
        return slots_.back().get();
    }
    void give(Slot* slot) {
        const std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }

    std::shared_ptr<ContextLocks> locks_;
    fz_context* keeper_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
};

void wholePictures(void*, int w, int h, int, fz_irect* subarea);

fz_context* newContext(ContextLocks* locks) {
    fz_locks_context locking{locks, &ContextLocks::lock, &ContextLocks::unlock};
    fz_context* ctx = fz_new_context(&blocks, &locking, storeBytes);
    if (ctx) {
        // Warnings and errors go to the caller as RenderError, not to standard error.
        fz_set_warning_callback(
            ctx, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(
            ctx, [](void*, const char*) {}, nullptr);
        fz_tune_image_decode(ctx, wholePictures, nullptr);
    }
    return ctx;
}

// Whether every edge of `path` through `ctm` is upright or level.
bool uprightEdges(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
    // A matrix that keeps lines upright or level (a quarter turn included) keeps the test in
    // the path's own coordinates exact.
    if (!((ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0)))
        return false;
    struct Walk {
        float x = 0, y = 0, startX = 0, startY = 0;
        bool upright = true;
        void to(float nx, float ny) {
            upright = upright && (nx == x || ny == y);
            x = nx;
            y = ny;
        }
    } walk;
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
            w->to(w->startX, w->startY);
        },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float, float, float, float) { static_cast<Walk*>(arg)->upright = false; },
        [](fz_context*, void* arg, float x0, float y0, float, float) {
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
    const auto squareCap = [](fz_linecap cap) { return cap == FZ_LINECAP_BUTT || cap == FZ_LINECAP_SQUARE; };
    return squareCap(stroke->start_cap) && squareCap(stroke->end_cap) && squareCap(stroke->dash_cap) &&
           (stroke->linejoin == FZ_LINEJOIN_MITER || stroke->linejoin == FZ_LINEJOIN_MITER_XPS) &&
           stroke->miterlimit >= 1.5F && uprightEdges(ctx, path, ctm);
}

// Whether MuPDF draws every glyph of `text` from its glyph cache: up to 256 pixels; larger
// ones are drawn as paths.
bool cachedGlyphs(const fz_text* text, fz_matrix ctm) {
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
            w->lines += 4;
            w->add(x0, y0);
            w->add(x1, y1);
        },
    };
    fz_walk_path(ctx, path, &walker, &walk);
    // One closed figure of upright edges with three or four sides drawn is its bounding box.
    if (walk.moves != 1 || walk.lines < 3 || walk.lines > 4)
        return std::nullopt;
    return fz_transform_rect(walk.box, ctm);
}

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
    void pushPath(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
        if (const auto box = uprightRectangle(ctx, path, ctm))
            pushRectangle(*box);
        else
            pushOther();
    }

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
bool plainDefaults(fz_context* ctx, const fz_default_colorspaces* defaults) {
    return !defaults || (fz_default_gray(ctx, defaults) == fz_device_gray(ctx) &&
                         fz_default_rgb(ctx, defaults) == fz_device_rgb(ctx) &&
                         fz_default_cmyk(ctx, defaults) == fz_device_cmyk(ctx) &&
                         !fz_default_output_intent(ctx, defaults));
}

// How MuPDF draws a picture on a gray raster, and what that means for bands. MuPDF decodes it
// (reduced by halves while it stays two pixels larger than drawn), turns it gray, then either
// scales it to its size on the raster first and copies it pixel for pixel (a picture drawn
// smaller, upright or quarter-turned: the same in any band), or samples it straight from the
// raster's pixels back, stepping through the picture in fixed point from the first pixel it
// draws, so that a band starting lower samples it a little elsewhere (up to a whole picture
// pixel at a large enlargement). Those pictures are drawn here instead (paintAsWhole), stepping
// from where the whole page's drawing starts, so that every band gets the whole page's pixels:
// opaque pictures that can be turned gray before they are scaled, drawn outside groups and
// not cut by any clip but upright rectangles around them.
namespace PictureRule {

enum class Way { scaledFirst, paintedHere, neither };

// The picture's size after MuPDF's reduction while decoding for `ctm`.
void decodedSize(const fz_image* image, fz_matrix ctm, int& w, int& h) {
    int dw = std::min(static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b)), image->w);
    int dh = std::min(static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)), image->h);
    int reduce = 0;
    if (dw > 0 && dh > 0)
        while ((image->w >> (reduce + 1)) >= dw + 2 && (image->h >> (reduce + 1)) >= dh + 2 && reduce < 6)
            ++reduce;
    const int f = 1 << reduce;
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
    return type != FZ_COLORSPACE_GRAY && (type == FZ_COLORSPACE_INDEXED || fz_colorspace_n(ctx, cs) > 1);
}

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
    if (dw < w && dh < h && orthogonal)
        return Way::scaledFirst;
    if (alpha != 1 || !grayFirst(ctx, image, plain))
        return Way::neither;
    const fz_irect box = fz_intersect_irect(fz_irect_from_rect(fz_transform_rect(fz_unit_rect, ctm)),
                                            fz_make_irect(0, 0, rasterW, rasterH));
    if (fz_is_empty_irect(box) || (dw < w && dh < h))
        return fz_is_empty_irect(box) ? Way::scaledFirst : Way::neither;
    return clips.leave(box) ? Way::paintedHere : Way::neither;
}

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
    static BandCheck* make(fz_context* ctx, Clips& clips, int rasterW, int rasterH) {
        auto* made = reinterpret_cast<BandCheck*>(fz_new_device_of_size(ctx, sizeof(BandCheck)));
        made->unsafe = false;
        made->glyphs = false;
        made->plain = true;
        made->rasterW = rasterW;
        made->rasterH = rasterH;
        made->clips = &clips;
        fz_device& super = made->super;
        super.fill_path = [](fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm,
                             fz_colorspace*, const float*, float, fz_color_params) {
            if (!uprightEdges(c, path, ctm))
                mark(d);
        };
        super.clip_path = [](fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_rect) {
            if (!uprightEdges(c, path, ctm))
                mark(d);
            self(d)->clips->pushPath(c, path, ctm);
        };
        super.stroke_path = [](fz_context* c, fz_device* d, const fz_path* path,
                               const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace*, const float*,
                               float, fz_color_params) {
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
        super.clip_stroke_text = [](fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*,
                                    fz_matrix, fz_rect) {
            mark(d);
            self(d)->clips->pushOther();
        };
        super.fill_image = [](fz_context* c, fz_device* d, fz_image* image, fz_matrix ctm, float alpha,
                              fz_color_params) {
            const BandCheck* me = self(d);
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
            if (!(orthogonal && static_cast<int>(std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b)) < w &&
                  static_cast<int>(std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)) < h))
                mark(d);
        };
        super.clip_image_mask = [](fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) {
            mark(d);
            self(d)->clips->pushOther();
        };
        super.pop_clip = [](fz_context*, fz_device* d) { self(d)->clips->pop(); };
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
            return 0;
        };
        super.set_default_colorspaces = [](fz_context* c, fz_device* d, fz_default_colorspaces* defaults) {
            self(d)->plain = plainDefaults(c, defaults);
        };
        return made;
    }
};

// Pictures are decoded whole, whatever part of them is drawn: a part would change the matrix
// they are drawn through by a little, and with it their pixels, from band to band.
void wholePictures(void*, int w, int h, int, fz_irect* subarea) {
    *subarea = fz_make_irect(0, 0, w, h);
}

// Paints the gray picture `tile` through `ctm` into the part of `band` (gray, no alpha) it
// covers, pixel for pixel as MuPDF's fz_paint_image paints an opaque picture onto a whole page
// of `rasterW` x `rasterH` that no clip cuts: the same sampling (bilinear, or the nearest pixel
// where MuPDF enlarges more than twice a picture not marked for interpolation) at the same
// fixed-point positions, stepped from the whole page's first pixel of the picture instead of
// the band's.
void paintAsWhole(fz_context* ctx, fz_pixmap* band, const fz_pixmap* tile, fz_matrix ctm, bool asTiled,
                  int rasterW, int rasterH) {
    constexpr int prec = 14;
    constexpr int one = 1 << prec;
    constexpr int half = 1 << (prec - 1);
    constexpr int mask = one - 1;
    constexpr int limit = 1 << (31 - prec);
    ctm = fz_gridfit_matrix(asTiled ? 1 : 0, ctm);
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
    const int fa = static_cast<int>(inverse.a *= one);
    const int fb = static_cast<int>(inverse.b *= one);
    const int fc = static_cast<int>(inverse.c *= one);
    const int fd = static_cast<int>(inverse.d *= one);
    inverse.e *= one;
    inverse.f *= one;
    const auto x = static_cast<float>(whole.x0);
    const auto y = static_cast<float>(whole.y0);
    int u = static_cast<int>((inverse.a * x) + (inverse.c * y) + inverse.e + ((inverse.a + inverse.c) * .5F));
    int v = static_cast<int>((inverse.b * x) + (inverse.d * y) + inverse.f + ((inverse.b + inverse.d) * .5F));
    int sw = tile->w;
    int sh = tile->h;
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
            inside[i] = pu + half >= 0 && pu + one < sw ? 0xFF : 0;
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
                         const fz_pixmap** pixels = nullptr) {
        const std::lock_guard lock(mutex_);
        for (const Kept& kept : kept_)
            if (kept.image == image && kept.a == ctm.a && kept.b == ctm.b && kept.c == ctm.c &&
                kept.d == ctm.d) {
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
            fz_drop_image(ctx, image);
            fz_drop_image(ctx, gray);
            return nullptr;
        }
        if (pixels)
            *pixels = tile;
        return gray;
    }

    bool plain(fz_context* ctx) const {
        const std::lock_guard lock(mutex_);
        return plainDefaults(ctx, defaults_);
    }

    void setDefaults(fz_context* ctx, fz_default_colorspaces* defaults) {
        const std::lock_guard lock(mutex_);
        fz_drop_default_colorspaces(ctx, defaults_);
        defaults_ = fz_keep_default_colorspaces(ctx, defaults);
    }

    void drop(fz_context* ctx) {
        const std::lock_guard lock(mutex_);
        for (const Kept& kept : kept_) {
            fz_drop_image(ctx, kept.image);
            fz_drop_image(ctx, kept.gray);
        }
        kept_.clear();
        fz_drop_default_colorspaces(ctx, defaults_);
        defaults_ = nullptr;
    }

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
    fz_image* grayOf(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params) {
        if (image->scalable || image->w <= 0 || image->h <= 0 || !plainDefaults(ctx, defaults_))
            return nullptr;
        const bool byRows = readableByRows(ctx, image, ctm);
        fz_pixmap* painted = nullptr;
        fz_image* made = nullptr;
        fz_var(painted);
        fz_var(made);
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

    // Decoded whole, as MuPDF's drawing decodes it, then turned gray as the drawing turns it.
    fz_pixmap* grayWhole(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_color_params params) {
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
                       (fz_colorspace_type(ctx, cs) == FZ_COLORSPACE_INDEXED ||
                        fz_colorspace_n(ctx, cs) > 1)) {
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

    // Whether `image` is a plain colour picture (8 bits of RGB, no decode array, colour key or
    // mask) in a stream MuPDF decodes row after row, drawn too small for MuPDF to reduce it as
    // it decodes: then grayByRows() gives the gray picture without the colour one.
    static bool readableByRows(fz_context* ctx, fz_image* image, fz_matrix ctm) {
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
        return w <= 0 || h <= 0 || (image->w >> 1) < w + 2 || (image->h >> 1) < h + 2;
    }

    // Whether a JPEG's frame header holds its height: MuPDF writes the picture's height into it
    // when it does not, before it decodes.
    static bool jpegHeightSet(fz_context* ctx, fz_compressed_buffer* buffer, int height) {
        unsigned char* s = nullptr;
        const std::size_t length = fz_buffer_storage(ctx, buffer->buffer, &s);
        const unsigned char* e = s + length;
        for (const unsigned char* d = s + 2; length > 11 && d < e - 9 && d[0] == 0xFF;
             d += ((d[2] << 8) | d[3]) + 2) {
            if (d[1] < 0xC0 || (0xC3 < d[1] && d[1] < 0xC9) || 0xCB < d[1])
                continue;
            const int rows = (d[5] << 8) | d[6];
            if (rows == 0 || rows > height)
                return false;
        }
        return true;
    }

    // The gray picture of a plain colour picture, decoded and turned gray a few rows at a time:
    // the rows MuPDF decodes into its colour picture, turned gray by the call its drawing makes
    // (which works pixel by pixel), so the same gray picture without ever holding the colour one.
    fz_pixmap* grayByRows(fz_context* ctx, fz_image* image, fz_color_params params) {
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
            stream = fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, image),
                                                             &reduced);
            gray = fz_new_pixmap(ctx, fz_device_gray(ctx), w, h, nullptr, 0);
            for (int y = 0; y < h; y += rowsAtOnce) {
                const int n = std::min(rowsAtOnce, h - y);
                if (!rows || rows->h != n) {
                    fz_drop_pixmap(ctx, rows);
                    rows = nullptr;
                    rows = fz_new_pixmap(ctx, image->colorspace, w, n, nullptr, 0);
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
                             Clips& clips, int rasterW, int rasterH) {
        auto* made = reinterpret_cast<PictureSwap*>(fz_new_device_of_size(ctx, sizeof(PictureSwap)));
        made->target = target;
        made->band = band;
        made->pictures = &pictures;
        made->clips = &clips;
        made->rasterW = rasterW;
        made->rasterH = rasterH;
        fz_device& s = made->super;
        s.fill_path = [](fz_context* c, fz_device* d, const fz_path* p, int eo, fz_matrix m,
                         fz_colorspace* cs, const float* color, float alpha,
                         fz_color_params cp) { fz_fill_path(c, to(d), p, eo, m, cs, color, alpha, cp); };
        s.stroke_path = [](fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* st,
                           fz_matrix m, fz_colorspace* cs, const float* color, float alpha,
                           fz_color_params cp) { fz_stroke_path(c, to(d), p, st, m, cs, color, alpha, cp); };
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
        s.stroke_text = [](fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st,
                           fz_matrix m, fz_colorspace* cs, const float* color, float alpha,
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
            const PictureRule::Way way = PictureRule::way(c, img, m, alpha, *me->clips,
                                                          me->pictures->plain(c), me->rasterW, me->rasterH);
            const fz_pixmap* pixels = nullptr;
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
        s.begin_tile = [](fz_context* c, fz_device* d, fz_rect area, fz_rect view, float xstep, float ystep,
                          fz_matrix m,
                          int id) { return fz_begin_tile_id(c, to(d), area, view, xstep, ystep, m, id); };
        s.end_tile = [](fz_context* c, fz_device* d) { fz_end_tile(c, to(d)); };
        s.render_flags = [](fz_context* c, fz_device* d, int set, int clear) {
            fz_render_flags(c, to(d), set, clear);
        };
        s.set_default_colorspaces = [](fz_context* c, fz_device* d, fz_default_colorspaces* cs) {
            reinterpret_cast<PictureSwap*>(d)->pictures->setDefaults(c, cs);
            fz_set_default_colorspaces(c, to(d), cs);
        };
        s.begin_layer = [](fz_context* c, fz_device* d, const char* name) { fz_begin_layer(c, to(d), name); };
        s.end_layer = [](fz_context* c, fz_device* d) { fz_end_layer(c, to(d)); };
        return made;
    }
};

// A recorded page's text, one node of the recording per few lines. A page's text often comes
// as one object (one BT ... ET), whose box is the whole page: every band would look up every
// glyph of the page in the glyph cache, and paint none of those outside it. Cut into runs of
// consecutive glyphs whose origins lie within `runRows` raster rows, each band runs only the
// lines that reach into it. The glyphs keep their order and matrices, so they are painted as
// before; the recording bounds each run as it bounds any text.
class TextRuns {
public:
    // Makes `list`, a list device, record filled text in runs.
    static void cut(fz_device* list) {
        // Every list device has the same recording function; it is kept before it is replaced.
        static const FillText recordText = list->fill_text;
        if (list->fill_text != recordText)
            return;
        list->fill_text = [](fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
                             fz_colorspace* space, const float* color, float alpha, fz_color_params params) {
            record(ctx, device, text, ctm, space, color, alpha, params, recordText);
        };
    }

private:
    using FillText = decltype(fz_device::fill_text);
    static constexpr float runRows = 64;
    static constexpr int fewGlyphs = 64;

    static void record(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
                       fz_colorspace* space, const float* color, float alpha, fz_color_params params,
                       FillText recordText) {
        int glyphs = 0;
        for (const fz_text_span* span = text->head; span; span = span->next)
            glyphs += span->len;
        if (glyphs <= fewGlyphs) {
            recordText(ctx, device, text, ctm, space, color, alpha, params);
            return;
        }
        fz_text* run = nullptr;
        fz_var(run);
        fz_try(ctx) {
            float top = 0;
            float bottom = 0;
            for (const fz_text_span* span = text->head; span; span = span->next) {
                for (int i = 0; i < span->len; ++i) {
                    const fz_text_item& item = span->items[i];
                    const float y = item.x * ctm.b + item.y * ctm.d + ctm.f; // the origin's raster row
                    if (run && (std::max(bottom, y) - std::min(top, y) > runRows)) {
                        recordText(ctx, device, run, ctm, space, color, alpha, params);
                        fz_drop_text(ctx, run);
                        run = nullptr;
                    }
                    if (!run) {
                        run = fz_new_text(ctx);
                        top = bottom = y;
                    }
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    fz_matrix trm = span->trm;
                    trm.e = item.x;
                    trm.f = item.y;
                    fz_show_glyph(ctx, run, span->font, trm, item.gid, item.ucs,
                                  static_cast<int>(span->wmode), static_cast<int>(span->bidi_level),
                                  static_cast<fz_bidi_direction>(span->markup_dir),
                                  static_cast<fz_text_language>(span->language));
                }
            }
            if (run)
                recordText(ctx, device, run, ctm, space, color, alpha, params);
        }
        fz_always(ctx) {
            fz_drop_text(ctx, run);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    }
};

fz_matrix toFz(const PdfDocument::Matrix& m) {
    return fz_make_matrix(static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                          static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f));
}

// Runs `page` into `device` as it is printed: under `ctm`, clipped to the page's box `box` (in the
// page's own coordinates); then closes the device. The clip path goes to `clip`, which the caller
// drops, also when this throws.
void runPrinted(fz_context* ctx, pdf_page* page, const fz_rect& box, const fz_matrix& ctm, fz_device* device,
                fz_path*& clip) {
    clip = fz_new_path(ctx);
    fz_rectto(ctx, clip, box.x0, box.y0, box.x1, box.y1);
    fz_clip_path(ctx, device, clip, 0, ctm, fz_infinite_rect);
    pdf_run_page_with_usage(ctx, page, device, ctm, "Print", nullptr);
    fz_pop_clip(ctx, device);
    fz_close_device(ctx, device);
}

} // namespace

struct PdfDocument::Impl {
    std::shared_ptr<ContextLocks> locks = std::make_shared<ContextLocks>();
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    std::shared_ptr<GlyphCaches> glyphs;
};

// What the drawers of one recorded page share, with a context of its own to let go of it with.
struct RecordedPage {
    RecordedPage(std::shared_ptr<ContextLocks> sharedLocks, fz_context* own, fz_display_list* recorded,
                 bool drawnInBands, bool drawsGlyphs, int rasterWidth, int rasterHeight)
        : locks(std::move(sharedLocks)), ctx(own), list(recorded), inBands(drawnInBands), glyphs(drawsGlyphs),
          width(rasterWidth), height(rasterHeight) {}
    ~RecordedPage() {
        pictures.drop(ctx);
        fz_drop_display_list(ctx, list);
        fz_drop_context(ctx);
    }
    RecordedPage(const RecordedPage&) = delete;
    RecordedPage& operator=(const RecordedPage&) = delete;

    std::shared_ptr<ContextLocks> locks; // outlives the contexts
    fz_context* ctx;
    fz_display_list* list;
    bool inBands;
    bool glyphs;
    int width; // of the raster recorded for
    int height;
    Pictures pictures;
};

struct PdfDocument::Recording::Impl {
    std::shared_ptr<RecordedPage> page;     // outlives the drawer's context
    std::shared_ptr<GlyphCaches> glyphs;    // the same
    GlyphCaches::Slot* glyphSlot = nullptr; // the context's own glyph cache and lock
    fz_context* ctx = nullptr;              // this drawer's own
};

// MuPDF reports failures with setjmp/longjmp (fz_try): the bodies below hold only plain C
// values, and every C++ exception is thrown after the fz_catch.

PdfDocument::PdfDocument(const std::string& path) : impl_(new Impl) {
    impl_->ctx = newContext(impl_->locks.get());
    if (!impl_->ctx) {
        delete impl_;
        throw RenderError("not a readable PDF");
    }
    fz_context* ctx = impl_->ctx;
    pdf_document* doc = nullptr;
    volatile int pages = -1;
    volatile bool locked = false;
    volatile bool sound = false; // read as it stands, with its page tree where it should be
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
            locked = true;
        } else {
            pages = pdf_count_pages(ctx, doc);
            sound = pdf_was_repaired(ctx, doc) == 0 &&
                    pdf_is_dict(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"));
        }
    }
    fz_catch(ctx) {
        pages = -1;
    }
    if (locked || pages < 1) {
        if (doc)
            pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
        delete impl_;
        impl_ = nullptr;
        if (locked)
            throw RenderError("the PDF is password-protected");
        // No page in a file that had to be pieced together, or without its page tree, is damage;
        // only a sound file can be empty.
        if (pages == 0 && sound)
            throw RenderError("the document has no pages");
        throw UnreadablePdfError(pages == 0 ? "not a readable PDF (it is damaged)" : "not a readable PDF");
    }
    impl_->doc = doc;
    pageCount_ = pages;
}

PdfDocument::~PdfDocument() {
    if (!impl_)
        return;
    pdf_drop_document(impl_->ctx, impl_->doc);
    fz_drop_context(impl_->ctx);
    delete impl_;
}

std::optional<PdfDocument::Size> PdfDocument::displayedSize(int index) {
    if (index < 0 || index >= pageCount_)
        return std::nullopt;
    fz_context* ctx = impl_->ctx;
    pdf_page* page = nullptr;
    fz_rect box = fz_empty_rect;
    fz_var(box);
    volatile bool ok = false;
    fz_var(page);
    fz_try(ctx) {
        page = pdf_load_page(ctx, impl_->doc, index);
        box = pdf_bound_page(ctx, page);
        ok = true;
    }
    fz_always(ctx) {
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return Size{static_cast<double>(box.x1) - box.x0, static_cast<double>(box.y1) - box.y0};
}

void PdfDocument::render(int index, const Matrix& matrix, int width, int height, std::uint8_t* pixels) {
    fz_context* ctx = impl_->ctx;
    pdf_page* page = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    fz_path* clip = nullptr;
    volatile bool ok = false;
    fz_var(page);
    fz_var(pixmap);
    fz_var(device);
    fz_var(clip);
    fz_try(ctx) {
        page = pdf_load_page(ctx, impl_->doc, index);
        fz_rect box = pdf_bound_page(ctx, page);
        // The page's own coordinates, before the displayed box's origin moved to 0, 0.
        fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), toFz(matrix));
        pixmap = fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), width, height, nullptr, 0, width, pixels);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        runPrinted(ctx, page, box, ctm, device, clip);
        ok = true;
    }
    fz_always(ctx) {
        fz_drop_path(ctx, clip);
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok)
        throw RenderError("could not draw page " + std::to_string(index + 1));
}

} // namespace vantrel

namespace vantrel {

std::unique_ptr<PdfDocument::Recording> PdfDocument::record(int index, const Matrix& matrix, int width,
                                                            int height) {
    fz_context* ctx = impl_->ctx;
    pdf_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_device* device = nullptr;
    fz_path* clip = nullptr;
    volatile bool ok = false;
    fz_var(page);
    fz_var(list);
    fz_var(device);
    fz_var(clip);
    Clips clips;
    BandCheck* check = nullptr;
    fz_var(check);
    volatile bool inBands = false;
    volatile bool glyphs = false;
    fz_try(ctx) {
        page = pdf_load_page(ctx, impl_->doc, index);
        const fz_rect box = pdf_bound_page(ctx, page);
        // As render() draws it, recorded in raster pixels.
        const fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), toFz(matrix));
        list = fz_new_display_list(ctx, fz_transform_rect(box, ctm));
        device = fz_new_list_device(ctx, list);
        TextRuns::cut(device);
        runPrinted(ctx, page, box, ctm, device, clip);
        check = BandCheck::make(ctx, clips, width, height);
        fz_run_display_list(ctx, list, &check->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &check->super);
        inBands = !check->unsafe;
        glyphs = check->glyphs;
        ok = true;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, check ? &check->super : nullptr);
        fz_drop_path(ctx, clip);
        fz_drop_device(ctx, device);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (ok && !impl_->glyphs) {
        fz_context* keeper = fz_clone_context(ctx);
        if (keeper)
            impl_->glyphs = std::make_shared<GlyphCaches>(impl_->locks, keeper);
    }
    // The page's own context, which lets go of what its drawers share, and the first drawer's.
    fz_context* keeping = ok && impl_->glyphs ? fz_clone_context(ctx) : nullptr;
    fz_context* drawing = keeping ? fz_clone_context(ctx) : nullptr;
    GlyphCaches::Slot* slot = drawing ? impl_->glyphs->adopt(drawing) : nullptr;
    if (!slot) {
        fz_drop_context(keeping);
        fz_drop_display_list(ctx, list);
        throw RenderError("could not draw page " + std::to_string(index + 1));
    }
    auto shared = std::make_shared<RecordedPage>(impl_->locks, keeping, list, inBands, glyphs, width, height);
    return std::unique_ptr<Recording>(
        new Recording(new Recording::Impl{std::move(shared), impl_->glyphs, slot, drawing}));
}

bool PdfDocument::Recording::inBands() const {
    return impl_->page->inBands;
}

std::unique_ptr<PdfDocument::Recording> PdfDocument::Recording::another() {
    // Each drawer has a glyph cache of its own: drawers of a page of text on several threads would
    // each make the page's glyphs anew, one at a time under FreeType's one lock, and take longer
    // than one drawer alone.
    if (impl_->page->glyphs)
        return nullptr;
    fz_context* drawing = fz_clone_context(impl_->page->ctx);
    GlyphCaches::Slot* slot = drawing ? impl_->glyphs->adopt(drawing) : nullptr;
    if (!slot)
        throw RenderError("could not draw a band of the page");
    return std::unique_ptr<Recording>(
        new Recording(new Recording::Impl{impl_->page, impl_->glyphs, slot, drawing}));
}

PdfDocument::Recording::~Recording() {
    impl_->glyphs->release(impl_->ctx, impl_->glyphSlot);
    delete impl_;
}

void PdfDocument::Recording::draw(int x, int y, int w, int h, std::uint8_t* pixels) {
    std::memset(pixels, 255, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    fz_context* ctx = impl_->ctx;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    PictureSwap* swap = nullptr;
    Clips clips;
    volatile bool ok = false;
    fz_var(pixmap);
    fz_var(device);
    fz_var(swap);
    fz_try(ctx) {
        const fz_irect area = fz_make_irect(x, y, x + w, y + h);
        pixmap = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_gray(ctx), area, nullptr, 0, pixels);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        RecordedPage& page = *impl_->page;
        swap = PictureSwap::make(ctx, device, pixmap, page.pictures, clips, page.width, page.height);
        fz_run_display_list(ctx, page.list, &swap->super, fz_identity, fz_rect_from_irect(area), nullptr);
        fz_close_device(ctx, &swap->super);
        fz_close_device(ctx, device);
        ok = true;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, swap ? &swap->super : nullptr);
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok)
        throw RenderError("could not draw a band of the page");
}

} // namespace vantrel
