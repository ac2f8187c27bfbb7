/*
 * Decides which pages print by layering three choices: the range gives a sorted base list, parity
 * filters it, and clicks stored per page override both. prints() is the one place where the layers
 * meet; the page lists and ready() are built on it. Changing the base list or the parity discards
 * the clicks, as they were exceptions to the old rule.
 */
#include "Raster/PageChoice.h"

#include "Raster/PageRange.h"

#include <algorithm>
#include <numeric>

namespace vantrel {

namespace {

std::vector<std::int64_t> everyPage(std::int64_t count) {
    std::vector<std::int64_t> pages(static_cast<std::size_t>(count));
    std::iota(pages.begin(), pages.end(), 0);
    return pages;
}

} // namespace

// The base list starts with all pages, so a range that does not parse still leaves a usable
// selection.
PageChoice::PageChoice(std::int64_t count, std::string_view range, PageParity parity)
    : count_(std::max<std::int64_t>(1, count)), parity_(parity), base_(everyPage(count_)) {
    setRange(range);
}

// The text and its validity are updated even when false is returned, so a caller must read
// rangeValid() to tell a bad range from an unchanged one.
bool PageChoice::setRange(std::string_view text) {
    range_ = std::string(text);
    std::vector<std::int64_t> next;
    if (PageRange::trimmed(text).empty()) {
        next = everyPage(count_);
        rangeValid_ = true;
    } else {
        auto parsed = PageRange::parse(text, count_);
        rangeValid_ = parsed.has_value();
        if (!parsed) {
            return false;
        }
        next = std::move(*parsed);
    }
    // Another text for the same pages keeps the clicks.
    if (next == base_) {
        return false;
    }
    base_ = std::move(next);
    clicks_.clear();
    return true;
}

void PageChoice::setParity(PageParity parity) {
    if (parity != parity_) {
        parity_ = parity;
        clicks_.clear();
    }
}

bool PageChoice::byRule(std::int64_t i) const {
    // The binary search needs base_ in ascending order.
    if (!std::binary_search(base_.begin(), base_.end(), i)) {
        return false;
    }
    switch (parity_) {
    case PageParity::odd:
        // Index 0 is page 1, so even indexes are the odd pages.
        return i % 2 == 0;
    case PageParity::even:
        return i % 2 == 1;
    case PageParity::all:
        break;
    }
    return true;
}

bool PageChoice::prints(std::int64_t i) const {
    if (i < 0 || i >= count_) {
        return false;
    }
    if (auto click = clicks_.find(i); click != clicks_.end()) {
        return click->second;
    }
    return byRule(i);
}

void PageChoice::toggle(std::int64_t i) {
    if (i < 0 || i >= count_) {
        return;
    }
    const bool value = !prints(i);
    // Only exceptions are stored. With odd pages chosen, the first toggle of index 1 stores true;
    // the second goes back to the rule's false and erases the entry.
    if (value == byRule(i)) {
        clicks_.erase(i);
    } else {
        clicks_[i] = value;
    }
}

std::vector<std::int64_t> PageChoice::pages() const {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count_; ++i) {
        if (prints(i)) {
            out.push_back(i);
        }
    }
    return out;
}

std::optional<std::vector<std::int64_t>> PageChoice::jobPages() const {
    std::vector<std::int64_t> out = pages();
    if (static_cast<std::int64_t>(out.size()) == count_) {
        return std::nullopt;
    }
    return out;
}

// After a bad range the earlier pages are still selected, so validity is tested first; clicks may
// also have switched off each page.
bool PageChoice::ready() const {
    if (!rangeValid_) {
        return false;
    }
    for (std::int64_t i = 0; i < count_; ++i) {
        if (prints(i)) {
            return true;
        }
    }
    return false;
}

} // namespace vantrel
