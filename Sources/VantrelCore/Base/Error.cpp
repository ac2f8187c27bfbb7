#include "Base/Error.h"

namespace vantrel {

std::string describe(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        return err->description();
    }
    return e.what();
}

std::string typeNameOf(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        return err->typeName();
    }
    return "std::exception";
}

} // namespace vantrel
