#include "Raster/GrayPage.h"

#include "Raster/HugePages.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace vantrel {

GrayPage::GrayPage(std::int64_t width_, std::int64_t height_, std::int64_t stride_, Bytes pixels_,
                   bool rotated_)
    : width(width_), height(height_), stride(stride_), pixels(std::move(pixels_)), rotated(rotated_) {
    const bool sizesValid = width >= 0 && height >= 0 && stride >= width;
    if (!sizesValid || (height > 0 && static_cast<std::uint64_t>(stride) >
                                          pixels.size() / static_cast<std::uint64_t>(height))) {
        throw RenderError("the page's pixels do not match its size");
    }
}

void GrayPage::checkSize(double width, double height) {
    // Written so that NaN and infinities fail too.
    if (!(width >= 0 && height >= 0 && width * height <= static_cast<double>(maxPixels))) {
        throw RenderError("page too large");
    }
}

std::shared_ptr<GrayPage> GrayPage::white(std::int64_t width, std::int64_t height, bool rotated) {
    checkSize(static_cast<double>(width), static_cast<double>(height));
    const auto size = static_cast<std::size_t>(width * height);
    Bytes pixels;
    pixels.reserve(size);
    HugePages::advise(pixels.data(), pixels.capacity());
    pixels.assign(size, 255);
    return std::make_shared<GrayPage>(width, height, width, std::move(pixels), rotated);
}

// The memory of the pages that nobody holds any more, given back as each is dropped.
struct GrayPageMemory::Spares {
    // More than this many are not kept: no source holds that many pages at once.
    static constexpr std::size_t most = 8;

    std::mutex mutex;
    std::vector<Bytes> pixels;
};

GrayPageMemory::GrayPageMemory() : spares_(std::make_shared<Spares>()) {}

Bytes GrayPageMemory::take(std::int64_t width, std::int64_t height) {
    GrayPage::checkSize(static_cast<double>(width), static_cast<double>(height));
    const auto size = static_cast<std::size_t>(width * height);
    Bytes pixels;
    {
        const std::lock_guard lock(spares_->mutex);
        std::vector<Bytes>& spare = spares_->pixels;
        // The smallest that holds the page, of those the last dropped (the warmest); when none
        // does, those too small for it go, as the pages grow.
        auto best = spare.end();
        for (auto it = spare.begin(); it != spare.end(); ++it)
            if (it->capacity() >= size && (best == spare.end() || it->capacity() <= best->capacity()))
                best = it;
        if (best != spare.end()) {
            pixels = std::move(*best);
            spare.erase(best);
        } else {
            spare.clear();
        }
    }
    if (pixels.capacity() < size) {
        // Fresh memory, not touched yet: huge pages where the system allows.
        Bytes fresh;
        fresh.reserve(size);
        HugePages::advise(fresh.data(), fresh.capacity());
        pixels = std::move(fresh);
    }
    return pixels;
}

std::shared_ptr<GrayPage> GrayPageMemory::give(Bytes pixels, std::int64_t width, std::int64_t height,
                                               bool rotated) {
    auto page = std::make_unique<GrayPage>(width, height, width, std::move(pixels), rotated);
    std::weak_ptr<Spares> spares = spares_;
    return {page.release(), [spares](GrayPage* dropped) {
                const std::unique_ptr<GrayPage> owned(dropped);
                if (const std::shared_ptr<Spares> memory = spares.lock()) {
                    const std::lock_guard lock(memory->mutex);
                    if (memory->pixels.size() < Spares::most)
                        memory->pixels.push_back(std::move(owned->pixels));
                }
            }};
}

// Both keep the memory for a smaller page and grow it only past the largest page so far.

std::shared_ptr<GrayPage> GrayPageMemory::white(std::int64_t width, std::int64_t height, bool rotated) {
    Bytes pixels = take(width, height);
    pixels.assign(static_cast<std::size_t>(width * height), 255);
    return give(std::move(pixels), width, height, rotated);
}

std::shared_ptr<GrayPage> GrayPageMemory::unset(std::int64_t width, std::int64_t height, bool rotated) {
    Bytes pixels = take(width, height);
    pixels.resize(static_cast<std::size_t>(width * height));
    return give(std::move(pixels), width, height, rotated);
}

} // namespace vantrel
