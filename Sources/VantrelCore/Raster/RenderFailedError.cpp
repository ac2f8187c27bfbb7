/*
 * Builds the message from the cause before moving it into cause_, as the base is initialised
 * first.
 */
#include "Raster/RenderFailedError.h"

#include <string>

namespace vantrel {

RenderFailedError::RenderFailedError(std::exception_ptr cause)
    : Error("render failed: " + describe(cause)), cause_(std::move(cause)) {}

} // namespace vantrel
