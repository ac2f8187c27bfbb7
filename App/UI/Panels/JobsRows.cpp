/*
 * Turns job groups and job records into the words, colours and flags of the jobs panel's rows,
 * leaving layout and painting to the caller. Message and state keys do the choosing: a key picks
 * its text through `L10n`, and a key built from it behind "hint." looks up advice that may be
 * missing. The reveal match and the flash curve stand apart from this and depend on their
 * arguments alone.
 */
#include "Panels/JobsRows.h"

#include "Jobs/NoticeCenter.h"
#include "Raster/PageRange.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <algorithm>
#include <set>

namespace vantrel::JobsRows {

namespace {

constexpr const char* joiner = "  \u00B7  ";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The four-iterator `std::equal` compares lengths too, so a prefix is no match. Only A to Z are
// folded; other bytes must be identical.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string shortOf(const std::string& key) {
    return std::string(L10n::headline(L10n::t(key)));
}

} // namespace

Header header(const JobGroup& g, const std::string& name) {
    Header h;
    switch (g.health) {
    case GroupHealth::busy:
        h.dot = Palette::good;
        break;
    case GroupHealth::hand:
        h.dot = Palette::busy;
        break;
    case GroupHealth::quiet:
    case GroupHealth::offline:
        h.dot = Palette::gray;
        break;
    }
    h.name = name;
    if (g.viewed)
        h.viewing = "  (" + L10n::t("jobs.viewing") + ")";
    h.count = Counts::jobs(static_cast<std::int64_t>(g.jobs.size()));
    const bool hand = g.health == GroupHealth::hand;
    if (!g.stateKey.empty())
        h.state = Line{shortOf(g.stateKey), hand ? Palette::amberText : Palette::muted, hand};
    // Drops the key's first six characters: "state.flip" asks for "hint.flip". The size check
    // keeps `substr` in range and skips a key with nothing after its prefix.
    if (hand && !g.viewed && g.stateKey.size() > 6)
        h.advice = L10n::tryT("hint." + g.stateKey.substr(6));
    return h;
}

JobLine jobLine(const JobRecord& j) {
    JobLine line;
    const std::string messageKey = j.messageKey();
    const std::string stateKey = j.stateKey();
    const JobState state = j.state();
    const std::int64_t pages = j.pages();
    const std::int64_t printed = j.pagesPrinted();
    const bool flipping = j.flipping();
    line.cancelEnabled = messageKey != "job.canceling";
    line.attention = NoticeCenter::needsHand(stateKey) || flipping;
    // Flipping comes first because it replaces the text of the job's own state key and shows no
    // page count.
    if (flipping) {
        line.status = shortOf("state.flip");
    } else if (line.attention) {
        line.status = shortOf(stateKey);
        if (pages >= 1)
            line.status += joiner + Counts::pagesOf(printed, pages);
    } else if ((state == JobState::sending || state == JobState::printing || state == JobState::held) &&
               pages >= 1) {
        line.status = Counts::pagesOf(printed, pages);
    } else if (!messageKey.empty() && messageKey != "job.canceling") {
        line.status = L10n::t(messageKey);
    } else {
        line.status = L10n::t("job." + std::string(toString(state)));
    }
    return line;
}

FailedLine failedLine(const JobRecord& r) {
    FailedLine f;
    const std::string messageKey = r.messageKey();
    const std::string message = r.message();
    if (startsWith(messageKey, "job."))
        f.advice = L10n::tryT("hint." + messageKey);
    const auto reprint = r.reprint().value_or(std::vector<std::int64_t>{});
    const auto doc = r.doc();
    // Without a document that still exists, lost pages can't be printed again, so the job falls
    // through to the ordinary failure below.
    if (!reprint.empty() && doc && doc->exists()) {
        // The set sorts the pages and drops duplicates, and the shift makes them count from 0: 4,
        // 3, 4 becomes 2, 3.
        std::set<std::int64_t> pages;
        for (const auto page : reprint)
            pages.insert(page - 1);
        f.lostSheets = true;
        f.reason = L10n::t("job.duplex.reprint", PageRange::format({pages.begin(), pages.end()}, 8));
        return f;
    }
    f.reason = messageKey.empty() ? L10n::t("job.failed") : L10n::t(messageKey);
    if (!message.empty() && !startsWith(messageKey, "job.duplex."))
        f.detail = joiner + message;
    f.retry = r.state() == JobState::failed && r.canRetry();
    return f;
}

bool revealed(const JobGroup& group, const std::optional<std::string>& reveal) {
    return reveal && sameIgnoringCase(*reveal, group.serial);
}

double flashAt(double seconds) {
    if (seconds < 0)
        return 0;
    if (seconds <= 0.4)
        return 1;
    // At 1.2 s this gives 1 - 0.8 / 1.6 = 0.5; from 2 s on the clamp holds it at 0.
    return std::clamp(1.0 - (seconds - 0.4) / 1.6, 0.0, 1.0);
}

} // namespace vantrel::JobsRows
