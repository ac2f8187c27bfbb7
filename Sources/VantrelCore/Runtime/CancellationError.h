// The error a cancelled task fails with.
#pragma once

#include "Base/Error.h"

namespace vantrel {

// Thrown by `Task::checkCancellation()`, `Task::sleep()` and `blocking()` when the
// current task has been cancelled. Its description is "CancellationError()".
class CancellationError : public Error {
public:
    CancellationError() : Error("CancellationError()") {}
    const char* typeName() const noexcept override { return "CancellationError"; }
};

} // namespace vantrel
