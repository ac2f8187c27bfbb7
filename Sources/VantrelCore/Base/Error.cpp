/*
 * Turns exceptions into text for log lines, using a dynamic cast to tell the system's own Error
 * classes from foreign ones.
 */
#include "Base/Error.h"

namespace vantrel {

std::string describe(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        return err->description();
    }
    return e.what();
}

std::string describe(const std::exception_ptr& e) {
    try {
        // An exception_ptr can only be inspected by rethrowing it, and rethrowing a null one is
        // undefined.
        if (e) {
            std::rethrow_exception(e);
        }
    } catch (const std::exception& caught) {
        return describe(caught);
    } catch (...) {
    }
    return "unknown error";
}

std::string typeNameOf(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        return err->typeName();
    }
    return "std::exception";
}

} // namespace vantrel
