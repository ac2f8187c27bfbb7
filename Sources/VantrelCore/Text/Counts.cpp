/*
 * Builds each counted phrase in one place, counted(), which the named functions call with their
 * own stem. It asks ICU for the plural category of the number, looks for that form in the current
 * language's table, falls back to the general form and fills in the values. The functions with two
 * or more numbers differ only in which one they pass as the count, since that one picks the form
 * and becomes "{0}".
 */
#include "Text/Counts.h"

#include "Text/L10n.h"
#include "Text/Strings.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <vector>

namespace vantrel::Counts {

std::string category(std::string_view code, std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(L10n::localeFor(code).c_str());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    // Without usable rules the split is the English one: 1 is "one", every other number "other".
    if (U_FAILURE(status) || !rules)
        return n == 1 ? "one" : "other";
    std::string name;
    rules->select(static_cast<double>(n)).toUTF8String(name);
    return name.empty() ? "other" : name;
}

std::string counted(std::string_view stem, std::int64_t n, std::initializer_list<std::string> more) {
    const std::string code = L10n::shared().code();
    const std::string form = category(code, n);
    std::string text;
    // The category "other" has no key of its own and goes straight to the "n" form. In Arabic 3 is
    // "few", so "jobs.count.few" is tried before "jobs.count.n". The search stays in the current
    // table, because an English special form would otherwise win over this language's general one.
    if (form != "other") {
        if (const auto* own = Strings::find(Strings::table(code), std::string(stem) + form))
            text = *own;
    }
    if (text.empty())
        text = L10n::t(std::string(stem) + "n");
    // The count must come first, as fill numbers the placeholders by position.
    std::vector<std::string> values{std::to_string(n)};
    values.insert(values.end(), more.begin(), more.end());
    return L10n::fill(std::move(text), values);
}

std::string pages(std::int64_t n) {
    return counted("status.pages.", n);
}

std::string jobs(std::int64_t n) {
    return counted("jobs.count.", n);
}

std::string filePages(std::int64_t n) {
    return counted("file.pages.", n);
}

std::string photos(std::int64_t n) {
    return counted("file.photos.", n);
}

std::string printersFound(std::int64_t n) {
    return counted("printer.found.", n);
}

std::string blockedEarlier(std::int64_t n) {
    return counted("remote.blocked.old.", n);
}

std::string blocked(std::int64_t n) {
    return counted("remote.blocked.", n);
}

std::string pagesRecently(std::int64_t n) {
    return counted("remote.dev.recent.", n);
}

std::string devicesConnected(std::int64_t connected, std::int64_t total) {
    return counted("remote.h.live.", total, {std::to_string(connected)});
}

// The total picks the form, so 0 of 1 takes the form for one; done only fills "{1}".
std::string pagesOf(std::int64_t done, std::int64_t total) {
    return counted("status.progress.", total, {std::to_string(done)});
}

std::string pagesPrinted(std::int64_t n) {
    return counted("status.page.", n);
}

std::string copiesMax(std::int64_t n) {
    return counted("file.copies.max.", n);
}

std::string allPages(std::int64_t n) {
    return counted("file.pick.all.", n);
}

std::string somePages(std::int64_t chosen, std::int64_t total, const std::string& list) {
    return counted("file.pick.some.", total, {std::to_string(chosen), list});
}

std::string printPages(std::int64_t n) {
    return counted("file.print.pages.", n);
}

std::string printCopies(std::int64_t n) {
    return counted("file.print.copies.", n);
}

std::string printSheets(std::int64_t n) {
    return counted("file.print.sheets.", n);
}

std::string printPrinters(std::int64_t n) {
    return counted("file.print.printers.", n);
}

std::string days(std::int64_t n) {
    return counted("dur.d.", n);
}

std::string hours(std::int64_t n) {
    return counted("dur.h.", n);
}

std::string minutes(std::int64_t n) {
    return counted("dur.min.", n);
}

std::string seconds(std::int64_t n) {
    return counted("dur.s.", n);
}

std::string duration(std::int64_t m) {
    if (m < 60)
        return minutes(m);
    // For 125 this joins the phrases for 2 hours and 5 minutes; for 60 the minutes phrase is still
    // there, with 0.
    return L10n::t("dur.hmin", hours(m / 60), minutes(m % 60));
}

std::string waitMinutes(std::int64_t n) {
    return counted("hint.offline.minutes.", n);
}

} // namespace vantrel::Counts
