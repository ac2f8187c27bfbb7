/*
 * Turns notices into the plain values the panel draws: texts, colours, a glyph and flags. `row`
 * goes in steps: accent and glyph first, then title and second line by kind, the meta line, and
 * last the chip by state. It calls `hhmm` and `after` for the times. The texts are fixed in the
 * language of the moment, so rows must be made again when it changes.
 */
#include "Panels/BellRows.h"

#include "Text/Bidi.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <cmath>
#include <ctime>
#include <fmt/format.h>

namespace vantrel::BellRows {

Heading heading(const std::vector<Notice>& notices) {
    Heading h;
    for (const auto& n : notices) {
        h.readAll = h.readAll || !n.read;
        // A notice whose state is `none` counts here too; an open one does not.
        h.clear = h.clear || n.state != NoticeState::open;
    }
    return h;
}

std::optional<std::string> after(double seconds) {
    const double m = std::round(seconds / 60.0); // halves away from zero
    // 29 seconds round to 0 and give none, 30 give 1 minute and 90 give 2. Written as a negation,
    // the test also turns away NaN.
    if (!(m >= 1))
        return std::nullopt;
    return Counts::duration(static_cast<std::int64_t>(m));
}

std::string hhmm(std::int64_t wallMs) {
    // Rounds down before 1970 as well: -1 ms gives second -1, where plain division would give 0.
    const auto seconds = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return fmt::format("{:02}:{:02}", parts.tm_hour, parts.tm_min);
}

Row row(const Notice& n) {
    Row r;
    r.id = n.id;
    r.unread = !n.read;
    r.serial = n.serial;
    r.opensJobs = n.state == NoticeState::open && n.kind != NoticeKind::printed;
    // The order decides: `partial` brings the bad accent only when the kind is neither of the
    // first two.
    if (n.kind == NoticeKind::remoteJoined) {
        r.accent = Palette::purple;
        r.glyph = Glyph::plus;
    } else if (n.kind == NoticeKind::needsHand) {
        r.accent = Palette::busy;
        r.glyph = Glyph::exclamation;
    } else if (n.kind == NoticeKind::failed || n.partial) {
        r.accent = Palette::bad;
        r.glyph = Glyph::exclamation;
    } else {
        r.accent = Palette::good;
        r.glyph = Glyph::check;
    }
    r.secondColor = Palette::amberText;
    switch (n.kind) {
    case NoticeKind::failed:
        r.title = L10n::t("bell.failed", n.jobName);
        // Here and for `needsHand` the key is looked up as a text; for `remoteJoined` it is
        // inserted as it stands.
        r.second = std::string(L10n::headline(L10n::t(n.key)));
        r.secondColor = Palette::bad;
        break;
    case NoticeKind::needsHand:
        r.title = L10n::t("bell.hand", n.printerName);
        r.second = std::string(L10n::headline(L10n::t(n.key))) + joiner + n.jobName;
        break;
    case NoticeKind::remoteJoined:
        r.title = L10n::t("bell.remotejoined", n.jobName.empty() ? L10n::t("remote.kind.other") : n.jobName);
        r.second = L10n::t("bell.remotejoined.for", n.key);
        r.secondColor = Palette::muted;
        break;
    case NoticeKind::printed:
        r.title = L10n::t(n.partial ? "bell.partial" : "bell.printed", n.jobName);
        break;
    }
    // Each part in its own isolate: in right-to-left text the name then stands first (on the right)
    // and the time after it, whatever letters the name holds.
    r.meta = Bidi::isolate(n.printerName) + joiner + Bidi::leftToRight(hhmm(n.at));
    switch (n.state) {
    case NoticeState::none:
        break;
    case NoticeState::open:
        r.chip = Chip{L10n::t("bell.open"), Palette::busy};
        break;
    case NoticeState::resolved: {
        std::optional<std::string> d;
        // A gap of 150000 ms is 150 seconds, shown as 3 minutes. With no end time, or a gap under
        // 30 seconds, the chip falls back to the quick wording.
        if (n.resolvedAt)
            d = after(static_cast<double>(*n.resolvedAt - n.at) / 1000.0);
        r.chip = d ? Chip{L10n::t("bell.resolved", *d), Palette::good}
                   : Chip{L10n::t("bell.resolved.quick"), Palette::good};
        break;
    }
    }
    return r;
}

} // namespace vantrel::BellRows
