// What the rename sheet shows and allows, worked out afresh from its facts and the typed text: the
// name as it will be sent (NFC, spaces trimmed at both ends), its length in scalars and UTF-8 bytes
// against the printer's limits, control and format characters, other printers of the same name, and
// whether the printer can take a name at all. Also the 200-character cut of the field and the text
// each answer or failure of a save ends in. Pure and Qt-free; Unicode work through ICU.
#pragma once

#include "Status/BoardInfo.h"
#include "Text/Palette.h"
#include "Vtl/VtlMessages.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::RenameSheetModel {

// The longest text the field keeps, in user-perceived characters (grapheme clusters).
inline constexpr std::size_t fieldGraphemes = 200;

// Unicode helpers the sheet's rules stand on (UTF-8 in and out; bad UTF-8 is repaired first).
std::string nfc(std::string_view text);
// NFC, then U+0020 trimmed at both ends (no other white space).
std::string cleaned(std::string_view text);
std::size_t scalars(std::string_view text);
// A scalar of the general categories Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar);
bool hasControlOrFormat(std::string_view text);
// The first `limit` grapheme clusters of `text` (the text itself when it has no more).
std::string firstGraphemes(std::string_view text, std::size_t limit);
// Canonically equivalent texts compare equal; letter case counts.
bool sameName(std::string_view a, std::string_view b);

struct Facts {
    std::string serial; // upper case
    std::optional<BoardInfo> board;
    bool onCable = false;
    std::optional<std::string> bookName; // the printer book's display name, when it knows the serial
    // The serials of other known printers already called `name`.
    std::function<std::vector<std::string>(const std::string& name, const std::string& except)> sameName;
    // A printer's display name by serial (no status record).
    std::function<std::string(const std::string& serial)> nameOf;
};

struct View {
    std::string cleaned;   // what Save sends
    std::string reference; // the name the printer goes back to when it has none of its own
    std::string subtitle;  // reference · serial
    std::string hint;      // "printer.rename.hint"
    bool wifiNote = false; // "printer.rename.wifi" shows
    std::string counter;   // "n/32"
    bool tooLong = false;  // counter in red
    bool badCharacters = false;
    bool fieldBad = false; // outline in red
    std::string status;    // the status line; empty: none
    Palette::Argb statusColor = 0;
    std::optional<std::string> stateNote; // the key of the state note
    std::vector<std::string> sameNames;   // serials of printers of the same name
    bool saveAllowed = false;
    std::string saveTitle;
};

// The reference name (for the subtitle and the hint).
std::string reference(const Facts& facts);
// The key of the state note, or none.
std::optional<std::string> stateNote(const Facts& facts);
View view(const Facts& facts, std::string_view text, bool busy, const std::optional<std::string>& error);

// The error text of a save's answer; none for a name taken.
std::optional<std::string> answerError(const VtlSetResult& result);
// The error text of a save that threw; any failure but an old printer is logged as a warning.
std::string failureError(const std::exception_ptr& error, const std::string& serial);

} // namespace vantrel::RenameSheetModel
