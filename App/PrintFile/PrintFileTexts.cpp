/*
 * Turns printer records, page choices and the print model into the finished, translated strings
 * the window shows. The functions keep nothing between calls, so a caller has to ask again after
 * the model or the language changes. printerRow takes its queue wording from load, and the line
 * under the range and the Print button both count the pages of a PageChoice. Where a function
 * returns an empty string or an empty optional, there is nothing to show.
 */
#include "PrintFile/PrintFileTexts.h"

#include "Raster/PageRange.h"
#include "Status/MachineState.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "Text/Palette.h"

#include <algorithm>

namespace vantrel::PrintFileTexts {

std::string load(const std::optional<BoardInfo>& board) {
    if (!board)
        return {};
    // The larger of the listed jobs and the reported total counts: 3 listed with a total of 7
    // gives 7, and 3 listed with a total of 0 still gives 3.
    const auto waiting =
        std::max<std::int64_t>(static_cast<std::int64_t>(board->queue.size()), board->queueTotal);
    // A job in any phase but idle wins over the count, so a printer with nothing waiting still
    // reads as busy.
    if (board->jobPhase != BoardJobPhase::idle)
        return L10n::t("file.printer.busy", waiting);
    if (waiting == 0)
        return L10n::t("file.printer.idle");
    return L10n::t("file.printer.waiting", waiting);
}

PrinterRow printerRow(const PrinterDirectory::Entry& entry, const std::optional<BoardInfo>& board) {
    PrinterRow row;
    row.name = entry.name;
    if (entry.cable) {
        row.route = "USB";
        row.routeColor = 0xFF93278F;
    } else if (entry.net && entry.net->viaRemote) {
        row.route = "KEL Cloud";
        row.routeColor = Palette::deep;
        row.cloud = true;
    } else {
        row.route = "Wi-Fi";
        row.routeColor = 0xFF2B6CB0;
    }
    // Without a record there is no severity to colour, so dot stays unset and only the name and
    // route are filled in.
    if (!board) {
        row.state = L10n::t("spec.usb.connected");
        return row;
    }
    const MachineState state = MachineState::from(*board);
    switch (state.severity()) {
    case Severity::ok:
        row.dot = 0xFF2E9E44;
        break;
    case Severity::busy:
    case Severity::info:
        row.dot = 0xFF2B6CB0;
        break;
    case Severity::attention:
        row.dot = 0xFFE88A1A;
        break;
    case Severity::error:
        row.dot = 0xFFC0392B;
        break;
    }
    std::string title = L10n::t(state.key());
    if (state.arg) {
        const std::string digits = std::to_string(*state.arg);
        // The search resumes behind the inserted digits, so the loop moves forward through the
        // title and ends.
        for (std::size_t at = title.find("{0}"); at != std::string::npos;
             at = title.find("{0}", at + digits.size()))
            title.replace(at, 3, digits);
    }
    // Only the part before the first spaced dash is kept: "A – B" becomes "A". A title that begins
    // with the dash stays whole, as cutting there would empty it.
    if (const auto cut = title.find(" – "); cut != std::string::npos && cut > 0)
        title.resize(cut);
    // While printing, the queue text replaces the title; in other states it follows the title.
    const std::string queue = load(board);
    if (queue.empty())
        row.state = title;
    else if (state.key() == "state.printing")
        row.state = queue;
    else
        row.state = title + "  ·  " + queue;
    return row;
}

// One ticked printer needs no hint, and neither does an empty selection when there are no targets
// to pick from.
std::string printerHint(std::size_t picked, std::size_t targets) {
    if (picked >= 2)
        return L10n::t("file.printer.each");
    if (picked == 0 && targets > 0)
        return L10n::t("file.printer.pick");
    return {};
}

std::string noPrinters(bool sweeping) {
    return L10n::t(sweeping ? "file.printer.searching" : "file.printer.none");
}

Line chosenPages(const PageChoice& pages) {
    // A bad range is reported before the pages are looked at, with a wording of its own for a
    // one-page document.
    if (!pages.rangeValid())
        return {pages.count() == 1 ? L10n::t("file.range.bad.one") : L10n::t("file.range.bad", pages.count()),
                true};
    const auto chosen = pages.pages();
    if (chosen.empty())
        return {L10n::t("file.pick.none"), true};
    const auto count = static_cast<std::int64_t>(chosen.size());
    if (count == pages.count())
        return {Counts::allPages(count), false};
    return {Counts::somePages(count, pages.count(), PageRange::format(chosen, 8)), false};
}

std::string infoLine(PrintFileModel& model) {
    const FilePick& pick = model.pick();
    const std::int64_t n = model.pages.get().count();
    if (pick.kind != JobDoc::pdf)
        return Counts::photos(n);
    std::string kind = "PDF";
    if (pick.office) {
        // Once model.info holds a value, its kind decides between Excel and Word; until then the
        // picked file's own spreadsheet() does.
        const auto& info = model.info.get();
        const bool calc = info ? info->kind == OfficeKind::calc : pick.office->spreadsheet();
        kind = calc ? "Excel" : "Word";
    }
    return Counts::filePages(n) + " · " + kind;
}

std::string navText(PrintFileModel& model) {
    const std::int64_t n = model.pages.get().count();
    // The index is clamped to the document: cur 7 with 5 pages gives b = 4, shown as page 5. With
    // no pages b is -1, and the text gets 0 for both numbers.
    const std::int64_t b = std::min(std::max<std::int64_t>(model.cur.get(), 0), n - 1);
    // n >= 1 keeps b from being negative when it is cast to an index, and the size check covers a
    // sheet list shorter than the pages.
    if (const auto& info = model.info.get(); info && n >= 1) {
        if (auto sheets = info->pageSheets(model.opts.get().sheets, n);
            sheets && b < static_cast<std::int64_t>(sheets->size()))
            return L10n::t("file.preview.page.sheet", b + 1, n, (*sheets)[static_cast<std::size_t>(b)].name);
    }
    return L10n::t("file.preview.page", b + 1, n);
}

std::string printLabel(PrintFileModel& model, std::size_t printers) {
    if (model.busy.get())
        return L10n::t("file.print.busy");
    const PageChoice& pages = model.pages.get();
    if (!pages.ready())
        return L10n::t("file.print");
    const auto p = static_cast<std::int64_t>(pages.pages().size());
    const std::int64_t c = model.copies.get();
    // Rounding comes before the multiplication because each copy starts on a new sheet: 5 pages in
    // 3 copies take 3 * 3 = 9 sheets, not the 8 that 15 pages in one run would take.
    const std::int64_t sheets = (p + 1) / 2 * c;
    // Each count is a phrase in the form its own number asks for ("Print 5 pages × 3 copies on 9 sheets").
    std::string text;
    // When dupWhy gives a value, the label falls back to the forms without sheets, even with
    // duplex set.
    if (model.opt.get().duplex && !model.dupWhy()) {
        // Two pages make one sheet.
        text = c >= 2
                   ? L10n::t("file.print.label.duplex.copies", Counts::printPages(p), Counts::printCopies(c),
                             Counts::printSheets(sheets))
                   : L10n::t("file.print.label.duplex", Counts::printPages(p), Counts::printSheets(sheets));
    } else if (c < 2) {
        text = L10n::t("file.print.label", Counts::printPages(p));
    } else {
        text = L10n::t("file.print.label.copies", Counts::printPages(p), Counts::printCopies(c));
    }
    if (printers >= 2)
        text += Counts::printPrinters(static_cast<std::int64_t>(printers));
    return text;
}

// to_string writes the minus itself, so only values above zero need a sign added.
std::string darkness(std::int64_t value) {
    return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

std::optional<std::string> bleedNote(PrintFileModel& model) {
    // No value and a false value differ: the first gives no note at all, the second the note for a
    // page without bleed.
    const auto bleed = model.worker().bleed(model.cur.get());
    if (!bleed)
        return std::nullopt;
    const JobPrintOptions& o = model.opt.get();
    if (!*bleed)
        return L10n::t("file.options.nobleed");
    if (o.fullBleedFit)
        return L10n::t("file.options.bleed.fit", PrintFileModel::mm(o.fullBleedMarginMm));
    return L10n::t("file.options.bleed.actual");
}

std::optional<std::string> shrinkNote(PrintFileModel& model) {
    const auto paper = model.worker().shrunk(model.cur.get());
    if (!paper)
        return std::nullopt;
    return L10n::t("file.preview.shrunk", std::string(Papers::key(*paper)));
}

} // namespace vantrel::PrintFileTexts
