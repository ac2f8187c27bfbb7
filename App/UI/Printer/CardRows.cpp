/*
 * Turns a printer's records into rows of label, value and colour that a card can show as they are.
 * printerCard, wifiCard and usbCard each build their list from top to bottom and mark the final
 * row as last. Where a network record and a cable state both exist, the printer and Wi-Fi cards
 * prefer the network record. The functions keep no state of their own; the texts come from L10n at
 * the time of the call, so rows must be built again after a change of language.
 */
#include "Printer/CardRows.h"

#include "Printer/PickerModel.h"
#include "Printer/PrinterColors.h"
#include "Text/Bidi.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <ctime>
#include <fmt/format.h>

namespace vantrel::CardRows {

namespace {

constexpr const char* dot = " \xC2\xB7 ";

// The argument is filled in before the text is cut to its headline. The result is a string of its
// own, so it does not depend on the local text.
std::string shortText(const std::string& key, const std::optional<std::int64_t>& arg = std::nullopt) {
    std::string text = L10n::t(key);
    if (arg)
        text = L10n::fill(text, {std::to_string(*arg)});
    return std::string(L10n::headline(text));
}

SpecRow row(std::string label, std::string value, Palette::Argb color = PrinterColor::ink) {
    SpecRow r;
    r.label = std::move(label);
    r.value = std::move(value);
    r.color = color;
    return r;
}

} // namespace

std::int64_t localMidnight(std::int64_t nowMs) {
    // Rounds down to whole seconds for times before 1970 too, where plain division would round up:
    // -1 ms gives 0 - 1 = -1 s, while 1500 ms gives 1 s.
    const std::time_t now = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // With -1 mktime works out for itself whether summer time applies at midnight. On the day the
    // clocks change, the flag for now can be wrong for midnight and would shift the result by an
    // hour.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

TodayJobs today(const std::vector<std::shared_ptr<JobRecord>>& jobs, std::int64_t nowMs) {
    const std::int64_t start = localMidnight(nowMs);
    TodayJobs t;
    for (const auto& job : jobs) {
        // Null entries are skipped. A job created exactly at midnight counts as today's, and a job
        // with no printed pages still counts as a job.
        if (!job || job->created() < start)
            continue;
        ++t.jobs;
        t.pages += job->pagesPrinted();
    }
    return t;
}

// Below a day the time is given in whole minutes, and at least 1, so 30 s counts as one minute.
// From a day on it is days and hours with the rest dropped: 90000 s is 1 day and 3600 / 3600 = 1
// hour.
std::string uptime(std::int64_t s) {
    if (s < 86400)
        return Counts::duration(s >= 60 ? s / 60 : 1);
    return L10n::t("dur.dh", Counts::days(s / 86400), Counts::hours((s % 86400) / 3600));
}

// Each limit belongs to the better grade: -55 gives 4 bars, -56 and -66 give 3, -67 and -77 give
// 2, and -78 gives 1. No reading gives 0 bars.
Signal signal(std::int64_t rssi) {
    if (rssi >= -55)
        return {L10n::t("signal.good"), 4};
    if (rssi >= -66)
        return {L10n::t("signal.fair"), 3};
    if (rssi >= -77)
        return {L10n::t("signal.weak"), 2};
    return {L10n::t("signal.bad"), 1};
}

// Three and four bars share a colour, and zero or less falls through to the last one.
Palette::Argb barColor(int lit) {
    if (lit >= 3)
        return Palette::good;
    if (lit == 2)
        return PrinterColor::twoBars;
    if (lit == 1)
        return Palette::busy;
    return Palette::bad;
}

std::vector<SpecRow> printerCard(const std::optional<BoardInfo>& r, const std::string& chosenSerial,
                                 const MachineState& state, const UsbState& usb, const TodayJobs& today) {
    std::vector<SpecRow> rows;
    rows.push_back(row(L10n::t("spec.model"), "VANTREL"));
    rows.push_back(row(L10n::t("spec.serial"), Picker::outside(r ? r->serial : chosenSerial)));
    rows.push_back(
        row(L10n::t("spec.pages"), r ? L10n::t("spec.pages.fmt", L10n::number(r->pagesPrinted)) : missing));

    // The engine's state comes from the network record if there is one, else from the cable, else
    // it reads as offline. Only the cable branch changes the colour; the others keep the default
    // ink.
    SpecRow engine = row(L10n::t("spec.engine"), "");
    if (r) {
        // An ota value from 1 to 3 counts as an update in progress, and the machine's state is
        // then shown even if the record says ready. A ready printer with no ota value, or with 0
        // or 4, gets the plain ready text.
        const bool updating = r->ota && *r->ota >= 1 && *r->ota <= 3;
        const std::string text =
            !r->ready || updating ? shortText(state.key(), state.arg) : L10n::t("state.ready");
        // The code reads left to right beside the state in every language, with its own space.
        engine.value = text + dot + Bidi::leftToRight(fmt::format("0x{:04X}", r->engineStatus));
    } else if (usb.connected) {
        engine.value = shortText(usb.key()) + dot + Bidi::leftToRight("USB");
        // The order matters: a condition that needs a hand stays red even while the port is busy
        // or printing. No condition at all counts as ready, and other conditions keep the ink
        // colour.
        if (Picker::needsHand(usb.condition))
            engine.color = Palette::bad;
        else if (usb.portBusy || usb.printing)
            engine.color = PrinterColor::ink;
        else if (!usb.condition || *usb.condition == PrinterCondition::ready)
            engine.color = Palette::good;
    } else {
        engine.value = L10n::t("state.offline");
    }
    rows.push_back(engine);

    rows.push_back(row(L10n::t("spec.uptime"), r ? uptime(r->uptimeSeconds) : missing));
    SpecRow jobs = row(L10n::t("spec.today"),
                       L10n::t("printer.today.fmt", Counts::jobs(today.jobs), Counts::pages(today.pages)));
    jobs.last = true;
    rows.push_back(jobs);
    return rows;
}

std::vector<SpecRow> wifiCard(const std::optional<BoardInfo>& r, const UsbState& usb) {
    std::optional<BoardInfo> shown = r;
    // The cable's record only while the chosen printer is the one on the cable.
    if (!shown && usb.connected && usb.board && !usb.board->ssid.empty())
        shown = usb.board;
    // True when the facts come from the cable's record. The network row then says so and turns
    // grey.
    const bool overUsb = !r && shown;

    std::vector<SpecRow> rows;
    if (!shown) {
        rows.push_back(row(L10n::t("spec.ssid"), L10n::t("wifi.notconnected"), Palette::factLabel));
    } else {
        std::string value;
        // A network record may lack a network name. The row then shows just the kind of link,
        // without a leading dot.
        if (!shown->ssid.empty())
            value = Picker::outside(shown->ssid) + dot;
        value += L10n::t(shown->viaDirectAp ? "spec.link.direct" : "spec.link.lan");
        if (overUsb)
            value += dot + L10n::t("spec.viausb");
        rows.push_back(row(L10n::t("spec.ssid"), value, overUsb ? PrinterColor::grey : PrinterColor::ink));
    }

    SpecRow sig = row(L10n::t("spec.signal"), missing);
    // Over the direct access point an rssi of 0 is taken as no reading. Graded as a number it
    // would pass the -55 limit and show four bars.
    if (shown && !(shown->viaDirectAp && shown->rssi == 0)) {
        const Signal s = signal(shown->rssi);
        sig.value = s.word + dot + Bidi::leftToRight(std::to_string(shown->rssi) + " dBm");
        // Channel 0 means there is none to show.
        if (shown->channel != 0)
            sig.value += dot + Picker::lower(L10n::t("spec.channel")) + " " + std::to_string(shown->channel);
        sig.bars = s.bars;
    }
    rows.push_back(sig);

    rows.push_back(
        row(L10n::t("spec.ip"), shown && !shown->ip.empty() ? Picker::outside(shown->ip) : missing));
    // The fourth row has two forms: the direct network's name when the record has one, else the
    // host, with a dash when that is absent too.
    SpecRow last;
    if (shown && !shown->directNet.empty())
        last = row(L10n::t("spec.dnet"), Picker::outside(shown->directNet));
    else
        last =
            row(L10n::t("spec.host"), shown && !shown->host.empty() ? Picker::outside(shown->host) : missing);
    last.last = true;
    rows.push_back(last);
    return rows;
}

// The chosen printer on the cable gives its name and state. Another printer on the cable gives a
// single row that names it, or shows its serial when nameFor has no name. With nothing on the
// cable the name is still worked out from the chosen serial.
std::vector<SpecRow> usbCard(const UsbState& u, const std::string& chosenSerial) {
    std::string name;
    if (u.connected) {
        name = UsbState::nameFor(u.serial);
    } else if (!u.other.empty()) {
        std::string other = UsbState::nameFor(u.other);
        SpecRow only =
            row(L10n::t("spec.usb.cable"),
                L10n::t("spec.usb.other", other.empty() ? Picker::outside(u.other) : other), Palette::busy);
        only.last = true;
        return {only};
    } else {
        name = UsbState::nameFor(chosenSerial);
    }
    std::vector<SpecRow> rows;
    // The name row is left out when no name is known, so the card then has just the cable row.
    if (!name.empty())
        rows.push_back(row(L10n::t("spec.usb.name"), name));
    SpecRow cable;
    if (u.connected)
        cable = row(L10n::t("spec.usb.cable"), L10n::t("spec.usb.connected") + dot + shortText(u.key()),
                    Picker::needsHand(u.condition) ? Palette::bad : Palette::good);
    else
        cable = row(L10n::t("spec.usb.cable"), L10n::t("usb.notconnected"), PrinterColor::grey);
    cable.last = true;
    rows.push_back(cable);
    return rows;
}

} // namespace vantrel::CardRows
