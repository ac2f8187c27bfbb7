// The app's picture of the USB cable: which of our printers are plugged in, whether the
// chosen one is among them, its condition and its latest status record read over USB.
//
// A pass runs every 2 s (the first at `start()`) on the watch's own serial queue: it lists
// the cable and, at most every 5 s (at once after `soon()`, after a job or a USB link ended,
// or when the chosen printer just appeared), opens the chosen printer for a short status
// probe, but only when the port is free at that moment: the watch never waits for the
// port's gate. While another user holds the port (a USB job, a command), a pass neither
// lists nor probes; it marks the state as printing while a job runs and lets the status
// record go 12 s after it was read. The state is published through `changed` whenever it
// changes in a way a screen would show (the printer's uptime alone does not count).
//
// Threads: `chosen` and `changed` are set before `start()`; `changed` is called on the
// watch's queue or on a job's thread and must hop to the main actor itself. Every other
// member may be called from any thread. The lock guards the fields and is never held across
// device I/O, the gate or a callback.
//
// The watch owns the port's gate, and `openLink` is the one way app code opens the printer
// protocol over the cable.
#pragma once

#include "Driver/PortGate.h"
#include "Driver/UsbDevice.h"
#include "Runtime/SerialQueue.h"
#include "Status/UsbState.h"
#include "Usb/UsbVtlLink.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The cable as the app's USB users see it: listing and opening. The system's goes through
// UsbDevice; tests put the printer emulator's USB front here. `open` throws UsbError.
struct UsbCable {
    std::function<std::vector<UsbPrinterInfo>()> list;
    std::function<std::shared_ptr<UsbPipe>(const UsbPrinterInfo&)> open;
    static UsbCable system();
};

class UsbWatch {
public:
    static constexpr std::int64_t tickMs = 2000;
    static constexpr std::int64_t probeEveryMs = 5000;
    static constexpr std::int64_t boardKeptMs = 12000;
    static constexpr int replyTimeoutMs = 3000;
    static constexpr const char* probeClientName = "VANTREL-macOS-status";

    using Changed = std::function<void(const UsbState&, const std::vector<std::string>&)>;

    explicit UsbWatch(UsbCable cable = UsbCable::system(), std::shared_ptr<Clock> clock = nullptr);
    ~UsbWatch();
    UsbWatch(const UsbWatch&) = delete;
    UsbWatch& operator=(const UsbWatch&) = delete;

    // The chosen printer's serial (any case; empty when none) and the change hook.
    void setHooks(std::function<std::string()> chosen, Changed changed);

    // Starts the 2 s passes; a second call does nothing.
    void start();
    // Probes on the next pass and queues one pass now.
    void soon();
    // Runs one pass on the watch's queue and waits for it (tests, and callers that must see
    // the cable as it is now).
    void passNow();

    // Reports of the USB job path, on its threads.
    void jobStarted();
    void jobCondition(std::optional<PrinterCondition> condition);
    void jobEnded();

    PortGate& gate() { return gate_; }
    const UsbCable& usb() const { return cable_; }
    // Our printers' serials on the cable, in listing order.
    std::vector<std::string> cable() const;
    UsbState state() const;
    // The last good status record read over USB, with its monotonic time (nothing before the first).
    std::optional<std::pair<std::int64_t, BoardInfo>> lastRead() const;
    // Makes the next pass probe the printer (a USB link of the app just closed).
    void probeNext();

    // The wanted printer's entry among `list` (nothing for an empty serial); also stores our
    // printers' serials as the cable list and tells `changed` when that list changed.
    std::optional<UsbPrinterInfo> mineOnCable(const std::vector<UsbPrinterInfo>& list,
                                              const std::string& wanted);

    // Opens the printer protocol over the cable: waits for the port (see PortGate), opens the
    // device and the link. Closing the link gives the port back (once) and makes the next
    // pass probe. Throws the device's or the link's error, CancellationError or
    // PortWaitError; the port is free again whenever it throws.
    std::shared_ptr<UsbVtlLink> openLink(const UsbPrinterInfo& info, const PortWait& wait = {});

    // Two states look the same on screen: equal but for the boards, whose records agree in
    // everything but the uptime.
    static bool sameForView(const UsbState& a, const UsbState& b);

private:
    static constexpr std::int64_t distantPast = std::numeric_limits<std::int64_t>::min() / 4;

    void watch();
    void publish(const UsbState& next);
    std::optional<BoardInfo> readBoard(UsbVtlLink& link, const std::string& serial);
    std::int64_t now() const { return clock_->monotonicMs(); }

    const UsbCable cable_;
    const std::shared_ptr<Clock> clock_;
    PortGate gate_;
    mutable std::mutex lock_;
    UsbState state_;
    std::vector<std::string> cableList_;
    std::int64_t probedAt_ = distantPast;
    std::int64_t boardAt_ = distantPast;
    std::optional<BoardInfo> lastRead_;
    bool parseWarned_ = false;
    bool jobLive_ = false;
    bool started_ = false;
    std::function<std::string()> chosen_ = [] { return std::string(); };
    Changed changed_;
    // Last: destroyed first, so no pass runs while the fields go.
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace vantrel
