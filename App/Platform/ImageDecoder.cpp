#include "Platform/ImageDecoder.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstring>
#include <fstream>
#include <libheif/heif.h>

namespace vantrel {

namespace {

// Larger HEIF pictures are refused before decoding (16384 x 16384 RGBA is 1 GiB).
constexpr int heifMaxSide = 16384;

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

QImage decodeHeif(const std::filesystem::path& file) {
    QImage out;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (!ctx)
        return out;
    heif_context_set_maximum_image_size_limit(ctx, heifMaxSide);
    if (heif_context_read_from_file(ctx, file.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
        // The default options apply the picture's rotation and mirroring.
        if (heif_decode_image(handle, &image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code == heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* data =
                heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int width = heif_image_get_width(image, heif_channel_interleaved);
            const int height = heif_image_get_height(image, heif_channel_interleaved);
            if (data && width > 0 && height > 0) {
                QImage view(data, width, height, stride,
                            alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
                out = view.copy();
            }
        }
    }
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

QImage decodeWithQt(const std::filesystem::path& file, std::int64_t longestSide) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > longestSide) {
        const int side = static_cast<int>(longestSide);
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    return reader.read();
}

} // namespace

std::shared_ptr<GrayPage> ImageDecoder::decode(const std::filesystem::path& file, std::int64_t longestSide) {
    longestSide = std::max<std::int64_t>(1, longestSide);
    QImage image = isHeif(file) ? decodeHeif(file) : decodeWithQt(file, longestSide);
    return toGray(capped(std::move(image), longestSide));
}

} // namespace vantrel
