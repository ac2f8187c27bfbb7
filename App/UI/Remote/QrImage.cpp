/*
 * Draws a text as a QR picture and finds the texts of the QR codes in a picture. The file overload
 * of `read` settles upright position and size while decoding, then hands the image to the
 * in-memory overload, which flattens transparency, turns it gray, packs the rows and scans them.
 * Nothing is kept between calls: the library objects belong to local smart pointers, so an early
 * return frees them too.
 */
#include "Remote/QrImage.h"

#include "Base/Utf8.h"
#include "Platform/ImageDecoder.h"

#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <memory>
#include <qrencode.h>
#include <zbar.h>

namespace vantrel::QrImage {

QImage make(const std::string& text) {
    // Version 0 lets libqrencode pick the smallest symbol the bytes fit in; a text too long for
    // any symbol comes back as null.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width;
    // The smallest code has 21 modules: 8 × (21 + 2 × 4) = 232 pixels a side.
    const int side = moduleSize * (modules + 2 * quietModules);
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of a module's byte is its colour; the higher bits tell
            // libqrencode's own use of the module.
            if ((code->data[y * modules + x] & 1) == 0)
                continue;
            const int x0 = (x + quietModules) * moduleSize;
            const int y0 = (y + quietModules) * moduleSize;
            for (int dy = 0; dy < moduleSize; ++dy)
                std::fill_n(image.scanLine(y0 + dy) + x0, moduleSize, 0);
        }
    }
    return image;
}

std::vector<std::string> read(const QImage& picture) {
    if (picture.isNull())
        return {};
    QImage gray = picture;
    const int longest = std::max(gray.width(), gray.height());
    if (longest > ImageDecoder::maxSide)
        gray = gray.scaled(static_cast<int>(ImageDecoder::maxSide), static_cast<int>(ImageDecoder::maxSide),
                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Gray has no alpha, and a transparent pixel often stores black: without the white ground,
    // dark modules could merge with their background.
    if (gray.hasAlphaChannel()) {
        QImage white(gray.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter(&white).drawImage(0, 0, gray);
        gray = white;
    }
    gray = gray.convertToFormat(QImage::Format_Grayscale8);
    const int w = gray.width();
    const int h = gray.height();
    // zbar wants rows without padding.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // QImage pads each row to a multiple of 4 bytes, so a row 101 pixels wide takes 104 there and
    // 101 here.
    for (int y = 0; y < h; ++y)
        std::copy_n(gray.constScanLine(y), w,
                    pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w));

    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(zbar::zbar_image_create(),
                                                                                   &zbar::zbar_image_destroy);
    if (!scanner || !image)
        return {};
    // `ZBAR_NONE` addresses every symbology, so this must come before QR is enabled, or it would
    // switch QR off again.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    // With no cleanup handler zbar does not free the pixels; `pixels` is declared before `image`
    // and so outlives it.
    zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
    std::vector<std::string> texts;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0)
        return texts;
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image.get()); s;
         s = zbar::zbar_symbol_next(s)) {
        if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE)
            continue;
        std::string text(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
        if (isValidUtf8(text))
            texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> read(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    const long long side = ImageDecoder::maxSide;
    if (std::max(size.width(), size.height()) > side) {
        // Multiplied as `long long`, since two large ints could overflow: 20000 × 10000 is 200
        // million, over the cap.
        if (static_cast<long long>(size.width()) * size.height() > maxAnnouncedPixels &&
            !reader.supportsOption(QImageIOHandler::ScaledSize))
            return {};
        reader.setScaledSize(
            size.scaled(static_cast<int>(side), static_cast<int>(side), Qt::KeepAspectRatio));
    }
    return read(reader.read());
}

} // namespace vantrel::QrImage
