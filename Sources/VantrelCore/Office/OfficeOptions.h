// What the user chose for the layout of a Word or Excel document, and what one layout
// found: the records shared by the converter, document intake and the print-a-file window.
#pragma once

#include "Raster/PageTurn.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// How a sheet is scaled onto the paper.
enum class SheetFit {
    asFile, // the file's own scaling
    width,  // all columns on one page width
    page,   // each sheet on one page
};

struct OfficeOptions {
    PageTurn turn = PageTurn::automatic;             // text documents only
    std::optional<std::vector<std::int64_t>> sheets; // 0-based positions, hidden sheets counted; none = all
    SheetFit fit = SheetFit::asFile;
    std::optional<bool> grid; // gridlines on, off, or as the file says

    static OfficeOptions defaults() { return {}; }
    bool isDefault() const;
    // "turn|sheets|fit|grid": "" / "portrait" / "landscape", "*" or "0,2", "asFile" / "width" / "page",
    // "-" / "1" / "0". The default options give "|*|asFile|-".
    std::string key() const;

    friend bool operator==(const OfficeOptions&, const OfficeOptions&) = default;
};

enum class OfficeKind { writer, calc };

// "writer" or "calc".
std::string officeKindName(OfficeKind kind);

// One visible sheet of a laid-out workbook.
struct OfficeSheet {
    std::int64_t index = 0; // position among all sheets, hidden ones counted
    std::string name;
    std::int64_t pages = 0; // with the current options; 0 for a sheet without content
    bool grid = false;      // gridlines print

    friend bool operator==(const OfficeSheet&, const OfficeSheet&) = default;
};

// What one macro layout reported.
struct OfficeLayoutInfo {
    OfficeKind kind = OfficeKind::writer;
    std::int64_t pages = 0;          // pages of the exported PDF
    std::vector<OfficeSheet> sheets; // visible sheets in document order; empty for a text document

    // The sheet each PDF page comes from, for a workbook laid out with `selection`; nothing
    // for a text document or when the sheets' pages do not add up to `pageCount`.
    std::optional<std::vector<OfficeSheet>>
    pageSheets(const std::optional<std::vector<std::int64_t>>& selection, std::int64_t pageCount) const;

    friend bool operator==(const OfficeLayoutInfo&, const OfficeLayoutInfo&) = default;
};

} // namespace vantrel
