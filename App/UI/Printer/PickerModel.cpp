/*
 * Turns discovered and joined printers into the plain values a picker card draws, with no widget
 * involved. `view` brings it together: the header is counted and cased, then each local choice
 * gets a title, a chosen mark, chips and a state, while a joined printer gets just its chosen
 * mark. `cloudList` needs the list that `choices` makes, so that one has to run first. Nothing is
 * kept between calls; the language is read anew each time a text is made.
 */
#include "Printer/PickerModel.h"

#include "Base/Ascii.h"
#include "Status/MachineState.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantrel::Picker {

namespace {

std::string recase(std::string_view text, bool up) {
    // The length is passed along because a `string_view` need not end in a null. Mapping the whole
    // string may change its length: a German "ß" becomes "SS" in upper case.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::Locale locale(L10n::locale().c_str());
    if (up)
        u.toUpper(locale);
    else
        u.toLower(locale);
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

std::string upper(std::string_view text) {
    return recase(text, true);
}

std::string outside(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out(static_cast<UChar32>(0x2068));
    // Steps by code point, not by UTF-16 unit, so that a surrogate pair such as an emoji is read
    // and appended whole.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        // A line break turns into a space instead of vanishing, so "A", break, "B" reads "A B" and
        // not "AB". The marks of the next branch are dropped, since a U+2069 inside the text would
        // end the isolate early.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
            out.append(static_cast<UChar32>(' '));
        else if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
                 c == 0x061C)
            continue;
        else
            out.append(c);
    }
    out.append(static_cast<UChar32>(0x2069));
    std::string result;
    out.toUTF8String(result);
    return result;
}

bool needsHand(std::optional<PrinterCondition> condition) {
    if (!condition)
        return false;
    switch (*condition) {
    case PrinterCondition::paperOut:
    case PrinterCondition::jam:
    case PrinterCondition::coverOpen:
    case PrinterCondition::noCartridge:
    case PrinterCondition::serviceError:
        return true;
    default:
        return false;
    }
}
std::string lower(std::string_view text) {
    return recase(text, false);
}

std::vector<PrinterChoice> choices(const std::vector<PrinterDirectory::Entry>& entries) {
    std::vector<PrinterChoice> out;
    for (const auto& e : entries)
        if (e.online())
            out.push_back({e.serial, e.net, e.cable, e.name});
    return out;
}

std::vector<RemotePrinter> cloudList(const std::vector<RemotePrinter>& joined,
                                     const std::vector<PrinterChoice>& choices) {
    std::vector<RemotePrinter> out;
    for (const auto& p : joined) {
        if (p.serial.size() != 12)
            continue;
        // The local row wins over the joined one, and letter case does not matter in the
        // comparison. Entries repeated within `joined` itself are not merged.
        bool local = false;
        for (const auto& c : choices)
            local = local || asciiUpper(c.serial) == asciiUpper(p.serial);
        if (!local)
            out.push_back(p);
    }
    return out;
}

std::string countText(std::size_t local, std::size_t cloud) {
    // One joined printer is enough to choose this wording: 0 local and 2 joined give the cloud
    // text with both counts, 3 and 0 the counted local text, 0 and 0 the not-found text.
    if (cloud > 0)
        return L10n::t("printer.found.cloud", local, cloud);
    if (local > 0)
        return Counts::printersFound(static_cast<std::int64_t>(local));
    return L10n::t("printer.notfound");
}

std::string headerText(std::size_t local, std::size_t cloud, bool sweeping) {
    std::string text;
    if (sweeping)
        text = L10n::t("printer.scanning") + separator;
    return upper(text + countText(local, cloud));
}

bool isCurrent(std::string_view serial, std::string_view mine) {
    return !mine.empty() && asciiUpper(serial) == asciiUpper(mine);
}

std::string title(const PrinterChoice& c, const NameOf& nameOf) {
    // `c.name` only decides whether the callback is asked; the text comes from `nameOf`, and an
    // empty answer falls through to the host name.
    if (!c.name.empty() && nameOf) {
        std::string name = nameOf(c.serial, c.net);
        if (!name.empty())
            return name;
    }
    if (c.net) {
        std::string host = BoardInfo::shortHost(c.net->host);
        if (!host.empty())
            return host;
    }
    std::string cable = UsbState::nameFor(c.serial);
    if (!cable.empty())
        return cable;
    return c.serial;
}

std::optional<RowState> state(const PrinterChoice& c, const UsbState& usb) {
    if (!c.net) {
        if (!usb.connected || asciiUpper(usb.serial) != asciiUpper(c.serial))
            return std::nullopt;
        Severity severity = Severity::ok;
        // The order ranks the facts: a jam while the port is busy gives attention, not info.
        // Anything else short of an idle, ready printer gives info.
        if (needsHand(usb.condition))
            severity = Severity::attention;
        else if (usb.portBusy)
            severity = Severity::info;
        else if (usb.printing || (usb.condition && *usb.condition != PrinterCondition::ready))
            severity = Severity::info;
        return RowState{severity, std::string(L10n::headline(L10n::t(usb.key())))};
    }
    const MachineState m = MachineState::from(*c.net);
    std::string text = L10n::t(m.key());
    if (m.arg)
        text = L10n::fill(text, {std::to_string(*m.arg)});
    return RowState{m.severity(), std::string(L10n::headline(text))};
}

Palette::Argb severityColor(Severity severity) {
    switch (severity) {
    case Severity::ok:
        return Palette::good;
    case Severity::busy:
        return Palette::purple;
    case Severity::info:
        return Palette::info;
    case Severity::attention:
        return Palette::busy;
    case Severity::error:
        return Palette::bad;
    }
    // Catches a value that has no case above and shows it in the error colour.
    return Palette::bad;
}

PickerView view(const std::vector<PrinterChoice>& choices, const std::vector<RemotePrinter>& cloud,
                const std::string& mine, bool sweeping, const UsbState& usb, const NameOf& nameOf) {
    PickerView v;
    // The lists are counted as given, so `cloud` should have been through `cloudList`; a printer
    // in both would be counted and listed twice.
    v.header = headerText(choices.size(), cloud.size(), sweeping);
    v.sweeping = sweeping;
    for (const auto& c : choices) {
        ChoiceRowView row;
        row.choice = c;
        // Only the shown texts go through `outside`; `row.choice` keeps the serial and the record
        // unaltered.
        row.title = outside(title(c, nameOf));
        row.current = isCurrent(c.serial, mine);
        if (c.net)
            row.wifi = outside(c.net->ip);
        row.usb = c.cable;
        row.state = state(c, usb);
        v.rows.push_back(std::move(row));
    }
    for (const auto& p : cloud)
        v.cloud.push_back({p, isCurrent(p.serial, mine)});
    return v;
}

} // namespace vantrel::Picker
