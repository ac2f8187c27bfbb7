// The main actor's executor in the app: Qt's event loop on the GUI thread. Work and timers may be
// handed in from any thread; they run on the GUI thread in the order they were posted.
#pragma once

#include "Runtime/Executor.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace vantrel {

class QtExecutor final : public Executor {
public:
    // Made on the GUI thread, after the application object.
    QtExecutor();
    ~QtExecutor() override;

    void post(std::function<void()> fn) override;
    TimerId startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) override;
    void stopTimer(TimerId id) override;
    bool isCurrent() const override;

private:
    QObject context_; // lives on the GUI thread; work posted to it dies with it
    std::atomic<TimerId> nextId_{1};
    std::mutex lock_;
    std::map<TimerId, QPointer<QTimer>> timers_;
    std::set<TimerId> stopped_; // stopped before the GUI thread made them
};

} // namespace vantrel
