// Keeps the computer from idle sleep while work runs (jobs print, a printer's firmware is
// updated): logind's Inhibit("idle") over the system D-Bus with the inhibitor's reason, held
// as the descriptor logind gives, released when the last holder ends. Without a system bus
// it says so once for the whole program, whichever inhibitor finds it missing first (a fact,
// not a fault; a bus given in its place is told of apart); when logind refuses or does not
// answer, each inhibitor warns once. Either way the work goes on and never waits for it.
// `begin`/`end` come in pairs; main actor only.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

class SleepInhibitor {
public:
    // `reason`: what logind shows ("printing", "printer firmware update"). `busAddress`: a bus
    // to use in place of the system bus (tests); empty for the system bus.
    explicit SleepInhibitor(std::string reason = "printing", std::string busAddress = {});
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // One more printing job: takes the inhibitor when it is the first.
    void begin();
    // One job fewer: lets the inhibitor go after the last.
    void end();

    bool held() const { return fd_ >= 0; }
    int holders() const { return holders_; }

private:
    // True the first time in the program that the bus at `busAddress` (empty: the system bus)
    // is found missing.
    static bool firstToTell(const std::string& busAddress);

    const std::string reason_;
    const std::string busAddress_;
    int holders_ = 0;
    int fd_ = -1;
    bool warned_ = false;
};

} // namespace vantrel
