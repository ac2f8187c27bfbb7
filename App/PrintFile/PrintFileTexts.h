// What the print-a-file window shows, as pure functions of the model and the current language:
// the printer rows, the page lines, the navigation text, the Print button's text and the notes.
// The widgets only draw these (App/UI/PrintFile). Main actor only.
#pragma once

#include "PrintFile/PrintFileModel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::PrintFileTexts {

// One printer of the list.
struct PrinterRow {
    std::string name;
    std::string state;                // "Connected" without a status record
    std::optional<std::uint32_t> dot; // the state's colour (0xAARRGGBB); none without a record
    std::string route;                // "USB", "KEL Cloud" or "Wi-Fi"
    std::uint32_t routeColor = 0;
    bool cloud = false; // the relay's cloud goes before the route's name
};

// The queue text of a printer: "" without a record, else busy, free or waiting.
std::string load(const std::optional<BoardInfo>& board);
PrinterRow printerRow(const PrinterDirectory::Entry& entry, const std::optional<BoardInfo>& board);
// The line under the printer list: "" for none.
std::string printerHint(std::size_t picked, std::size_t targets);
// The text of the box without printers.
std::string noPrinters(bool sweeping);

// The line under the page range, and whether it is an error.
struct Line {
    std::string text;
    bool bad = false;
};
Line chosenPages(const PageChoice& pages);

std::string infoLine(PrintFileModel& model);
std::string navText(PrintFileModel& model);
// The Print button's text for a job to `printers` ticked printers.
std::string printLabel(PrintFileModel& model, std::size_t printers);
// +3, 0, -2.
std::string darkness(std::int64_t value);
// The note on the current page's reach to the paper's edge; none before its preview is there.
std::optional<std::string> bleedNote(PrintFileModel& model);
// The note under the preview when the current page is larger than every paper and shrunk onto
// one; none for any other page and before its preview is there.
std::optional<std::string> shrinkNote(PrintFileModel& model);

} // namespace vantrel::PrintFileTexts
