/*
 * Keeps one process-wide user agent string behind a mutex; readers get a copy made under the lock,
 * which a later change cannot touch.
 */
#include "Base/UserAgent.h"

#include <mutex>
#include <utility>

namespace vantrel {

namespace {
std::mutex agentLock;
std::string& agentValue() {
    static std::string value = "VANTREL-Driver-iOS/1.0";
    return value;
}
} // namespace

std::string Agent::userAgent() {
    std::lock_guard lock(agentLock);
    return agentValue();
}

void Agent::setUserAgent(std::string agent) {
    std::lock_guard lock(agentLock);
    agentValue() = std::move(agent);
}

} // namespace vantrel
