// A USB cable for the driver's tests: entries plugged in by the test, each either one of the
// printer emulator's USB fronts, a device another program holds, or a foreign device that
// cannot be opened. Listing and opening are counted; every opened pipe is kept, so a test can
// check that each was closed.
#pragma once

#include "Driver/UsbWatch.h"
#include "Support/EmulatedUsbPipe.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel::test {

// A printer of ours as the tests play it: a 12-digit hexadecimal serial, a status record that
// names it, and the tests' protocol key.
inline PrinterEmulator::Options usbPrinterOptions(const std::string& serial, const std::string& extra = "") {
    useTestKey();
    PrinterEmulator::Options options;
    options.serial = serial;
    options.key = testKey();
    options.statusJson = R"({"sn":")" + serial + R"(","fw":"2.4.1","ready":true,"up":100)" + extra + "}";
    return options;
}

class EmulatedUsbCable {
public:
    struct Entry {
        UsbPrinterInfo info;
        PrinterEmulator* printer = nullptr; // nothing: the device cannot be opened
        bool heldElsewhere = false;         // another program holds the interface
    };

    void plug(std::uint64_t id, const std::string& serial, PrinterEmulator* printer = nullptr) {
        std::lock_guard guard(state_->mutex);
        state_->entries.push_back({{id, serial}, printer, false});
    }
    void unplugAll() {
        std::lock_guard guard(state_->mutex);
        state_->entries.clear();
    }
    void holdElsewhere(std::uint64_t id, bool held) {
        std::lock_guard guard(state_->mutex);
        for (auto& entry : state_->entries) {
            if (entry.info.id == id)
                entry.heldElsewhere = held;
        }
    }
    int opens() const {
        std::lock_guard guard(state_->mutex);
        return state_->opens;
    }
    int lists() const {
        std::lock_guard guard(state_->mutex);
        return state_->lists;
    }
    // Every pipe opened so far was closed again.
    bool allClosed() const {
        std::lock_guard guard(state_->mutex);
        for (const auto& pipe : state_->pipes) {
            if (!pipe->closed())
                return false;
        }
        return true;
    }

    UsbCable cable() const {
        return {[state = state_] {
                    std::lock_guard guard(state->mutex);
                    ++state->lists;
                    std::vector<UsbPrinterInfo> list;
                    for (const auto& entry : state->entries)
                        list.push_back(entry.info);
                    return list;
                },
                [state = state_](const UsbPrinterInfo& info) -> std::shared_ptr<UsbPipe> {
                    std::lock_guard guard(state->mutex);
                    ++state->opens;
                    for (const auto& entry : state->entries) {
                        if (entry.info.id != info.id)
                            continue;
                        if (entry.heldElsewhere)
                            throw UsbError(UsbError::Kind::portBusy,
                                           "printer " + info.serial + " is in use by another program");
                        if (!entry.printer)
                            throw UsbError(UsbError::Kind::transfer,
                                           "could not open printer " + info.serial + " on the USB cable");
                        auto pipe = entry.printer->connectUsb();
                        state->pipes.push_back(pipe);
                        return pipe;
                    }
                    throw UsbError(UsbError::Kind::transfer,
                                   "printer " + info.serial + " is no longer on the USB cable");
                }};
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Entry> entries;
        std::vector<std::shared_ptr<EmulatedUsbPipe>> pipes;
        int opens = 0;
        int lists = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vantrel::test
