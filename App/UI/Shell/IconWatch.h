// What the tray icon follows besides the jobs (the window keeper tells those): the printer's
// status as it is published, every report of the cable, and the driver's revision, which moves
// with the notices, so the bell dot clears as soon as they are seen, not at the next status.
// Main actor only.
#pragma once

#include "Driver/Driver.h"
#include "Runtime/Signal.h"

#include <functional>
#include <vector>

namespace vantrel {

std::vector<Connection> watchIcon(Driver& driver, const std::function<void()>& update);

} // namespace vantrel
