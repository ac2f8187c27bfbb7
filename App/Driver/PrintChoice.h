// What the user chose in the print-a-file window for a picked document, handed to the
// driver once, when the user prints.
#pragma once

#include "Jobs/JobPrintOptions.h"
#include "Raster/PageTurn.h"
#include "Raster/Paper.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct PrintChoice {
    struct Printer {
        std::string serial;
        std::string route; // "usb" or "wifi"
    };

    std::optional<std::vector<std::int64_t>> pages; // 0-based, ascending; none: every page
    std::int64_t copies = 1;
    std::optional<Paper> paper; // none: the document's own size
    PageTurn turn = PageTurn::automatic;
    std::optional<std::filesystem::path> officePdf; // the laid-out PDF of a Word or Excel document
    std::vector<Printer> printers;                  // the ticked printers, in the list's order
    JobPrintOptions options;
};

} // namespace vantrel
