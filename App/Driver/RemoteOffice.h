// What a one-off printer command (`Driver::office`) can end with besides the printer's and
// the link's own errors.
#pragma once

#include "Base/Error.h"

namespace vantrel {

// The printer's protocol is too old for the command. Callers show their own text.
class RemoteOfficeError : public Error {
public:
    enum class Kind { unsupported };

    static RemoteOfficeError unsupported() { return RemoteOfficeError(Kind::unsupported); }
    Kind kind() const noexcept { return kind_; }
    const char* typeName() const noexcept override { return "RemoteOfficeError"; }
    bool operator==(const RemoteOfficeError& other) const noexcept { return kind_ == other.kind_; }

private:
    explicit RemoteOfficeError(Kind kind)
        : Error("the printer's protocol is too old for this command"), kind_(kind) {}
    Kind kind_;
};

} // namespace vantrel
