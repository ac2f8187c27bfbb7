#include "Platform/ImageDecoder.h"

#include "Raster/RenderError.h"

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <libheif/heif.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// Larger HEIF pictures are refused by libheif itself, whatever they cost.
constexpr int heifMaxSide = 16384;

// What a reader made of a file: the picture, or nothing and, when it was refused for the
// memory it would take, its size.
struct Decoded {
    std::shared_ptr<GrayPage> picture;
    std::optional<std::pair<std::int64_t, std::int64_t>> tooLarge;
};

// Whether `bytes` of decoded picture pass the readers' limit, as Qt counts it: whole MiB over
// the limit's MiB (a limit of 0 is none).
bool pastLimit(std::int64_t bytes) {
    const int limit = QImageReader::allocationLimit();
    return limit > 0 && (bytes >> 20) > limit;
}

// The size a w x h picture is shrunk to, as QSize::scaled keeps its shape.
std::pair<std::int64_t, std::int64_t> cappedSize(std::int64_t w, std::int64_t h, std::int64_t longestSide) {
    if (std::max(w, h) <= longestSide)
        return {w, h};
    const int side = static_cast<int>(std::min<std::int64_t>(longestSide, heifMaxSide));
    const QSize size =
        QSize(static_cast<int>(w), static_cast<int>(h)).scaled(side, side, Qt::KeepAspectRatio);
    return {std::max(1, size.width()), std::max(1, size.height())};
}

QImage capped(QImage image, std::int64_t longestSide) {
    if (image.isNull())
        return image;
    if (std::max(image.width(), image.height()) > longestSide) {
        const int side = static_cast<int>(longestSide);
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

// Transparent parts become white paper, then the luminance is kept.
std::shared_ptr<GrayPage> toGray(const QImage& picture) {
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
        return nullptr;
    QImage image = picture;
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = row[x];
                const int alpha = qAlpha(p);
                auto over = [alpha](int c) { return (c * alpha + 255 * (255 - alpha) + 127) / 255; };
                row[x] = qRgb(over(qRed(p)), over(qGreen(p)), over(qBlue(p)));
            }
        }
    }
    image = image.convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return nullptr;
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    Bytes pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixels.data() + y * width, image.constScanLine(y), static_cast<std::size_t>(width));
    return std::make_shared<GrayPage>(width, height, width, std::move(pixels), false);
}

bool isHeif(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint8_t head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = in.gcount();
    return got >= 12 && heif_check_filetype(head, static_cast<int>(got)) == heif_filetype_yes_supported;
}

// Shrinks a w x h gray picture, given row by row from the top, to outW x outH (at most w x h):
// each pixel the mean of the part of the picture it covers, parts of pixels weighed by their
// share. Holds one row of sums for the row being made and one for the picture's row.
class Shrink {
public:
    Shrink(std::int64_t w, std::int64_t h, std::int64_t outW, std::int64_t outH)
        : w_(w), h_(h), outW_(outW), outH_(outH), out_(static_cast<std::size_t>(outW * outH)),
          column_(static_cast<std::size_t>(w)), firstShare_(static_cast<std::size_t>(w)),
          across_(static_cast<std::size_t>(outW + 1)), sums_(static_cast<std::size_t>(outW + 1)) {
        // In units where a picture pixel is outW wide and a shrunk one w wide, picture column x
        // spans [x outW, (x + 1) outW): its first shrunk column takes the part up to that
        // column's end, the next one the rest.
        for (std::int64_t x = 0; x < w_; ++x) {
            const std::int64_t start = x * outW_;
            const std::int64_t to = start / w_;
            column_[static_cast<std::size_t>(x)] = to;
            firstShare_[static_cast<std::size_t>(x)] = std::min(outW_, (to + 1) * w_ - start);
        }
    }

    // The picture's next row, w gray pixels.
    void add(const std::uint8_t* gray) {
        std::fill(across_.begin(), across_.end(), 0);
        for (std::int64_t x = 0; x < w_; ++x) {
            const std::uint64_t value = gray[x];
            const auto to = static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]);
            const auto first = static_cast<std::uint64_t>(firstShare_[static_cast<std::size_t>(x)]);
            across_[to] += value * first;
            across_[to + 1] += value * (static_cast<std::uint64_t>(outW_) - first);
        }
        // The same split down the picture, rows for columns.
        const std::int64_t start = y_ * outH_;
        const std::int64_t end = (row_ + 1) * h_;
        const std::int64_t first = std::min(outH_, end - start);
        addRow(static_cast<std::uint64_t>(first));
        if (start + outH_ >= end) {
            finishRow();
            if (start + outH_ > end)
                addRow(static_cast<std::uint64_t>(start + outH_ - end));
        }
        ++y_;
    }

    Bytes take() { return std::move(out_); }

