// The rules of the printing-from-outside screens, without Qt: which printer gets the card, the
// card's state line, whether this computer may add itself, the rows of the details panel, the
// second line of a device box, the footer, the share sheet's offer time and countdown, and the
// join sheet's verdict texts and choice among the codes of a picture. Texts are in the current
// language (`L10n`); colours are palette values (`Palette::Argb`).
#pragma once

#include "Remote/RemoteWire.h"
#include "Status/BoardInfo.h"
#include "Status/UsbState.h"
#include "Text/Palette.h"
#include "Vtl/VtlRemote.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The office screens' own colours: a body ink lighter than the palette's, and the green of a
// finished join.
namespace OfficeColor {
inline constexpr Palette::Argb ink = 0xFF2A2A2A;
inline constexpr Palette::Argb okGreen = 0xFF1F7A34;
inline constexpr Palette::Argb switchOff = 0xFFC9C2CB;
inline constexpr Palette::Argb leftNormal = 0xFF2B2B2B;
} // namespace OfficeColor

// The user's text for a refused remote-management request (code 0 is never shown).
std::string rmText(int code);

// The client name every office command says HELLO with (the printer sees it).
inline constexpr const char* officeClientName = "VANTREL-macOS-remote-office";

namespace RemoteOffice {
// The status record the card stands for: the chosen printer's record from the network (not the
// relay), else the cable's; none when the printer does not report printing from outside or is
// reached only through its own access point.
std::optional<BoardInfo> printer(const std::string& chosenSerial, const std::optional<BoardInfo>& board,
                                 const UsbState& usb);

struct StateLine {
    Palette::Argb color = 0;
    std::string text;
    bool operator==(const StateLine&) const = default;
};
// The dot and the text under the title while the card is on.
StateLine stateLine(const RmInfo* info, std::int64_t link);

// Whether this computer may join printer `serial` itself: not joined yet, refused, or run out.
bool selfAddable(const std::string& serial, std::int64_t nowMs);

struct Row {
    std::string label;
    std::string value;
    Palette::Argb color = 0;
    bool operator==(const Row&) const = default;
};
// The details panel's rows, with `nowMs` this computer's clock (for "today").
std::vector<Row> detailsRows(std::int64_t rssi, const RmInfo& info, const RmHealth& h, std::int64_t nowMs);

// A device's name, else its kind.
std::string displayName(const RmDevice& d);
struct Piece {
    std::string text;
    Palette::Argb color = Palette::muted;
    bool semibold = false;
    bool operator==(const Piece&) const = default;
};
// The second line of a device box, piece by piece.
std::vector<Piece> meta(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs);
bool ranOut(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs);
bool idle(const RmInfo& info, const RmDevice& d);

// The support code in groups of four joined with "-".
std::string supportCode(const std::string& id);
// The footer's line and whether it offers "unblock all".
std::string footerLine(const RmInfo& info);
bool offersUnblockOld(const RmInfo& info);

// How many seconds the share sheet offers a code the printer keeps for `lifeS` seconds: two
// seconds short of it from 18 s on, else at most 15 s, never after the printer dropped it.
std::int64_t offerSeconds(std::int64_t lifeS);
// "m:ss" of the time left (truncated; below one second 0:00).
std::string countdown(std::int64_t leftMs);

// The text of a refused join by the printer's verdict.
std::string refusedText(RemoteVerdict verdict);

// Which of the texts read from a picture the join sheet takes: the first invitation, else the
// first broken one, else the first text; none for no text.
std::optional<std::string> pickInvite(const std::vector<std::string>& texts);

} // namespace RemoteOffice
} // namespace vantrel
