/*
 * Turns a printer's status and remote-management records into what the office screens show: which
 * record counts, ready texts with their colours, and a few yes-or-no answers. The functions keep
 * no state of their own, so a view calls them again whenever it has newer records. Two time units
 * meet here: arguments ending in Ms are milliseconds, while the times inside the records are
 * seconds, where 0 stands for "no such time". Some answers feed others: meta() takes its colour
 * from ranOut() and its last piece from idle(), and footerLine() and offersUnblockOld() test the
 * same two fields so that text and button agree.
 */
#include "Remote/OfficeRules.h"

#include "Base/Ascii.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteHealth.h"
#include "Text/Bidi.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vantrel {

std::string rmText(int code) {
    // Codes without a case of their own, 0 and 1 among them, get the general text, so an
    // unfamiliar code still gives the user a message.
    switch (code) {
    case 2:
        return L10n::t("remote.err.face");
    case 3:
        return L10n::t("remote.err.nodevice");
    case 4:
        return L10n::t("remote.err.notime");
    case 5:
        return L10n::t("remote.err.off");
    case 6:
        return L10n::t("remote.full");
    default:
        return L10n::t("remote.err.bad");
    }
}

namespace RemoteOffice {

namespace {

const std::string dot = "  \xC2\xB7  "; // two spaces, a middle dot, two spaces
const std::string dash = "\xE2\x80\x93";

std::string orDash(const std::optional<int>& v) {
    return v ? std::to_string(*v) : dash;
}

// Compares calendar days in this computer's time zone, not a 24-hour distance: 23:59 and 00:01 are
// two minutes apart and still different days.
bool sameDay(std::int64_t aMs, std::int64_t bMs) {
    const std::time_t a = static_cast<std::time_t>(aMs / 1000);
    const std::time_t b = static_cast<std::time_t>(bMs / 1000);
    std::tm ta{};
    std::tm tb{};
    localtime_r(&a, &ta);
    localtime_r(&b, &tb);
    // The year is needed too, because tm_yday alone is equal for the same day of two years, such
    // as 0 for each 1 January.
    return ta.tm_year == tb.tm_year && ta.tm_yday == tb.tm_yday;
}

} // namespace

std::optional<BoardInfo> printer(const std::string& chosenSerial, const std::optional<BoardInfo>& board,
                                 const UsbState& usb) {
    // Both sides of each comparison are upper-cased, so serials that differ only in letter case
    // count as the same printer.
    const std::string chosen = asciiUpper(chosenSerial);
    std::optional<BoardInfo> candidate;
    // The first match is final. The cable's record is looked at only when the network's is absent,
    // came through the relay or has another serial, not when it fails the test below.
    if (board && !board->viaRemote && asciiUpper(board->serial) == chosen)
        candidate = board;
    else if (usb.connected && usb.board && asciiUpper(usb.board->serial) == chosen)
        candidate = usb.board;
    // The printer's own access point rules a record out only without a cable: viaDirectAp together
    // with viaUsb still passes.
    if (!candidate || !candidate->remoteOn || (candidate->viaDirectAp && !candidate->viaUsb))
        return std::nullopt;
    return candidate;
}

StateLine stateLine(const RmInfo* info, std::int64_t link) {
    // Only link 3 goes on to the health figures. Values not listed, such as 0 or 1, read as still
    // connecting.
    switch (link) {
    case 2:
        return {Palette::busy, L10n::t("remote.state.notime")};
    case 4:
        return {Palette::busy, L10n::t("remote.state.paused")};
    case 5:
        return {Palette::bad, L10n::t("remote.state.nonet")};
    case 3:
        break;
    default:
        return {Palette::busy, L10n::t("remote.state.connecting")};
    }
    if (!info || !info->health)
        return {Palette::good, L10n::t("remote.state.up")};
    const RmHealth& h = *info->health;
    // The latest round trip comes first here and the average is the fallback, the reverse of
    // detailsRows(). Without either, the line says only that the link is up, since the longer text
    // needs a number.
    const std::optional<int> ms = h.rttMs ? h.rttMs : h.avgMs;
    if (!ms)
        return {Palette::good, L10n::t("remote.state.up")};
    // Gray and the dash stay in place for an unknown grade, so that case still shows its
    // milliseconds but no verdict.
    Palette::Argb color = Palette::gray;
    std::string label = dash;
    switch (RemoteHealth::ofPrinter(h, info->now)) {
    case HealthGrade::unknown:
        break;
    case HealthGrade::good:
        color = Palette::good;
        label = L10n::t("health.good");
        break;
    case HealthGrade::slow:
        color = Palette::busy;
        label = L10n::t("health.slow");
        break;
    case HealthGrade::poor:
        color = Palette::bad;
        label = L10n::t("health.poor");
        break;
    case HealthGrade::down:
        color = Palette::bad;
        label = L10n::t("health.down");
        break;
    }
    return {color, L10n::t("remote.state.uphealth", label, std::to_string(*ms))};
}

bool selfAddable(const std::string& serial, std::int64_t nowMs) {
    const auto joined = RemoteBook::bySerial(asciiUpper(serial));
    if (!joined)
        return true;
    // These two stored verdicts mean the earlier join no longer counts, so joining is offered
    // again without looking at its expiry.
    if (joined->lastVerdict == "Unknown" || joined->lastVerdict == "Blocked")
        return true;
    return joined->expired(nowMs);
}

std::vector<Row> detailsRows(std::int64_t rssi, const RmInfo& info, const RmHealth& h, std::int64_t nowMs) {
    std::vector<Row> rows;
    std::string server = "KEL Cloud";
    // An empty city leaves the server name alone. Otherwise each part is isolated, so that Latin
    // names keep their place inside a right-to-left line.
    if (const std::string city = RemoteText::city(h.colo); !city.empty())
        server =
            Bidi::isolate(server) + " \xC2\xB7 " + Bidi::isolate(city) + " (" + L10n::t("remote.auto") + ")";
    rows.push_back({L10n::t("remote.h.server"), server, OfficeColor::ink});

    if (!h.rttMs && !h.avgMs) {
        rows.push_back({L10n::t("remote.h.latency"), dash, Palette::gray});
    } else {
        // The colour follows the average, which one slow round trip moves less, and uses the
        // latest value only when there is no average. 499 ms is good, 500 to 2000 is busy, 2001 is
        // bad.
        const int m = h.avgMs ? *h.avgMs : *h.rttMs;
        const Palette::Argb c = m < 500 ? Palette::good : m <= 2000 ? Palette::busy : Palette::bad;
        rows.push_back({L10n::t("remote.h.latency"),
                        L10n::t("remote.h.latency.fmt", orDash(h.rttMs), orDash(h.avgMs), orDash(h.maxMs)),
                        c});
    }

    if (h.upSince == 0) {
        rows.push_back({L10n::t("remote.h.since"), L10n::t("health.down"), Palette::bad});
    } else {
        const std::int64_t upMs = h.upSince * 1000;
        // A link up since today shows just the time of day; an older one gets the fuller form.
        std::string when = sameDay(upMs, nowMs) ? RemoteText::clock(upMs) : RemoteText::when(h.upSince);
        // The span uses the record's own clock for both ends, not nowMs, so a wrong clock on this
        // computer does not distort it. The floor of 0 covers a start later than info.now.
        when += "  (" + RemoteText::span(std::max<std::int64_t>(0, info.now - h.upSince)) + ")";
        rows.push_back({L10n::t("remote.h.since"), when, OfficeColor::ink});
    }

    if (h.lastDrop == 0) {
        rows.push_back({L10n::t("remote.h.drops"), "0", h.drops > 0 ? Palette::amberText : OfficeColor::ink});
    } else {
        rows.push_back({L10n::t("remote.h.drops"),
                        L10n::t("remote.h.drops.last", std::to_string(h.drops), RemoteText::when(h.lastDrop),
                                RemoteText::why(static_cast<int>(h.lastWhy))),
                        h.drops > 0 ? Palette::amberText : OfficeColor::ink});
    }

    // An rssi of 0 means no reading, and the row is left out.
    if (rssi != 0) {
        // The word has four steps and the colour three: -55 is good, -56 to -66 fair, -67 to -77
        // weak, -78 and below bad. Good and fair share the green, so -60 dBm reads "fair" in
        // green.
        const char* word = rssi > -56    ? "signal.good"
                           : rssi >= -66 ? "signal.fair"
                           : rssi >= -77 ? "signal.weak"
                                         : "signal.bad";
        const Palette::Argb c = rssi >= -66 ? Palette::good : rssi >= -77 ? Palette::amberText : Palette::bad;
        rows.push_back({L10n::t("remote.h.wifi"),
                        L10n::t(word) + " \xC2\xB7 " + Bidi::leftToRight(std::to_string(rssi) + " dBm"), c});
    }

    if (info.seen) {
        // A device whose connection state is not known counts as not connected.
        const auto n = std::count_if(info.devices.begin(), info.devices.end(),
                                     [&](const RmDevice& d) { return info.connected(d.fp).value_or(false); });
        if (n == 0)
            rows.push_back({L10n::t("remote.h.live"), L10n::t("remote.h.live.none"), OfficeColor::ink});
        else
            rows.push_back({L10n::t("remote.h.live"),
                            Counts::devicesConnected(n, static_cast<std::int64_t>(info.devices.size())),
                            Palette::good});
    }

    rows.push_back({L10n::t("remote.h.secure"), L10n::t("remote.h.secure.v"), OfficeColor::ink});
    return rows;
}

std::string displayName(const RmDevice& d) {
    return d.name.empty() ? RemoteText::kind(d.kind) : d.name;
}

bool ranOut(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs) {
    // Without an end time a device never runs out, and without the record's clock nothing can be
    // compared, so both give false.
    if (d.until == 0 || info.now == 0)
        return false;
    // The record's clock is carried forward by the time passed since it arrived. With now 1000,
    // sinceMs 1500 and until 1001 the sum is 1001.5, so the device has run out; the fraction is
    // why this is done in double.
    return static_cast<double>(sinceMs) / 1000.0 + static_cast<double>(info.now) >=
           static_cast<double>(d.until);
}

bool idle(const RmInfo& info, const RmDevice& d) {
    if (info.now == 0)
        return false;
    // A device that never connected is measured from the day it was added, so a new one is not
    // idle at once.
    const std::int64_t mark = d.last != 0 ? d.last : d.added;
    // 7,776,000 seconds are 90 days; exactly 90 days is not idle yet.
    return mark + 7'776'000 < info.now;
}

std::vector<Piece> meta(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs) {
    std::vector<Piece> pieces;
    pieces.push_back({RemoteText::kind(d.kind) + dot});
    pieces.push_back({RemoteText::left(d.until, info.now, std::max<std::int64_t>(0, sinceMs)),
                      ranOut(info, d, sinceMs) ? Palette::bad : OfficeColor::leftNormal, true});
    pieces.push_back({dot + (d.last != 0 ? L10n::t("remote.last", RemoteText::when(d.last))
                                         : L10n::t("remote.last.never"))});
    int pages = 0;
    // The sum reaches only as far back as the log in the record, so it is a recent count and not a
    // total. A sum of 0 adds no piece.
    for (const auto& line : info.log) {
        if (line.fp == d.fp)
            pages += line.pages;
    }
    if (pages > 0)
        pieces.push_back({dot + Counts::pagesRecently(pages)});
    if (idle(info, d)) {
        pieces.push_back({dot});
        pieces.push_back({L10n::t("remote.idle"), Palette::amberText});
    }
    return pieces;
}

std::string supportCode(const std::string& id) {
    std::string out;
    // The last group may be shorter: "ABCDEFGHIJ" becomes "ABCD-EFGH-IJ". An empty id gives an
    // empty string.
    for (std::size_t i = 0; i < id.size(); i += 4) {
        if (i > 0)
            out += '-';
        out += id.substr(i, 4);
    }
    return out;
}

std::string footerLine(const RmInfo& info) {
    std::string line = L10n::t("remote.support", supportCode(info.id));
    // Where the record has blockedDevices, this count is worded as blocks made earlier, and that
    // is exactly when offersUnblockOld() is true.
    if (info.blocked >= 1)
        line += dot +
                (info.blockedDevices ? Counts::blockedEarlier(info.blocked) : Counts::blocked(info.blocked));
    return line;
}

bool offersUnblockOld(const RmInfo& info) {
    return info.blockedDevices.has_value() && info.blocked > 0;
}

std::int64_t offerSeconds(std::int64_t lifeS) {
    // The two branches meet without a jump: 17 gives 15 and 18 gives 16. Short lives pass
    // unchanged, 10 gives 10, and a negative one gives 0.
    if (lifeS >= 18)
        return lifeS - 2;
    return std::clamp<std::int64_t>(lifeS, 0, 15);
}

std::string countdown(std::int64_t leftMs) {
    // Negative time also ends at 0, so the text never shows a minus sign. 125,999 ms is 125 s and
    // prints 2:05; minutes do not roll into hours, so one hour prints 60:00.
    const std::int64_t s = leftMs < 1000 ? 0 : leftMs / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return buf;
}

std::string refusedText(RemoteVerdict verdict) {
    switch (verdict) {
    case RemoteVerdict::badInvite:
        return L10n::t("remote.join.badinvite");
    case RemoteVerdict::full:
        return L10n::t("remote.join.full");
    case RemoteVerdict::blocked:
        return L10n::t("remote.join.blocked");
    case RemoteVerdict::off:
        return L10n::t("remote.join.off");
    case RemoteVerdict::noTime:
        return L10n::t("remote.join.notime");
    default:
        return L10n::t("remote.join.refused");
    }
}

std::optional<std::string> pickInvite(const std::vector<std::string>& texts) {
    // Two separate passes are needed: in a single one, a broken invitation early in the picture
    // would win over a sound one after it.
    for (const auto& t : texts) {
        if (RemoteWire::classify(t) == RemoteWire::Scan::invite)
            return t;
    }
    for (const auto& t : texts) {
        if (RemoteWire::classify(t) == RemoteWire::Scan::brokenInvite)
            return t;
    }
    if (texts.empty())
        return std::nullopt;
    return texts.front();
}

} // namespace RemoteOffice
} // namespace vantrel
