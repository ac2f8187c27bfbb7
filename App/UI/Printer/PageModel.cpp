/*
 * Turns one snapshot of driver facts into what the Printer tab draws and asks. `PrinterFacts::of`
 * does the reading; `PrinterPage::view` and its helpers then work from that snapshot and the
 * current language alone, so a test can fill in the facts by hand. The `PrinterQuestion` factories
 * pack texts together with a closure that owns copies of the values it acts on. `WatchHold` is the
 * one stateful piece: each of its events stores a flag and lets `sync` take or drop the token.
 */
#include "Printer/PageModel.h"

#include "Base/Ascii.h"
#include "Driver/PrintersFace.h"
#include "Remote/OfficeRules.h"
#include "Text/L10n.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantrel {

namespace {

// `text` without white space and line ends at either end.
std::string trimmed(const std::string& text) {
    // Works on code points, not bytes, so Unicode spaces such as U+00A0 go too and a surrogate
    // pair is not split. Text of white space alone ends with start equal to end and gives an empty
    // string.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start)))
        start = u.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1))))
        end = u.moveIndex32(end, -1);
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// The first `count` user-perceived characters of `text`, or none when it has no more than that.
std::optional<std::string> cutGraphemes(const std::string& text, int count) {
    // Steps over `count` boundaries, then tries one more to learn whether anything is left. With a
    // count of 3, "abcd" gives "abc", while "abc" gives none because the fourth step finds the
    // end. None also comes back when ICU can't make the iterator, so the caller then keeps the
    // text whole.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return std::nullopt;
    it->setText(u);
    int32_t at = it->first();
    for (int i = 0; i < count; ++i) {
        at = it->next();
        if (at == icu::BreakIterator::DONE)
            return std::nullopt;
    }
    if (it->next() == icu::BreakIterator::DONE)
        return std::nullopt; // exactly `count`
    std::string out;
    u.tempSubString(0, at).toUTF8String(out);
    return out;
}

// Strips ASCII colons at both ends and keeps those inside. Going byte by byte is sound in UTF-8,
// where ':' is not part of a longer sequence.
std::string withoutColons(std::string text) {
    while (!text.empty() && text.front() == ':')
        text.erase(text.begin());
    while (!text.empty() && text.back() == ':')
        text.pop_back();
    return text;
}

} // namespace

PrinterFacts PrinterFacts::of(PrintersFace printers, std::int64_t nowMs) {
    PrinterFacts f;
    f.chosen = printers.chosenSerial();
    f.cloudOnly = printers.cloudOnly();
    auto& directory = printers.directory();
    f.entries = directory.entries();
    f.joined = RemoteBook::all();
    f.sweeping = directory.sweeping();
    f.board = printers.board();
    f.usb = printers.usb();
    f.state = printers.state();
    f.today = CardRows::today(printers.jobs(), nowMs);
    // The three name functions hold the directory by reference, so the facts must not outlive it.
    // They also ask it when called, unlike the other fields, which are values read here.
    f.nameOf = [&directory](const std::string& serial, const std::optional<BoardInfo>& record) {
        return directory.nameOf(serial, record);
    };
    f.plainNameOf = [&directory](const std::string& serial, const std::optional<BoardInfo>& record) {
        return directory.plainNameOf(serial, record);
    };
    f.sameName = [&directory](const std::string& name, const std::string& except) {
        return directory.sameName(name, except);
    };
    // Has to follow the reads of `chosen`, `board` and `usb`, which it takes from `f`.
    f.office = RemoteOffice::printer(f.chosen, f.board, f.usb);
    return f;
}

