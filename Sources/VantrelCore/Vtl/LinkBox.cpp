#include "Vtl/LinkBox.h"

#include "Runtime/CancellationError.h"

namespace vantrel {

void LinkBox::set(std::shared_ptr<VtlLink> link) {
    std::lock_guard guard(lock_);
    if (canceled_) {
        // Closed under the lock, so a cancel that comes now finds nothing half done.
        if (link)
            link->close();
        throw CancellationError();
    }
    link_ = std::move(link);
}

void LinkBox::cancel() {
    std::shared_ptr<VtlLink> link;
    {
        std::lock_guard guard(lock_);
        canceled_ = true;
        link = link_;
    }
    if (link)
        link->close();
}

std::shared_ptr<VtlLink> LinkBox::link() const {
    std::lock_guard guard(lock_);
    return link_;
}

bool LinkBox::canceled() const {
    std::lock_guard guard(lock_);
    return canceled_;
}

} // namespace vantrel
