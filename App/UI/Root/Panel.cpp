/*
 * Turns a setting's text into a Panel and a Panel into its name. A missing or unknown setting
 * compares unequal to both names and opens nothing.
 */
#include "Root/Panel.h"

namespace vantrel {

Panel startPanel(const std::optional<std::string>& setting) {
    if (setting == "jobs")
        return Panel::jobs;
    if (setting == "bell")
        return Panel::bell;
    return Panel::none;
}

std::string_view panelName(Panel panel) {
    switch (panel) {
    case Panel::none:
        return "none";
    case Panel::jobs:
        return "jobs";
    case Panel::bell:
        return "bell";
    case Panel::lang:
        return "lang";
    }
    return "none";
}

} // namespace vantrel
