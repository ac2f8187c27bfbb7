// Texts that hold a count, in the form the current language's plural rules give its number.
//
// A counted text has a stem ending in a dot ("status.pages.") and one key per form: "<stem>n" for any
// number, which every table holds, and "<stem>one" for the numbers the language counts as one
// ("1 page"), which every table holds too (languages without plural forms give both the same words).
// A table may hold further forms of its language: "<stem>zero", "<stem>two", "<stem>few" and
// "<stem>many" (Arabic has all but the first). The form is picked by the plural category of the number in the
// current locale; a category the table has no form for reads the text for any number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::Counts {

// The stems of the counted texts.
inline constexpr std::array<std::string_view, 7> stems = {
    "status.pages.",  "jobs.count.",         "file.pages.",        "file.photos.",
    "printer.found.", "remote.blocked.old.", "remote.dev.recent.",
};

// The plural category of `n` in the locale of `code`: "zero", "one", "two", "few", "many" or "other".
std::string category(std::string_view code, std::int64_t n);

// The form of `stem` ("jobs.count.") for `n` in the current language, with "{0}" filled by `n`.
std::string counted(std::string_view stem, std::int64_t n);

// "1 page", else "{n} pages".
std::string pages(std::int64_t n);
// "1 job", else "{n} jobs".
std::string jobs(std::int64_t n);
// A document's length: "1 page", else "{n} pages".
std::string filePages(std::int64_t n);
// Pictures to print: "1 photo, one per sheet", else "{n} photos, one per sheet".
std::string photos(std::int64_t n);
// The printers a search found: "1 printer found", else "{n} printers found".
std::string printersFound(std::int64_t n);
// Devices blocked before the printer named them: "1 device blocked earlier", else "{n} devices …".
std::string blockedEarlier(std::int64_t n);
// A device's recent pages: "1 page recently", else "{n} pages recently".
std::string pagesRecently(std::int64_t n);
// Progress through a job: "3/10 pages", and "0/1 page" for a job of one page.
std::string pagesOf(std::int64_t done, std::int64_t total);

} // namespace vantrel::Counts
