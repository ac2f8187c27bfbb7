// One entry of the printer's own job queue, as its status record lists it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vantrel {

class QueuedJob {
public:
    QueuedJob(std::string user, std::string name, std::int64_t pages, bool usb, std::int64_t jobId = 0,
              std::int64_t jobTag = 0, bool fromPc = false, bool viaRemote = false)
        : id(jobId), tag(jobTag), onPc(fromPc), remote(viaRemote), user_(std::move(user)),
          name_(std::move(name)), pages_(pages), usb_(usb) {}

    // Fixed at creation.
    const std::string& user() const { return user_; }
    const std::string& name() const { return name_; }
    std::int64_t pages() const { return pages_; }
    // The job came over the USB cable.
    bool usb() const { return usb_; }

    std::int64_t id = 0;  // the printer's job identifier
    std::int64_t tag = 0; // the job's tag, as the printer reports it
    bool onPc = false;    // the job came from a computer
    bool remote = false;  // the job came through the relay

    bool operator==(const QueuedJob&) const = default;

private:
    std::string user_;
    std::string name_;
    std::int64_t pages_;
    bool usb_;
};

} // namespace vantrel