namespace PrinterPage {

// The driver's record wins even while a cable is connected. With neither, the name has to come
// from the serial alone.
std::optional<BoardInfo> displayRecord(const PrinterFacts& facts) {
    if (facts.board)
        return facts.board;
    if (facts.usb.connected)
        return facts.usb.board;
    return std::nullopt;
}

// `nameOf` may be unset in facts made by hand, which counts as an empty name. The result is raw:
// `view` and `PrinterQuestion::forget` pass it through `Picker::outside` before showing it.
std::string printerName(const PrinterFacts& facts) {
    const auto record = displayRecord(facts);
    std::string name = facts.nameOf ? facts.nameOf(facts.chosen, record) : std::string();
    if (!name.empty())
        return name;
    // The directory gave none: the next steps of a row's title.
    return Picker::title(PrinterChoice{facts.chosen, record, false, ""}, {});
}

// Compares the plain name, since the tag in the display name would hide the very clash looked for.
// The chosen serial is passed as the exception so that the printer doesn't clash with itself.
bool nameClash(const PrinterFacts& facts) {
    if (facts.chosen.empty() || !facts.plainNameOf || !facts.sameName)
        return false;
    return !facts.sameName(facts.plainNameOf(facts.chosen, displayRecord(facts)), facts.chosen).empty();
}

std::string subtitle(std::size_t local, std::size_t cloud, bool sweeping) {
    std::string text;
    if (sweeping)
        text = L10n::t("printer.scanning") + Picker::separator;
    return text + Picker::countText(local, cloud) + Picker::separator + L10n::t("printer.picker.hint");
}

PageView view(const PrinterFacts& facts, bool open) {
    PageView v;
    // Both lists are made even when the picker is closed, because the subtitle counts them; an
    // open picker gets the same two, so its rows and the counts agree.
    const auto choices = Picker::choices(facts.entries);
    const auto cloud = Picker::cloudList(facts.joined, choices);
    const bool chosen = !facts.chosen.empty();

    HeaderView& h = v.header;
    h.chosen = chosen;
    h.title = chosen ? Picker::outside(printerName(facts)) : L10n::t("printer.picker.none");
    h.label = withoutColons(L10n::t("printer.current"));
    if (nameClash(facts))
        h.clash = L10n::t("printer.samename") + Picker::separator;
    h.subtitle = subtitle(choices.size(), cloud.size(), facts.sweeping);
    h.open = open;
    h.rename = chosen && !facts.cloudOnly;
    h.forget = chosen;

    if (open)
        v.picker = Picker::view(choices, cloud, facts.chosen, facts.sweeping, facts.usb, facts.nameOf);

    // With no printer chosen the card fields below keep their defaults, so a change in the
    // driver's board or cable state alone doesn't make two such views differ there.
    v.chosen = chosen;
    if (chosen) {
        v.printerRows = CardRows::printerCard(facts.board, facts.chosen, facts.state, facts.usb, facts.today);
        v.second = facts.cloudOnly ? SecondCard::cloud : SecondCard::wifi;
        if (!facts.cloudOnly)
            v.wifiRows = CardRows::wifiCard(facts.board, facts.usb);
        // A cloud-only printer gets the cable card only while a cable has something to say: a
        // connected printer or a different one. Other printers have it at all times.
        v.usbCard = !facts.cloudOnly || facts.usb.connected || facts.usb.otherPrinter();
        if (v.usbCard)
            v.usbRows = CardRows::usbCard(facts.usb, facts.chosen);
        v.office = facts.office;
    }
    return v;
}

// The notes are trimmed before the cut, so blanks at the start don't use up the 1500, and again
// after it, so the ellipsis follows a visible character. Notes of 1501 characters lose their last
// one and gain "…"; notes of 1500 stay as they are. Empty notes leave out their heading as well.
std::string confirmText(const BoardInfo& record, const FwManifest& release, const std::string& language) {
    std::string notes = trimmed(release.notesFor(language));
    if (auto cut = cutGraphemes(notes, 1500))
        notes = trimmed(*cut) + "\xE2\x80\xA6";
    std::string text = L10n::t("fw.confirm", record.firmware, release.version);
    if (!notes.empty())
        text += "\n\n" + L10n::t("fw.notes", release.version) + "\n" + notes;
    return text;
}

// Serials are compared in upper case, so "ab12" matches "AB12". A network record is taken as
// given, while the driver's and the cable's must belong to the chosen serial. `onCable` is set
// whichever record wins.
RenameTarget renameTarget(const PrinterFacts& facts, const std::optional<BoardInfo>& network) {
    RenameTarget t;
    t.serial = asciiUpper(facts.chosen);
    t.onCable = facts.usb.connected && asciiUpper(facts.usb.serial) == t.serial;
    if (network)
        t.board = network;
    else if (facts.board && asciiUpper(facts.board->serial) == t.serial)
        t.board = facts.board;
    else if (t.onCable)
        t.board = facts.usb.board;
    return t;
}

} // namespace PrinterPage

