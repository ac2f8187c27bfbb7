// The printer's firmware result codes as user-text keys.
#pragma once

#include "Updates/FwUi.h"
#include "Vtl/VtlMessages.h"

#include <string>
#include <string_view>

namespace vantrel::FwCodes {

// "busy" -> "fw.err.busy", ... (exact, case-sensitive); anything else "fw.err.other".
std::string key(std::string_view code);
// The failed result a refusal stands for; "fw.err.other" keeps the code ("?" when empty) as {0}.
FwResult result(const VtlFwResult& answer);

} // namespace vantrel::FwCodes
