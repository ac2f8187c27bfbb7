#include "Text/Counts.h"

#include "Text/L10n.h"
#include "Text/Strings.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

namespace vantrel::Counts {

std::string category(std::string_view code, std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(L10n::localeFor(code).c_str());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status) || !rules)
        return n == 1 ? "one" : "other";
    std::string name;
    rules->select(static_cast<double>(n)).toUTF8String(name);
    return name.empty() ? "other" : name;
}

std::string counted(std::string_view stem, std::int64_t n) {
    const std::string code = L10n::shared().code();
    const std::string form = category(code, n);
    if (form != "other") {
        const std::string key = std::string(stem) + form;
        if (const auto* text = Strings::find(Strings::table(code), key))
            return L10n::fill(std::string(*text), {std::to_string(n)});
    }
    return L10n::t(std::string(stem) + "n", n);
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

std::string pagesRecently(std::int64_t n) {
    return counted("remote.dev.recent.", n);
}

std::string pagesOf(std::int64_t done, std::int64_t total) {
    // The text for a job of one page names the total itself.
    return total == 1 ? L10n::t("status.pages.single", done) : L10n::t("status.pages", done, total);
}

} // namespace vantrel::Counts
