/*
 * Lends each context that draws a recorded page a slot of the pool and takes it back with its
 * cache. A slot's cache pointer is empty while a context uses the slot: adopt() moves it into the
 * context and release() puts it back. The mutex guards just the two lists, since a slot taken
 * belongs to one context until given back.
 */
#include "Platform/PdfGlyphCaches.h"

#include <utility>

namespace vantrel::MuPdf {

// MuPDF's own calls for a context's glyph cache, which its public headers leave out.
extern "C" {
void fz_new_glyph_cache_context(fz_context* ctx);
void fz_drop_glyph_cache_context(fz_context* ctx);
fz_glyph_cache* fz_keep_glyph_cache(fz_context* ctx);
}

GlyphCaches::~GlyphCaches() {
    const fz_locks_context shared = keeper_->locks;
    fz_glyph_cache* own = keeper_->glyph_cache;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (!slot->cache)
            continue;
        // A cache is dropped through a context, so the keeper borrows each in turn.
        keeper_->locks = {slot.get(), &Slot::lockOf, &Slot::unlockOf};
        keeper_->glyph_cache = slot->cache;
        fz_drop_glyph_cache_context(keeper_);
    }
    keeper_->locks = shared;
    keeper_->glyph_cache = own;
    fz_drop_context(keeper_);
}

GlyphCaches::Slot* GlyphCaches::adopt(fz_context* drawing) {
    Slot* slot = take();
    // This runs under the old locks, which guard the shared cache's count; only then may the
    // context switch to the slot's.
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

void GlyphCaches::release(fz_context* drawing, Slot* slot) {
    // The extra reference keeps the cache alive when the context drops its own. The slot is given
    // back last because that drop still uses its lock.
    slot->cache = fz_keep_glyph_cache(drawing);
    fz_drop_context(drawing);
    give(slot);
}

bool GlyphCaches::freshCache(fz_context* drawing) {
    volatile bool ok = true;
    fz_try(drawing) {
        fz_new_glyph_cache_context(drawing);
    }
    fz_catch(drawing) {
        ok = false;
    }
    return ok;
}

GlyphCaches::Slot* GlyphCaches::take() {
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

void GlyphCaches::give(Slot* slot) {
    const std::lock_guard lock(mutex_);
    free_.push_back(slot);
}

} // namespace vantrel::MuPdf
