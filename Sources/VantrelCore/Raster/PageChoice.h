// The pages of one document a job prints: a range text, odd or even pages, and clicks on
// single pages of the preview that override both. Page indexes are 0-based.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class PageParity {
    all,
    odd,  // pages 1, 3, 5 ... (indexes 0, 2, 4 ...)
    even, // pages 2, 4, 6 ...
};

class PageChoice {
public:
    // A document of `count` pages (at least 1; smaller counts are taken as 1).
    PageChoice(std::int64_t count, std::string_view range, PageParity parity);

    // Stores the range text. Blank text selects every page. Text that does not parse leaves
    // the pages and clicks as they were (rangeValid() false). True when the selected pages
    // changed, which clears every click.
    bool setRange(std::string_view text);
    // A different parity clears every click.
    void setParity(PageParity parity);

    // Whether page i prints: its click when it has one, else the range and the parity.
    bool prints(std::int64_t i) const;
    // Flips whether page i prints; a click that agrees with the rule is dropped.
    void toggle(std::int64_t i);

    // Every page that prints, ascending.
    std::vector<std::int64_t> pages() const;
    // pages(), or nothing when every page prints (the job prints the whole document).
    std::optional<std::vector<std::int64_t>> jobPages() const;
    // The range is valid and at least one page prints.
    bool ready() const;

    std::int64_t count() const { return count_; }
    const std::string& range() const { return range_; }
    PageParity parity() const { return parity_; }
    bool rangeValid() const { return rangeValid_; }
    const std::vector<std::int64_t>& base() const { return base_; }
    const std::map<std::int64_t, bool>& clicks() const { return clicks_; }

    friend bool operator==(const PageChoice&, const PageChoice&) = default;

private:
    bool byRule(std::int64_t i) const;

    std::int64_t count_;
    std::string range_;
    PageParity parity_;
    bool rangeValid_ = true;
    std::vector<std::int64_t> base_;
    std::map<std::int64_t, bool> clicks_;
};

} // namespace vantrel
