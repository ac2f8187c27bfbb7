#include "Raster/RenderFailedError.h"

#include <string>

namespace vantrel {

namespace {

std::string textOf(const std::exception_ptr& cause) {
    try {
        if (cause) {
            std::rethrow_exception(cause);
        }
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

RenderFailedError::RenderFailedError(std::exception_ptr cause)
    : Error("render failed: " + textOf(cause)), cause_(std::move(cause)) {}

} // namespace vantrel
