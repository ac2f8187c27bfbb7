// A self-contained list of the printers found on the network, with the same
// bookkeeping as the printer directory: a sweep every 15th tick, a printer
// dropped at its 3rd missed answer in a row. Its driver calls tick() every
// `tickMs` and does what it says. Safe from any thread; every operation holds
// the lock for its whole run and calls nothing outside.
#pragma once

#include "Status/BoardInfo.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class PrinterList {
public:
    static constexpr int tickMs = 2000;
    static constexpr int sweepEvery = 15;
    static constexpr int dropAfter = 3;
    enum class Action { askKnown, sweep };

    Action tick();
    void reload();
    void found(const BoardInfo& record);
    // The answer of a probe of that printer; another printer's answer counts as none.
    void answer(const std::string& serial, const std::optional<BoardInfo>& record);
    // In the order they were first found.
    std::vector<BoardInfo> known() const;
    // The chosen printer first, the others by list name (plain text order), ties in
    // the order found. The list name is the host without ".local", upper-cased, else the serial.
    std::vector<BoardInfo> choices(const std::string& chosen) const;
    void clear();
    std::size_t count() const;

private:
    std::vector<BoardInfo> knownLocked() const;

    mutable std::mutex lock_; // guards everything below
    std::map<std::string, BoardInfo> net_;
    std::vector<std::string> order_;
    std::map<std::string, int> misses_;
    int ticks_ = 0;
};

} // namespace vantrel
