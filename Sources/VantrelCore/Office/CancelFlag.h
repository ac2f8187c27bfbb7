// Stops a running Office layout: set from the user interface, read on the converter's
// queue. Once set it stays set. A wait on LibreOffice wakes at once when it is set.
#pragma once

#include <stop_token>

namespace vantrel {

class CancelFlag {
public:
    void cancel() { source_.request_stop(); }
    bool isCancelled() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
};

} // namespace vantrel
