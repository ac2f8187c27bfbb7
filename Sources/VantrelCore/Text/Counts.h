// Texts that hold a count, in the form its number asks for. The tables keep, beside the text for
// any number ("{0} pages"), a text for exactly one ("1 page"): languages without plural forms give
// both the same words, and English reads "1 page" where it would otherwise read "1 pages".
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::Counts {

// "1 page", else "{n} pages".
std::string pages(std::int64_t n);
// "1 job", else "{n} jobs".
std::string jobs(std::int64_t n);
// Progress through a job: "3/10 pages", and "0/1 page" for a job of one page.
std::string pagesOf(std::int64_t done, std::int64_t total);

} // namespace vantrel::Counts
