// The root of every error the system throws.
//
// Each error carries one ready English sentence (`description()`, also `what()`)
// and a stable type name that log lines use where they show "the error's type".
#pragma once

#include <exception>
#include <string>

namespace vantrel {

class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    virtual const char* typeName() const noexcept { return "Error"; }

private:
    std::string description_;
};

// Declares an error class with a stable type name:
//   VANTREL_ERROR(VtlClosedError);                 // base vantrel::Error
//   VANTREL_ERROR_FROM(PageTooLargeError, RenderFailedError);
#define VANTREL_ERROR_FROM(Name, Base)                                                                       \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using ErrorBase = Base;                                                                              \
        using ErrorBase::ErrorBase;                                                                          \
        const char* typeName() const noexcept override { return #Name; }                                     \
    }
#define VANTREL_ERROR(Name) VANTREL_ERROR_FROM(Name, vantrel::Error)

// A transport failed: a short English phrase that says what ("write failed").
VANTREL_ERROR(TransportError);

// A read time-out passed. Its description is always "timed out".
class TimeoutError : public Error {
public:
    TimeoutError() : Error("timed out") {}
    const char* typeName() const noexcept override { return "TimeoutError"; }
};

// The description of any exception, as log lines and error texts show it.
std::string describe(const std::exception& e);
// The same for a caught exception of any type: "unknown error" for one that is not a
// std::exception, and for no exception.
std::string describe(const std::exception_ptr& e);
// The stable type name of any exception ("TransportError"; "std::exception" for foreign ones).
std::string typeNameOf(const std::exception& e);

} // namespace vantrel
