/*
 * Registers each step's cancel action in a mutex-guarded map, so that `cancel` can set a lasting
 * flag and then call the actions outside the lock while steps still enter and leave.
 */
#include "Runtime/CancelScope.h"

namespace vantrel {

std::int64_t CancelScope::enter(std::function<void()> cancelAction, bool& canceled) {
    std::lock_guard lock(mutex_);
    std::int64_t id = next_++;
    tasks_.emplace(id, std::move(cancelAction));
    // Read under the same lock as the insertion: a concurrent `cancel` either finds this entry or
    // has already set the flag, so no step slips between them.
    canceled = canceled_;
    return id;
}

void CancelScope::leave(std::int64_t id) {
    // Outlives the lock below, so whatever the action captured is destroyed after the mutex is
    // released.
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(id);
        if (it == tasks_.end())
            return;
        action = std::move(it->second);
        tasks_.erase(it);
    }
}

void CancelScope::cancel() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        canceled_ = true;
        actions.reserve(tasks_.size());
        for (const auto& [id, action] : tasks_)
            actions.push_back(action);
    }
    for (auto& action : actions)
        action();
}

bool CancelScope::canceled() const {
    std::lock_guard lock(mutex_);
    return canceled_;
}

std::vector<std::int64_t> CancelScope::runningIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    ids.reserve(tasks_.size());
    for (const auto& [id, action] : tasks_)
        ids.push_back(id);
    return ids;
}

} // namespace vantrel
