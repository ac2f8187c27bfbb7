/*
 * Connects one update function to three driver signals and drops the values they carry. The caller
 * must keep the returned connections, as the watch lasts only while they live.
 */
#include "Shell/IconWatch.h"

namespace vantrel {

std::vector<Connection> watchIcon(Driver& driver, const std::function<void()>& update) {
    std::vector<Connection> connections;
    connections.push_back(driver.onPublish.connect([update](const std::optional<BoardInfo>&) { update(); }));
    connections.push_back(driver.onUsbChanged.connect([update](const UsbState&) { update(); }));
    connections.push_back(driver.revObservable().connect([update](std::int64_t) { update(); }));
    return connections;
}

} // namespace vantrel