PrinterQuestion PrinterQuestion::forget(const std::string& printerName, std::function<void()> forget) {
    PrinterQuestion q;
    q.kind = Kind::forget;
    q.title = L10n::t("printer.forget");
    q.message = L10n::t("printer.forget.ask", Picker::outside(printerName));
    q.accept = L10n::t("common.yes");
    q.cancel = L10n::t("common.no");
    q.destructive = true;
    q.act = std::move(forget);
    return q;
}

PrinterQuestion PrinterQuestion::forgetCloud(const RemotePrinter& printer,
                                             std::function<void(const std::string& id)> forgetRemote) {
    PrinterQuestion q;
    q.kind = Kind::forgetCloud;
    q.title = L10n::t("remote.mine.forget");
    q.message = L10n::t("remote.confirm.forget",
                        Picker::outside(printer.name.empty() ? printer.serial : printer.name));
    q.accept = L10n::t("common.yes");
    q.cancel = L10n::t("common.no");
    q.destructive = true;
    // Keeps its own copy of the id, so the answer still works after the list that held `printer`
    // has been rebuilt.
    q.act = [forgetRemote = std::move(forgetRemote), id = printer.id] { forgetRemote(id); };
    return q;
}

PrinterQuestion PrinterQuestion::update(const BoardInfo& record, const FwManifest& release,
                                        const std::string& language,
                                        std::function<void(const BoardInfo&, const FwManifest&)> start) {
    PrinterQuestion q;
    q.kind = Kind::update;
    q.title = L10n::t("fw.confirm.title");
    q.message = PrinterPage::confirmText(record, release, language);
    q.accept = L10n::t("fw.update");
    q.cancel = L10n::t("common.cancel");
    // Record and release are copied, so the update starts with the versions named in the message
    // even if newer facts arrive while the question is open.
    q.act = [start = std::move(start), record, release] { start(record, release); };
    return q;
}

// The offer kind doesn't change the text. `accept` stays empty, and `act` is an empty lambda
// rather than an unset function, because calling an unset `std::function` throws.
PrinterQuestion PrinterQuestion::steps(FwOfferKind, const FwManifest& release) {
    PrinterQuestion q;
    q.kind = Kind::steps;
    q.title = L10n::t("fw.steps.title");
    q.message = L10n::t("fw.steps", release.version);
    q.cancel = L10n::t("common.ok");
    q.act = [] {};
    return q;
}

PrinterQuestion PrinterQuestion::copy(const FwManifest& release, const std::string& driveRoot,
                                      std::function<void(const FwManifest&)> copyToDrive) {
    PrinterQuestion q;
    q.kind = Kind::copy;
    q.title = L10n::t("fw.confirm.title");
    q.message = L10n::t("fw.drive.ask", release.version, driveRoot);
    q.accept = L10n::t("fw.drive.copy");
    q.cancel = L10n::t("common.cancel");
    // Only the release is handed on; `driveRoot` serves the message alone.
    q.act = [copyToDrive = std::move(copyToDrive), release] { copyToDrive(release); };
    return q;
}

void WatchHold::appear(bool windowVisible) {
    shown_ = true;
    visible_ = windowVisible;
    sync();
}

// `visible_` keeps its value, which does no harm: the next `appear` sets it afresh.
void WatchHold::disappear() {
    shown_ = false;
    sync();
}

void WatchHold::windowVisible(bool visible) {
    visible_ = visible;
    sync();
}

// Safe to repeat: a second call with the same flags changes nothing. `holding_` is kept apart from
// `token_` so that a null token from `take_` still counts as held and isn't asked for again.
// Without a `take_` nothing is ever held.
void WatchHold::sync() {
    if (shown_ && visible_) {
        if (!holding_ && take_) {
            token_ = take_();
            holding_ = true;
        }
    } else if (holding_) {
        // Cleared before the token goes, so code run by the token's destruction already sees
        // `held()` as false.
        holding_ = false;
        token_.reset();
    }
}

} // namespace vantrel
