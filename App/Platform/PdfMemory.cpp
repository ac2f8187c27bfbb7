#include "Platform/PdfMemory.h"

#include "Raster/HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace vantrel::MuPdf {

namespace {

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

} // namespace

const fz_alloc_context blocks{nullptr, allocateBlock, reallocateBlock, freeBlock};

} // namespace vantrel::MuPdf
