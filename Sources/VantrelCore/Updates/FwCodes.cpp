/*
 * Turns a printer's refusal code into a result the user interface can show. The code picks a text
 * key from a fixed table, and the printer's own message travels along as the detail.
 */
#include "Updates/FwCodes.h"

#include <array>
#include <utility>

namespace vantrel::FwCodes {

std::string key(std::string_view code) {
    // Several codes may share one text: size, image, chip and model all read as "fw.err.notfw",
    // which FwForce::refused also looks for.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> table{{
        {"busy", "fw.err.busy"},
        {"cable", "fw.err.cable"},
        {"updating", "fw.err.updating"},
        {"auth", "fw.err.auth"},
        {"size", "fw.err.notfw"},
        {"image", "fw.err.notfw"},
        {"chip", "fw.err.notfw"},
        {"model", "fw.err.notfw"},
        {"older", "fw.err.older"},
        {"corrupt", "fw.err.corrupt"},
        {"incomplete", "fw.err.connection"},
        {"flash", "fw.err.flash"},
        {"memory", "fw.err.memory"},
    }};
    for (const auto& [printer, text] : table) {
        if (printer == code)
            return std::string(text);
    }
    return "fw.err.other";
}

FwResult result(const VtlFwResult& answer) {
    FwResult r;
    r.key = key(answer.code);
    // Only the catch-all text needs the raw code.
    if (r.key == "fw.err.other")
        r.arg = answer.code.empty() ? "?" : answer.code;
    r.detail = answer.message;
    return r;
}

} // namespace vantrel::FwCodes
