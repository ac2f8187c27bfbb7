#include "Runtime/MainActor.h"

#include <atomic>

namespace vantrel {

namespace {
std::shared_ptr<Executor>& slot() {
    static std::shared_ptr<Executor> executor;
    return executor;
}
} // namespace

std::shared_ptr<Executor> MainActor::install(std::shared_ptr<Executor> executor) {
    return std::atomic_exchange(&slot(), std::move(executor));
}

std::shared_ptr<Executor> MainActor::executor() {
    return std::atomic_load(&slot());
}

std::shared_ptr<Executor> MainActor::require() {
    auto target = executor();
    if (!target)
        throw NoMainActorError("no main actor is installed");
    return target;
}

bool MainActor::isCurrent() {
    auto target = executor();
    return target && target->isCurrent();
}

void MainActor::post(std::function<void()> fn) {
    require()->post(std::move(fn));
}

bool MainActor::tryPost(std::function<void()> fn) {
    const auto target = executor();
    if (!target)
        return false;
    target->post(std::move(fn));
    return true;
}

Executor::TimerId MainActor::startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) {
    return require()->startTimer(intervalMs, repeats, std::move(fn));
}

void MainActor::stopTimer(Executor::TimerId id) {
    require()->stopTimer(id);
}

} // namespace vantrel
