// The two errors of the printer protocol layer.
#pragma once

#include "Base/Error.h"
#include "Vtl/VtlProtocol.h"

#include <string>

namespace vantrel {

// Malformed or impossible protocol input: a short payload, a bad frame, an
// operation the printer's protocol level does not allow, a page that does not add up.
VANTREL_ERROR(VtlFormatError);

// The session ended or was lost. `code` is the printer's ERR code when the printer
// ended the session, `none` otherwise.
class VtlClosedError : public Error {
public:
    explicit VtlClosedError(std::string description, VtlErrCode code = VtlErrCode::none)
        : Error(std::move(description)), code_(code) {}

    VtlErrCode code() const noexcept { return code_; }
    const char* typeName() const noexcept override { return "VtlClosedError"; }

private:
    VtlErrCode code_;
};

} // namespace vantrel
