#include "Platform/PdfDocument.h"

#include "Platform/PdfBandRules.h"
#include "Platform/PdfGlyphCaches.h"
#include "Platform/PdfMemory.h"
#include "Platform/PdfPictures.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vantrel {

using MuPdf::BandCheck;
using MuPdf::Clips;
using MuPdf::ContextLocks;
using MuPdf::GlyphCaches;
using MuPdf::Pictures;
using MuPdf::PictureSwap;

namespace {

// A document's own context. Its store of decoded images, fonts and the like is capped at
// storeBytes: enough for fonts and the small pictures pages share (a logo on every page), too
// small for a decoded photo (an 8-megapixel one takes 24 MB in colour), which goes as soon as
// the page that drew it lets go of it instead of lingering beside the pages after it. The
// context is used by one thread at a time; the contexts cloned from it for recorded pages
// share its store and glyph cache, which its locks guard.
constexpr std::size_t storeBytes = std::size_t{16} << 20;

// Pictures are decoded whole, whatever part of them is drawn: a part would change the matrix
// they are drawn through by a little, and with it their pixels, from band to band.
void wholePictures(void*, int w, int h, int, fz_irect* subarea) {
    *subarea = fz_make_irect(0, 0, w, h);
}

fz_context* newContext(ContextLocks* locks) {
    fz_locks_context locking{locks, &ContextLocks::lock, &ContextLocks::unlock};
    fz_context* ctx = fz_new_context(&MuPdf::blocks, &locking, storeBytes);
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
