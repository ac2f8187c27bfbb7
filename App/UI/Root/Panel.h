// The header's drop-down panels, in the order of their buttons: none open, the jobs panel, the
// notices panel, the language panel. The header buttons take a Panel as their kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class Panel { none, jobs, bell, lang };

// The panel a "startPanel" setting opens: "jobs" and "bell" only (never the language panel).
Panel startPanel(const std::optional<std::string>& setting);
std::string_view panelName(Panel panel);

} // namespace vantrel
