/*
 * Builds the relay part of the status screen from a snapshot of inputs, keeping no state of its
 * own. The serial leads to a joined printer, and that printer's id leads to its last look and its
 * link view. From these come a health grade with its text and colour, the reason it cannot be
 * reached, and the line on the time left. Each lookup may be unset or find nothing, and the result
 * then has less detail.
 */
#include "Status/CloudStatus.h"

#include "Remote/RemoteStream.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

namespace vantrel::CloudStatus {

namespace {

constexpr Palette::Argb darkGreen = 0xFF1F7A34;

} // namespace

RemoteFacts factsOf(const RemotePrinter& printer) {
    return {printer.until, printer.printerNow, printer.lastAnswer, printer.lastVerdict};
}

// An exception_ptr can be sorted by type only by throwing it again, so each handler maps one type
// to a kind. A null pointer means there was no failure; an unknown type becomes `other` and does
// not escape.
std::optional<CloudFailure> failureOf(const std::exception_ptr& why) {
    if (!why)
        return std::nullopt;
    try {
        std::rethrow_exception(why);
    } catch (const RemoteRefusedError& e) {
        return CloudFailure{CloudFailure::Kind::refused, std::string(remoteVerdictName(e.welcome().verdict))};
    } catch (const RemoteOfflineError&) {
        return CloudFailure{CloudFailure::Kind::offline, {}};
    } catch (...) {
        return CloudFailure{CloudFailure::Kind::other, {}};
    }
}

std::optional<StatusLogic::Cloud> of(const std::optional<BoardInfo>& b, const Inputs& in) {
    if (!in.cloudOnly)
        return std::nullopt;
    const std::optional<RemotePrinter> r = in.bySerial ? in.bySerial(in.serial) : std::nullopt;
    std::optional<RemoteLooks::Look> look;
    std::optional<RemoteLooks::LinkView> link;
    if (r) {
        if (in.last)
            look = in.last(r->id);
        if (in.link)
            link = in.link(r->id);
    }
    // A missing board record means down, whatever the link says. With a record but no link view
    // the grade is unknown.
    const HealthGrade grade = !b ? HealthGrade::down : link ? link->grade : HealthGrade::unknown;

    std::string health;
    bool printing = false;
    if (!b) {
        health = L10n::t("health.down");
    } else if (link && link->busy) {
        // Busy wins over the grade: a poor link that is printing shows the printing text in dark
        // green.
        health = L10n::t("state.printing");
        printing = true;
    } else {
        switch (grade) {
        case HealthGrade::good:
            health = L10n::t("health.good");
            break;
        case HealthGrade::slow:
            health = L10n::t("health.slow");
            break;
        case HealthGrade::poor:
            health = L10n::t("health.poor");
            break;
        case HealthGrade::down:
            health = L10n::t("health.down");
            break;
        // The text stays empty, so the link line below is the bare name without a separator.
        case HealthGrade::unknown:
            break;
        }
    }

    StatusLogic::Cloud cloud;
    std::optional<RemoteFacts> facts;
    if (r)
        facts = factsOf(*r);
    const std::optional<CloudFailure> failure = look ? failureOf(look->why) : std::nullopt;
    // The pointers refer to locals of this call; null stands for no joined printer or no failure.
    cloud.whyKey = RemoteText::cloudWhy(facts ? &*facts : nullptr, failure ? &*failure : nullptr, in.nowMs);
    cloud.link = health.empty() ? std::string("KEL Cloud") : "KEL Cloud  \u00B7  " + health;
    if (printing || grade == HealthGrade::unknown) {
        cloud.linkColor = darkGreen;
    } else {
        switch (grade) {
        case HealthGrade::good:
            cloud.linkColor = Palette::good;
            break;
        case HealthGrade::slow:
            cloud.linkColor = Palette::busy;
            break;
        default:
            cloud.linkColor = Palette::bad;
            break;
        }
    }
    // `facts` is filled whenever `r` is, so reading it here needs no check of its own.
    if (r && r->lastVerdict != "Unknown" && r->lastVerdict != "Blocked") {
        const RemoteText::Line line = RemoteText::leftLine(*facts, in.nowMs);
        cloud.left = std::make_pair(line.text, line.color);
    }
    return cloud;
}

} // namespace vantrel::CloudStatus
