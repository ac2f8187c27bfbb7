/*
 * Turns the facts about a printer and the typed text into everything the sheet shows. The view
 * cleans the text first, then derives the counter, the checks and the save permission from that
 * one cleaned form, so what is judged is what gets sent. The helpers repair bad UTF-8 and do their
 * Unicode work on ICU's UTF-16 strings. A finished save comes back through two functions, one for
 * an answer and one for an exception, and both end in localized text. Nothing is kept between
 * calls.
 */
#include "Printer/RenameSheetModel.h"

#include "Base/Log.h"
#include "Base/Utf8.h"
#include "Discovery/PrinterSet.h"
#include "Status/UsbState.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"
#include "Vtl/VtlProtocol.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantrel::RenameSheetModel {

namespace {

icu::UnicodeString utf16(std::string_view text) {
    const std::string good = repairUtf8(text);
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(good.data(), static_cast<std::int32_t>(good.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU owns the returned instance, so it must not be deleted. Missing normalization data throws
// here, before the fallback in nfc can apply.
const icu::Normalizer2& nfcForm() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !form)
        throw Error("ICU has no NFC data");
    return *form;
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = nfcForm().normalize(utf16(text), status);
    return U_FAILURE(status) ? repairUtf8(text) : utf8(out);
}

// Spaces inside the name stay: "  Lab  2 " becomes "Lab  2". A text of spaces alone becomes empty.
std::string cleaned(std::string_view text) {
    std::string out = nfc(text);
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

// Counts code points, not UTF-16 units: an emoji outside the basic plane is two units but counts
// as one.
std::size_t scalars(std::string_view text) {
    return static_cast<std::size_t>(utf16(text).countChar32());
}

bool isControlOrFormat(char32_t scalar) {
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool hasControlOrFormat(std::string_view text) {
    const icu::UnicodeString s = utf16(text);
    // Steps by whole code points, so a surrogate pair is tested as one character. The zero width
    // joiner is a format character, so emoji joined with it are caught too.
    for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
        if (isControlOrFormat(static_cast<char32_t>(s.char32At(i))))
            return true;
    return false;
}

std::string firstGraphemes(std::string_view text, std::size_t limit) {
    const icu::UnicodeString s = utf16(text);
    if (static_cast<std::size_t>(s.length()) <= limit) // fewer code units than the limit: fewer clusters
        return repairUtf8(text);
    // The root locale keeps the cut independent of the user's language. If ICU gives no iterator,
    // the text comes back uncut.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it)
        return repairUtf8(text);
    it->setText(s);
    std::int32_t end = it->first();
    for (std::size_t n = 0; n < limit; ++n) {
        const std::int32_t next = it->next();
        // The text ran out before the limit, so it is returned whole.
        if (next == icu::BreakIterator::DONE)
            return repairUtf8(text);
        end = next;
    }
    return utf8(s.tempSubString(0, end));
}

bool sameName(std::string_view a, std::string_view b) {
    return nfc(a) == nfc(b);
}

// With a board record the book name is not consulted, even when the host is empty.
std::string reference(const Facts& facts) {
    if (facts.board)
        return facts.board->host.empty() ? facts.serial : BoardInfo::shortHost(facts.board->host);
    if (facts.bookName)
        return *facts.bookName;
    const std::string cable = UsbState::nameFor(facts.serial);
    return cable.empty() ? facts.serial : cable;
}

std::optional<std::string> stateNote(const Facts& facts) {
    if (!facts.board)
        return facts.onCable ? std::nullopt : std::optional<std::string>("printer.rename.offline");
    // The order decides which note wins. A cable lifts the direct-connection note, but an old
    // protocol is still reported over it.
    if (facts.board->viaDirectAp && !facts.onCable)
        return "printer.rename.direct";
    if (facts.board->proto == 1 || facts.board->proto == 2)
        return "printer.rename.old";
    return std::nullopt;
}

View view(const Facts& facts, std::string_view text, bool busy, const std::optional<std::string>& error) {
    View v;
    v.cleaned = cleaned(text);
    v.reference = reference(facts);
    v.subtitle = Bidi::isolate(v.reference) + "  \u00B7  " + facts.serial;
    v.hint = L10n::t("printer.rename.hint", Bidi::isolate(v.reference));
    v.wifiNote = facts.board && !facts.board->directNet.empty();
    const std::size_t count = scalars(v.cleaned);
    v.counter = std::to_string(count) + "/" + std::to_string(VtlProtocol::nameChars);
    // Either limit is enough. The counter shows scalars only, so 20 emoji of four bytes read as 20
    // yet weigh 80 bytes.
    v.tooLong = count > static_cast<std::size_t>(VtlProtocol::nameChars) ||
                v.cleaned.size() > static_cast<std::size_t>(VtlProtocol::nameBytes);
    v.badCharacters = hasControlOrFormat(v.cleaned);
    // An empty name stands for having none, so it is not looked up among the other printers.
    if (!v.cleaned.empty() && facts.sameName)
        v.sameNames = facts.sameName(v.cleaned, facts.serial);
    v.fieldBad = v.tooLong || v.badCharacters || !v.sameNames.empty();
    v.stateNote = stateNote(facts);

    // One line, one message: a failed save comes before the state note, and that before a name
    // clash. Length and bad characters show only through fieldBad and tooLong.
    if (error) {
        v.status = *error;
        v.statusColor = Palette::bad;
    } else if (v.stateNote) {
        v.status = L10n::t(*v.stateNote);
        v.statusColor = Palette::amberText;
    } else if (!v.sameNames.empty()) {
        std::string names;
        for (const auto& serial : v.sameNames) {
            if (!names.empty())
                names += ", ";
            names += Bidi::isolate(facts.nameOf ? facts.nameOf(serial) : serial);
        }
        v.status = L10n::t("printer.rename.same", names);
        v.statusColor = Palette::bad;
    }

    // Without a board the present name counts as empty, so an empty field offers nothing to save.
    // With a board named "Lab", an empty field is a change and may be saved.
    const std::string present = facts.board ? facts.board->name : std::string();
    v.saveAllowed = !busy && !v.tooLong && !v.badCharacters && !v.stateNote && v.sameNames.empty() &&
                    !sameName(v.cleaned, present);
    v.saveTitle = L10n::t(busy ? "printer.rename.saving" : "printer.rename.save");
    return v;
}

std::optional<std::string> answerError(const VtlSetResult& result) {
    switch (result.code) {
    case VtlSetCode::ok:
        return std::nullopt;
    case VtlSetCode::face:
        return L10n::t("printer.rename.direct");
    case VtlSetCode::bad:
        return L10n::t("printer.rename.bad");
    default:
        return L10n::t("printer.rename.failed", result.message);
    }
}

// The pointer must hold an exception, as rethrowing a null one is undefined. Failures other than
// NotSupported share the offline text on screen, while their detail goes to the log.
std::string failureError(const std::exception_ptr& error, const std::string& serial) {
    try {
        std::rethrow_exception(error);
    } catch (const PrinterSet::NotSupported&) {
        return L10n::t("printer.rename.old");
    } catch (...) {
    }
    Log::warn("rename " + serial + ": " + Log::escaped(errorText(error)));
    return L10n::t("printer.rename.offline");
}

} // namespace vantrel::RenameSheetModel
