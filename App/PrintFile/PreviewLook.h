// What the print-a-file window previews (a PDF or a list of pictures) and how it prints
// (paper, orientation, tone, placement, full-bleed fit): the preview worker's two inputs.
#pragma once

#include "Raster/PageTurn.h"
#include "Raster/Paper.h"
#include "Raster/PlacementSettings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct PreviewDoc {
    enum class Kind { pdf, images };
    Kind kind = Kind::images;
    std::vector<std::filesystem::path> files; // the PDF, or the pictures in page order

    static PreviewDoc pdf(std::filesystem::path file) { return {Kind::pdf, {std::move(file)}}; }
    static PreviewDoc images(std::vector<std::filesystem::path> files) {
        return {Kind::images, std::move(files)};
    }
    // The case and the files, for the worker's choice of page source.
    std::string key() const;
    friend bool operator==(const PreviewDoc&, const PreviewDoc&) = default;
};

struct PreviewLook {
    std::optional<Paper> paper; // none: as in the document
    PageTurn turn = PageTurn::automatic;
    std::int64_t whitePoint = 247;
    std::int64_t darkness = 0; // -5 ... 5
    PlacementSettings placement;
    bool fit = true;     // full-bleed pages shrink to fit inside the margin
    double margin = 5.0; // millimetres

    // The eleven values joined by "|": paper key or "-", turn key, white point, darkness,
    // printable left and top, horizontal and vertical shift, page rows, "true"/"false", margin.
    // Reals in their shortest round-trip form ("5.0").
    std::string key() const;
    friend bool operator==(const PreviewLook&, const PreviewLook&) = default;
};

} // namespace vantrel
