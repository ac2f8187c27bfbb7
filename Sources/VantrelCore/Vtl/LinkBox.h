// The box for a printer link that an operation is opening.
//
// The operation opens a link on a thread of the blocking bridge and stores it
// with set(); the bridge's cancel action is the box's cancel(). Whichever comes
// first, a link opened by a cancelled operation is closed: a cancel before set()
// makes set() close the link (and fail), a cancel after set() closes the stored
// link. Make one box per attempt to open a link.
#pragma once

#include "Vtl/VtlLink.h"

#include <memory>
#include <mutex>

namespace vantrel {

class LinkBox {
public:
    // Stores the link the operation has just opened; a link stored before is let
    // go without being closed. On a cancelled box, closes the link instead and
    // throws CancellationError.
    void set(std::shared_ptr<VtlLink> link);
    // Marks the box cancelled (for good) and closes the stored link, if any.
    void cancel();

    std::shared_ptr<VtlLink> link() const;
    bool canceled() const;

private:
    mutable std::mutex lock_; // guards link_ and canceled_
    std::shared_ptr<VtlLink> link_;
    bool canceled_ = false;
};

} // namespace vantrel
