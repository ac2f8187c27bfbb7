/*
 * Builds a text key from layout options and traces a workbook's pages back to their sheets. The
 * key marks unset choices apart from set ones; the tracing repeats each selected sheet once per
 * page and returns the list only if its length equals the page count.
 */
#include "Office/OfficeOptions.h"

#include <algorithm>

namespace vantrel {

namespace {

std::string joined(const std::vector<std::int64_t>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? "," : "") + std::to_string(values[i]);
    }
    return out;
}

std::string fitName(SheetFit fit) {
    switch (fit) {
    case SheetFit::width:
        return "width";
    case SheetFit::page:
        return "page";
    case SheetFit::asFile:
        break;
    }
    return "asFile";
}

} // namespace

bool OfficeOptions::isDefault() const {
    return turn == PageTurn::automatic && !sheets && fit == SheetFit::asFile && !grid;
}

std::string OfficeOptions::key() const {
    std::string out(PageTurns::key(turn));
    out += '|';
    out += sheets ? joined(*sheets) : "*";
    out += '|' + fitName(fit) + '|';
    out += grid ? (*grid ? "1" : "0") : "-";
    return out;
}

std::string officeKindName(OfficeKind kind) {
    return kind == OfficeKind::calc ? "calc" : "writer";
}

std::optional<std::vector<OfficeSheet>>
OfficeLayoutInfo::pageSheets(const std::optional<std::vector<std::int64_t>>& selection,
                             std::int64_t pageCount) const {
    if (kind != OfficeKind::calc) {
        return std::nullopt;
    }
    std::vector<OfficeSheet> out;
    for (const OfficeSheet& sheet : sheets) {
        if (selection && std::find(selection->begin(), selection->end(), sheet.index) == selection->end()) {
            continue;
        }
        // The size test stops the list one entry past pageCount, so a huge reported count cannot
        // fill memory while an excess still shows. With pageCount 3 and sheets of 2 and 5 pages it
        // stops at 4, and 4 != 3 gives nothing.
        for (std::int64_t page = 0; page < sheet.pages && static_cast<std::int64_t>(out.size()) <= pageCount;
             ++page) {
            out.push_back(sheet);
        }
    }
    if (static_cast<std::int64_t>(out.size()) != pageCount) {
        return std::nullopt;
    }
    return out;
}

} // namespace vantrel