private:
    void addRow(std::uint64_t share) {
        for (std::int64_t ox = 0; ox < outW_; ++ox)
            sums_[static_cast<std::size_t>(ox)] += across_[static_cast<std::size_t>(ox)] * share;
    }
    void finishRow() {
        const auto area = static_cast<std::uint64_t>(w_) * static_cast<std::uint64_t>(h_);
        std::uint8_t* line = out_.data() + row_ * outW_;
        for (std::int64_t ox = 0; ox < outW_; ++ox) {
            auto& sum = sums_[static_cast<std::size_t>(ox)];
            line[ox] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum + area / 2) / area));
            sum = 0;
        }
        ++row_;
    }

    const std::int64_t w_, h_, outW_, outH_;
    Bytes out_;
    std::vector<std::int64_t> column_;
    std::vector<std::int64_t> firstShare_;
    std::vector<std::uint64_t> across_; // the picture row's sums per shrunk column
    std::vector<std::uint64_t> sums_;   // the shrunk row being made
    std::int64_t y_ = 0;                // the picture's next row
    std::int64_t row_ = 0;              // the shrunk row being made
};

using HeifContextPtr = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using HeifHandlePtr = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using HeifImagePtr = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// Whether the picture's item is coded as RGB (green, blue and red in the luma and chroma
// planes), as its colour profile says.
bool codedAsRgb(const heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return false;
    const bool rgb = nclx->matrix_coefficients == heif_matrix_coefficients_RGB_GBR;
    heif_nclx_color_profile_free(nclx);
    return rgb;
}

// Whether the decoded picture's samples span the full range, as libheif takes them when it
// turns them into RGB: as its colour profile says, full without one.
bool fullRange(const heif_image* image) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok || !nclx)
        return true;
    const bool full = nclx->full_range_flag != 0;
    heif_nclx_color_profile_free(nclx);
    return full;
}

// What decoding a HEIF picture will allocate, counted as the header says (see ImageDecoder.h):
// a picture coded as RGB is decoded into three full planes.
std::int64_t heifDecodedBytes(const heif_image_handle* handle, std::int64_t width, std::int64_t height,
                              bool rgb) {
    const std::int64_t sampleBytes = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    const std::int64_t plane = width * height * sampleBytes;
    std::int64_t bytes = rgb ? 3 * plane : plane + plane / 2;
    if (heif_image_handle_has_alpha_channel(handle))
        bytes += plane;
    return bytes;
}

// One plane of a decoded HEIF picture, its samples turned into 8-bit levels through a table
// (limited range widened to full, deep samples narrowed).
class HeifPlane {
public:
    HeifPlane(const heif_image* image, heif_channel channel, bool fullRange) {
        int stride = 0;
        data_ = heif_image_get_plane_readonly(image, channel, &stride);
        stride_ = stride;
        bits_ = heif_image_get_bits_per_pixel_range(image, channel);
        width_ = heif_image_get_width(image, channel);
        height_ = heif_image_get_height(image, channel);
        if (!data_ || bits_ < 1 || bits_ > 16)
            return;
        const int top = (1 << bits_) - 1;
        const bool widen = !fullRange && bits_ >= 8;
        const double low = widen ? 16 << (bits_ - 8) : 0;
        const double span = widen ? 219 << (bits_ - 8) : top;
        levels_.resize(static_cast<std::size_t>(top) + 1);
        for (int v = 0; v <= top; ++v) {
            const long level = std::lround((v - low) * 255 / span);
            levels_[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(level, 0L, 255L));
        }
    }

    bool covers(std::int64_t width, std::int64_t height) const {
        return !levels_.empty() && width_ == width && height_ == height;
    }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // Levels of row y, width() of them.
    void row(std::int64_t y, std::uint8_t* out) const {
        const std::uint8_t* from = data_ + y * stride_;
        if (bits_ <= 8) {
            for (std::int64_t x = 0; x < width_; ++x)
                out[x] = levels_[from[x]];
            return;
        }
        for (std::int64_t x = 0; x < width_; ++x) {
            std::uint16_t sample = 0;
            std::memcpy(&sample, from + 2 * x, sizeof sample);
            out[x] = levels_[std::min<std::size_t>(sample, levels_.size() - 1)];
        }
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::int64_t stride_ = 0;
    int bits_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::vector<std::uint8_t> levels_;
};

Decoded decodeHeif(const std::filesystem::path& file, std::int64_t longestSide) {
    HeifContextPtr context(heif_context_alloc(), &heif_context_free);
    if (!context)
        return {};
    heif_context_set_maximum_image_size_limit(context.get(), heifMaxSide);
    heif_image_handle* primary = nullptr;
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok || !primary)
        return {};
    const HeifHandlePtr handle(primary, &heif_image_handle_release);
    const std::int64_t width = heif_image_handle_get_width(handle.get());
    const std::int64_t height = heif_image_handle_get_height(handle.get());
    if (width < 1 || height < 1)
        return {};
    const bool rgb = codedAsRgb(handle.get());
    if (pastLimit(heifDecodedBytes(handle.get(), width, height, rgb)))
        return {nullptr, std::pair{width, height}};

