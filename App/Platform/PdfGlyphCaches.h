// The locks of a document's MuPDF context, and the glyph caches of the contexts that draw its
// recorded pages.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vantrel::MuPdf {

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
    ~GlyphCaches();

    // Gives `drawing`, a context just cloned from the document's, a glyph cache and lock of its
    // own, and the slot that holds them; nullptr when there is no memory for a cache (`drawing`
    // is then dropped).
    Slot* adopt(fz_context* drawing);

    // Drops `drawing`, whose cache goes back to the pool with `slot`.
    void release(fz_context* drawing, Slot* slot);

private:
    // A new glyph cache for `drawing`; false when there is no memory for it. Kept out of line:
    // inlined, its setjmp would make the compiler fear for the caller's locals.
    [[gnu::noinline]] static bool freshCache(fz_context* drawing);

    Slot* take();
    void give(Slot* slot);

    std::shared_ptr<ContextLocks> locks_;
    fz_context* keeper_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
};

} // namespace vantrel::MuPdf
