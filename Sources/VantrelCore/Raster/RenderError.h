// The error of a page source that cannot render a page: one ready English sentence.
#pragma once

#include "Base/Error.h"

namespace vantrel {

VANTREL_ERROR(RenderError);

} // namespace vantrel
