// One worker thread that runs work in the order it was queued.
#pragma once

#include "Runtime/RunLoop.h"
#include "Runtime/Thread.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vantrel {

// A serial queue: work posted from any thread runs on the queue's own thread, one
// piece at a time, first in first out; timers run there too. Destroying the queue
// runs the work already posted, drops the timers, and joins the thread.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string name, std::shared_ptr<Clock> clock = Clock::current());
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> fn) override;
    TimerId startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) override;
    void stopTimer(TimerId id) override;
    bool isCurrent() const override;

    // Runs `fn` on the queue and waits for its value or error. Called from the queue's
    // own thread, it runs `fn` at once rather than waiting for itself.
    template <class F> auto call(F fn) -> std::invoke_result_t<F&> { return callOn(*this, std::move(fn)); }

private:
    RunLoop loop_;
    Thread worker_;
};

} // namespace vantrel
