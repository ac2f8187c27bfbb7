// Texts that hold a count, in the form the current language's plural rules give its number.
//
// A counted text has a stem ending in a dot ("status.pages.") and one key per form: "<stem>n" for any
// number, which every table holds, and "<stem>one" for the numbers the language counts as one
// ("1 page"), which every table holds too (languages without plural forms give both the same words).
// A table holds the further forms of its language as well: "<stem>zero", "<stem>two", "<stem>few" and
// "<stem>many" (Arabic has them all). The form is picked by the plural category of the number in the
// current locale; a category the table has no form for reads the text for any number.
//
// The number that picks the form is always "{0}"; "{1}" and "{2}" take the text's other values
// ("{1} of {0} devices"). A text with several counts is a sentence whose placeholders are counted
// phrases, each of its own stem: the Print button's "Print {0} × {1} on {2}" takes "5 pages",
// "3 copies" and "9 sheets", each in the form its own number asks for. A phrase is made for its
// sentence, so a language whose nouns change with their place in a sentence writes it in that form
// (Arabic's "صفحتين" after "طباعة").
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantrel::Counts {

// The stems of the counted texts, every one of them.
inline constexpr std::array<std::string_view, 23> stems = {
    "status.pages.",
    "status.progress.",
    "status.page.",
    "jobs.count.",
    "file.pages.",
    "file.photos.",
    "file.copies.max.",
    "file.pick.all.",
    "file.pick.some.",
    "file.print.pages.",
    "file.print.copies.",
    "file.print.sheets.",
    "file.print.printers.",
    "printer.found.",
    "remote.blocked.",
    "remote.blocked.old.",
    "remote.dev.recent.",
    "remote.h.live.",
    "hint.offline.minutes.",
    "dur.d.",
    "dur.h.",
    "dur.min.",
    "dur.s.",
};

// The plural category of `n` in the locale of `code`: "zero", "one", "two", "few", "many" or "other".
std::string category(std::string_view code, std::int64_t n);

// The form of `stem` ("jobs.count.") for `n` in the current language, with "{0}" filled by `n` and
// "{1}", "{2}" by `more`.
std::string counted(std::string_view stem, std::int64_t n, std::initializer_list<std::string> more = {});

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
// Devices blocked, without their names: "3 blocked".
std::string blocked(std::int64_t n);
// A device's recent pages: "1 page recently", else "{n} pages recently".
std::string pagesRecently(std::int64_t n);
// The devices connected now out of all of a printer's: "2 of 5 devices".
std::string devicesConnected(std::int64_t connected, std::int64_t total);
// Progress through a job: "3/10 pages", and "0/1 page" for a job of one page.
std::string pagesOf(std::int64_t done, std::int64_t total);
// The pages of a job printed so far, when its length is not known: "3 printed".
std::string pagesPrinted(std::int64_t n);

// The most copies a job may have: "Up to 99 copies for this job".
std::string copiesMax(std::int64_t n);
// The pages chosen to print: all of a document's ("All 12 pages print"), or some of them
// ("7 of 12 pages print: 1-3, 5"; `list` names them).
std::string allPages(std::int64_t n);
std::string somePages(std::int64_t chosen, std::int64_t total, const std::string& list);
// The Print button's phrases: "5 pages", "3 copies", "9 sheets", and what it adds for the printers
// that each print the job (" · 2 printers").
std::string printPages(std::int64_t n);
std::string printCopies(std::int64_t n);
std::string printSheets(std::int64_t n);
std::string printPrinters(std::int64_t n);

// Lengths of time in short units: "3 d", "2 h", "5 min", "9 s".
std::string days(std::int64_t n);
std::string hours(std::int64_t n);
std::string minutes(std::int64_t n);
std::string seconds(std::int64_t n);
// A length in minutes: "5 min" under an hour, else hours and minutes ("2 h 5 min", "dur.hmin").
std::string duration(std::int64_t minutes);
// The minutes a job waits for its printer, as a sentence names them: "10 minutes".
std::string waitMinutes(std::int64_t n);

} // namespace vantrel::Counts
