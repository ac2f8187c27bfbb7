// A counted pause switch: the job queues start jobs only while nobody holds the
// intake paused. Pauses from several holders add up. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace vantrel {

class Intake {
public:
    void pause() {
        std::lock_guard guard(lock_);
        ++pauses_;
    }
    // One pause fewer; never below none.
    void resume() {
        std::lock_guard guard(lock_);
        if (pauses_ > 0) {
            --pauses_;
        }
    }
    bool open() const {
        std::lock_guard guard(lock_);
        return pauses_ == 0;
    }

private:
    mutable std::mutex lock_;
    std::int64_t pauses_ = 0;
};

} // namespace vantrel
