// A UsbPipe that answers as a test scripts it and records every call.
#pragma once

#include "Base/Error.h"
#include "Usb/UsbPipe.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

struct ScriptedUsbPipe : UsbPipe {
    // One answer of bulkIn: bytes, nothing (the time ran out) or an error text.
    struct In {
        std::optional<Bytes> bytes;
        std::string error;

        static In data(Bytes b) { return {std::move(b), ""}; }
        static In timeout() { return {std::nullopt, ""}; }
        static In fail(std::string text) { return {std::nullopt, std::move(text)}; }
    };
    struct Control {
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        bool operator==(const Control&) const = default;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<In> script;
    // Every read gives one byte, for ever (a printer that never stops talking).
    bool endless = false;
    std::string controlError;
    std::string outError;
    std::vector<std::pair<int, int>> inCalls; // max, time-out
    std::vector<Bytes> outs;
    std::vector<int> outTimeouts;
    std::vector<Control> controls;
    int closes = 0;
    bool closed = false;

    void push(In in) {
        std::lock_guard lock(mutex);
        script.push_back(std::move(in));
        changed.notify_all();
    }

    void bulkOut(ByteView bytes, int timeoutMs) override {
        std::lock_guard lock(mutex);
        if (!outError.empty())
            throw TransportError(outError);
        outs.emplace_back(bytes.begin(), bytes.end());
        outTimeouts.push_back(timeoutMs);
    }
    // With nothing scripted it waits, up to the time-out, for a push or a close.
    std::optional<Bytes> bulkIn(int max, int timeoutMs) override {
        std::unique_lock lock(mutex);
        inCalls.emplace_back(max, timeoutMs);
        if (endless)
            return Bytes{0x55};
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return closed || !script.empty(); });
        if (closed)
            throw TransportError("the USB connection is closed");
        if (script.empty())
            return std::nullopt;
        In in = std::move(script.front());
        script.pop_front();
        if (!in.error.empty())
            throw TransportError(in.error);
        return in.bytes;
    }
    void controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
        std::lock_guard lock(mutex);
        controls.push_back({request, value, index});
        if (!controlError.empty())
            throw TransportError(controlError);
    }
    void close() override {
        std::lock_guard lock(mutex);
        ++closes;
        closed = true;
        changed.notify_all();
    }
};

} // namespace vantrel::test
