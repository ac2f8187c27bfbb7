// The printers a file is sent to: a set of serials, compared in upper case.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class PrinterPick {
public:
    // Selects `serial` when it is present and exactly 12 characters long; else selects nothing.
    explicit PrinterPick(std::optional<std::string_view> serial = std::nullopt);

    bool has(std::string_view serial) const;
    // Deselects a selected serial, selects any other.
    void toggle(std::string_view serial);
    // True when `serials` is not empty and every one of them is selected.
    bool allOf(const std::vector<std::string>& serials) const;
    // When allOf(serials), clears the whole selection; else selects every serial of the list.
    void selectAllOrNone(const std::vector<std::string>& serials);
    // The selected serials of the list, as spelled there and in its order.
    std::vector<std::string> targets(const std::vector<std::string>& serials) const;

    // The selection, in upper case.
    const std::set<std::string>& selected() const { return sel_; }

    friend bool operator==(const PrinterPick&, const PrinterPick&) = default;

private:
    std::set<std::string> sel_;
};

} // namespace vantrel
