#include "Raster/GrayPage.h"

#include "Raster/HugePages.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <cmath>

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

Bytes GrayPageMemory::take(std::int64_t width, std::int64_t height) {
    GrayPage::checkSize(static_cast<double>(width), static_cast<double>(height));
    Bytes pixels;
    if (last_ && last_.use_count() == 1)
        pixels = std::move(last_->pixels);
    last_.reset();
    const auto size = static_cast<std::size_t>(width * height);
    if (pixels.capacity() < size) {
        // Fresh memory, not touched yet: huge pages where the system allows.
        Bytes fresh;
        fresh.reserve(size);
        HugePages::advise(fresh.data(), fresh.capacity());
        pixels = std::move(fresh);
    }
    return pixels;
}

// Both keep the memory for a smaller page and grow it only past the largest page so far.

std::shared_ptr<GrayPage> GrayPageMemory::white(std::int64_t width, std::int64_t height, bool rotated) {
    Bytes pixels = take(width, height);
    pixels.assign(static_cast<std::size_t>(width * height), 255);
    last_ = std::make_shared<GrayPage>(width, height, width, std::move(pixels), rotated);
    return last_;
}

std::shared_ptr<GrayPage> GrayPageMemory::unset(std::int64_t width, std::int64_t height, bool rotated) {
    Bytes pixels = take(width, height);
    pixels.resize(static_cast<std::size_t>(width * height));
    last_ = std::make_shared<GrayPage>(width, height, width, std::move(pixels), rotated);
    return last_;
}

} // namespace vantrel
