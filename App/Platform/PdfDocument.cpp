#include "Platform/PdfDocument.h"

#include "Raster/HugePages.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vantrel {

namespace {

// A document's own context. Its store of decoded images, fonts and the like is capped at
// storeBytes: a document of full-page photos would otherwise keep every decoded picture. The
// context is used by one thread at a time; the contexts cloned from it for recorded pages
// share its store and glyph cache, which its locks guard.
constexpr std::size_t storeBytes = std::size_t{64} << 20;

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

fz_context* newContext(ContextLocks* locks) {
    fz_locks_context locking{locks, &ContextLocks::lock, &ContextLocks::unlock};
    fz_context* ctx = fz_new_context(&blocks, &locking, storeBytes);
    if (ctx) {
        // Warnings and errors go to the caller as RenderError, not to standard error.
        fz_set_warning_callback(
            ctx, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(
            ctx, [](void*, const char*) {}, nullptr);
    }
    return ctx;
}

// Tells whether a page draws only text: MuPDF draws glyphs the same into any part of the page,
// but not pictures, shadings and paths, whose pixels change where a band's edge cuts them
// (pictures by whole rows and columns, paths by some gray levels).
struct TextOnly {
    fz_device super;
    bool other;

    static void mark(fz_context*, fz_device* device) { reinterpret_cast<TextOnly*>(device)->other = true; }

    // A device of MuPDF's own (fz_drop_device frees it) that notes what it is given.
    static TextOnly* make(fz_context* ctx) {
        auto* made = reinterpret_cast<TextOnly*>(fz_new_device_of_size(ctx, sizeof(TextOnly)));
        made->other = false;
        fz_device& super = made->super;
        super.fill_path = [](fz_context* c, fz_device* d, const fz_path*, int, fz_matrix, fz_colorspace*,
                             const float*, float, fz_color_params) { mark(c, d); };
        super.stroke_path = [](fz_context* c, fz_device* d, const fz_path*, const fz_stroke_state*, fz_matrix,
                               fz_colorspace*, const float*, float, fz_color_params) { mark(c, d); };
        super.clip_stroke_path = [](fz_context* c, fz_device* d, const fz_path*, const fz_stroke_state*,
                                    fz_matrix, fz_rect) { mark(c, d); };
        super.stroke_text = [](fz_context* c, fz_device* d, const fz_text*, const fz_stroke_state*, fz_matrix,
                               fz_colorspace*, const float*, float, fz_color_params) { mark(c, d); };
        super.clip_text = [](fz_context* c, fz_device* d, const fz_text*, fz_matrix, fz_rect) { mark(c, d); };
        super.clip_stroke_text = [](fz_context* c, fz_device* d, const fz_text*, const fz_stroke_state*,
                                    fz_matrix, fz_rect) { mark(c, d); };
        super.fill_shade = [](fz_context* c, fz_device* d, fz_shade*, fz_matrix, float, fz_color_params) {
            mark(c, d);
        };
        super.fill_image = [](fz_context* c, fz_device* d, fz_image*, fz_matrix, float, fz_color_params) {
            mark(c, d);
        };
        super.fill_image_mask = [](fz_context* c, fz_device* d, fz_image*, fz_matrix, fz_colorspace*,
                                   const float*, float, fz_color_params) { mark(c, d); };
        super.clip_image_mask = [](fz_context* c, fz_device* d, fz_image*, fz_matrix, fz_rect) {
            mark(c, d);
        };
        super.begin_mask = [](fz_context* c, fz_device* d, fz_rect, int, fz_colorspace*, const float*,
                              fz_color_params) { mark(c, d); };
        super.begin_group = [](fz_context* c, fz_device* d, fz_rect, fz_colorspace*, int, int, int, float) {
            mark(c, d);
        };
        super.begin_tile = [](fz_context* c, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
            mark(c, d);
            return 0;
        };
        return made;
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
};

struct PdfDocument::Recording::Impl {
    std::shared_ptr<ContextLocks> locks; // outlives the context, dropped first
    fz_context* ctx = nullptr;
    fz_display_list* list = nullptr;
    bool textOnly = false;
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
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
            locked = true;
        } else {
            pages = pdf_count_pages(ctx, doc);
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
        throw RenderError(locked       ? "the PDF is password-protected"
                          : pages == 0 ? "the document has no pages"
                                       : "not a readable PDF");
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

std::unique_ptr<PdfDocument::Recording> PdfDocument::record(int index, const Matrix& matrix) {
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
    TextOnly* kinds = nullptr;
    fz_var(kinds);
    volatile bool textOnly = false;
    fz_try(ctx) {
        page = pdf_load_page(ctx, impl_->doc, index);
        const fz_rect box = pdf_bound_page(ctx, page);
        // As render() draws it, recorded in raster pixels.
        const fz_matrix ctm = fz_concat(fz_translate(-box.x0, -box.y0), toFz(matrix));
        list = fz_new_display_list(ctx, fz_transform_rect(box, ctm));
        device = fz_new_list_device(ctx, list);
        runPrinted(ctx, page, box, ctm, device, clip);
        kinds = TextOnly::make(ctx);
        fz_run_display_list(ctx, list, &kinds->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &kinds->super);
        textOnly = !kinds->other;
        ok = true;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, kinds ? &kinds->super : nullptr);
        fz_drop_path(ctx, clip);
        fz_drop_device(ctx, device);
        fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_context* drawing = ok ? fz_clone_context(ctx) : nullptr;
    if (!drawing) {
        fz_drop_display_list(ctx, list);
        throw RenderError("could not draw page " + std::to_string(index + 1));
    }
    return std::unique_ptr<Recording>(
        new Recording(new Recording::Impl{impl_->locks, drawing, list, textOnly}));
}

bool PdfDocument::Recording::textOnly() const {
    return impl_->textOnly;
}

PdfDocument::Recording::~Recording() {
    fz_drop_display_list(impl_->ctx, impl_->list);
    fz_drop_context(impl_->ctx);
    delete impl_;
}

void PdfDocument::Recording::draw(int x, int y, int w, int h, std::uint8_t* pixels) {
    std::memset(pixels, 255, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    fz_context* ctx = impl_->ctx;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    volatile bool ok = false;
    fz_var(pixmap);
    fz_var(device);
    fz_try(ctx) {
        const fz_irect area = fz_make_irect(x, y, x + w, y + h);
        pixmap = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_gray(ctx), area, nullptr, 0, pixels);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_display_list(ctx, impl_->list, device, fz_identity, fz_rect_from_irect(area), nullptr);
        fz_close_device(ctx, device);
        ok = true;
    }
    fz_always(ctx) {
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
