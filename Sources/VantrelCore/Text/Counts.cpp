#include "Text/Counts.h"

#include "Text/L10n.h"

namespace vantrel::Counts {

std::string pages(std::int64_t n) {
    return n == 1 ? L10n::t("status.pages.one") : L10n::t("status.pages.n", n);
}

std::string jobs(std::int64_t n) {
    return n == 1 ? L10n::t("jobs.count.one") : L10n::t("jobs.count.n", n);
}

std::string pagesOf(std::int64_t done, std::int64_t total) {
    return total == 1 ? L10n::t("status.pages.single", done) : L10n::t("status.pages", done, total);
}

} // namespace vantrel::Counts
