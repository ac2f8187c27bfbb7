// A page could not be rendered for printing. Carries the page source's own error;
// its text is "render failed: " followed by the cause's text.
#pragma once

#include "Base/Error.h"

#include <exception>

namespace vantrel {

class RenderFailedError : public Error {
public:
    explicit RenderFailedError(std::exception_ptr cause);

    const std::exception_ptr& cause() const noexcept { return cause_; }
    const char* typeName() const noexcept override { return "RenderFailedError"; }

private:
    std::exception_ptr cause_;
};

} // namespace vantrel
