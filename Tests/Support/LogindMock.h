// logind for tests: a private D-Bus daemon of the test's own with python-dbusmock's logind
// template on it, which hands out inhibitor descriptors and lists the inhibitors still held
// (one drops when the last copy of its descriptor closes). Nothing touches the machine's buses.
#pragma once

#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class LogindMock {
public:
    LogindMock() {
        address_ = "unix:path=" + (dir_ / "bus").string();
        if (!daemon_.start({"dbus-daemon", "--session", "--nofork", "--address=" + address_},
                           (dir_ / "dbus.log").string()))
            return;
        // dbusmock on that bus as its session bus: it owns org.freedesktop.login1 there.
        mock_.start({"env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m", "dbusmock",
                     "--session", "--template", "logind"},
                    (dir_ / "dbusmock.log").string());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (inhibitorsCall().status == 0) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool ready() const { return ready_; }
    // The bus to hand to the code under test (as DBUS_SYSTEM_BUS_ADDRESS or directly).
    const std::string& address() const { return address_; }
    // logind's ListInhibitors as dbus-send prints it (what, who, why, mode of each).
    std::string inhibitors() const { return inhibitorsCall().out; }

private:
    ProgramResult inhibitorsCall() const {
        return runProgram({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.login1",
                           "/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors"});
    }

    TempDir dir_;
    std::string address_;
    BackgroundProgram daemon_;
    BackgroundProgram mock_;
    bool ready_ = false;
};

} // namespace vantrel::test