    // The gray comes from the luma, as decoded (a monochrome picture gains empty chroma
    // planes), or from red, green and blue; the default options apply the picture's rotation
    // and mirroring.
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle.get(), &decoded, rgb ? heif_colorspace_RGB : heif_colorspace_YCbCr,
                          rgb ? heif_chroma_444 : heif_chroma_420, nullptr);
    const HeifImagePtr image(decoded, &heif_image_release);
    if (error.code != heif_error_Ok || !image)
        return {};
    std::vector<HeifPlane> planes;
    if (rgb) {
        planes.emplace_back(image.get(), heif_channel_R, true);
        planes.emplace_back(image.get(), heif_channel_G, true);
        planes.emplace_back(image.get(), heif_channel_B, true);
    } else {
        planes.emplace_back(image.get(), heif_channel_Y, fullRange(image.get()));
    }
    const std::int64_t w = planes.front().width();
    const std::int64_t h = planes.front().height();
    if (w < 1 || h < 1 || w > heifMaxSide || h > heifMaxSide)
        return {};
    for (const HeifPlane& plane : planes) {
        if (!plane.covers(w, h))
            return {};
    }
    std::optional<HeifPlane> alpha;
    if (heif_image_has_channel(image.get(), heif_channel_Alpha)) {
        alpha.emplace(image.get(), heif_channel_Alpha, true);
        if (!alpha->covers(w, h))
            alpha.reset();
    }

    const auto [outW, outH] = cappedSize(w, h, longestSide);
    Shrink shrink(w, h, outW, outH);
    const auto n = static_cast<std::size_t>(w);
    std::vector<std::uint8_t> gray(n), red(n), blue(n), coverage(n);
    for (std::int64_t y = 0; y < h; ++y) {
        if (rgb) {
            planes[0].row(y, red.data());
            planes[1].row(y, gray.data());
            planes[2].row(y, blue.data());
            // The luminance as Qt's qGray() weighs it.
            for (std::size_t x = 0; x < n; ++x)
                gray[x] = static_cast<std::uint8_t>((red[x] * 11 + gray[x] * 16 + blue[x] * 5) / 32);
        } else {
            planes[0].row(y, gray.data());
        }
        if (alpha) {
            alpha->row(y, coverage.data());
            for (std::size_t x = 0; x < n; ++x) {
                const int a = coverage[x];
                gray[x] = static_cast<std::uint8_t>((gray[x] * a + 255 * (255 - a) + 127) / 255);
            }
        }
        shrink.add(gray.data());
    }
    return {std::make_shared<GrayPage>(outW, outH, outW, shrink.take(), false), std::nullopt};
}

Decoded decodeWithQt(const std::filesystem::path& file, std::int64_t longestSide) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > longestSide) {
        const int side = static_cast<int>(longestSide);
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        // Qt refuses a picture past its limit without saying so: one whose announced size
        // would pass it at 32 bits a pixel is taken as refused for its size.
        if (size.isValid() && size.width() > 0 && size.height() > 0 &&
            pastLimit(static_cast<std::int64_t>(size.width()) * size.height() * 4))
            return {nullptr, std::pair<std::int64_t, std::int64_t>{size.width(), size.height()}};
        return {};
    }
    return {toGray(capped(image, longestSide)), std::nullopt};
}

Decoded decodeFile(const std::filesystem::path& file, std::int64_t longestSide) {
    longestSide = std::max<std::int64_t>(1, longestSide);
    return isHeif(file) ? decodeHeif(file, longestSide) : decodeWithQt(file, longestSide);
}

} // namespace

std::shared_ptr<GrayPage> ImageDecoder::read(const std::filesystem::path& file, std::int64_t longestSide) {
    Decoded decoded = decodeFile(file, longestSide);
    if (decoded.picture)
        return std::move(decoded.picture);
    if (decoded.tooLarge)
        throw RenderError("the picture is too large to print: " + std::to_string(decoded.tooLarge->first) +
                          " x " + std::to_string(decoded.tooLarge->second) + " pixels");
    throw RenderError("unreadable image");
}

std::shared_ptr<GrayPage> ImageDecoder::decode(const std::filesystem::path& file, std::int64_t longestSide) {
    return decodeFile(file, longestSide).picture;
}

} // namespace vantrel
