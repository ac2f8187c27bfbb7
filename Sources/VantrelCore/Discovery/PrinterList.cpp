/*
 * Keeps the network printers in three structures that share upper-cased serials as keys: the
 * latest record, the order of first finding and the count of missed answers. found() adds or
 * refreshes a printer, while answer() refreshes it or counts a miss, and the last allowed miss
 * removes it from all three.
 */
#include "Discovery/PrinterList.h"

#include "Base/Ascii.h"

#include <algorithm>

namespace vantrel {

PrinterList::Action PrinterList::tick() {
    std::lock_guard guard(lock_);
    return ++ticks_ % sweepEvery == 0 ? Action::sweep : Action::askKnown;
}

void PrinterList::reload() {
    std::lock_guard guard(lock_);
    ticks_ = 0;
}

void PrinterList::found(const BoardInfo& record) {
    std::lock_guard guard(lock_);
    const std::string key = asciiUpper(record.serial);
    // A printer found again keeps its old place in the order.
    if (!net_.contains(key))
        order_.push_back(key);
    net_[key] = record;
    misses_[key] = 0;
}

void PrinterList::answer(const std::string& serial, const std::optional<BoardInfo>& record) {
    std::lock_guard guard(lock_);
    const std::string key = asciiUpper(serial);
    // A late answer for a printer already dropped does not bring it back; only found() adds.
    if (!net_.contains(key))
        return;
    if (record && asciiUpper(record->serial) == key) {
        net_[key] = *record;
        misses_[key] = 0;
        return;
    }
    // Earlier counts of 0 and 1 become 1 and 2 and are stored; the next makes 3, which is not
    // below dropAfter, so the printer goes.
    const int count = misses_[key] + 1;
    if (count < dropAfter) {
        misses_[key] = count;
        return;
    }
    net_.erase(key);
    misses_.erase(key);
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
}

// The caller must hold the lock. at() finds every key because order_ and net_ are changed
// together.
std::vector<BoardInfo> PrinterList::knownLocked() const {
    std::vector<BoardInfo> out;
    for (const std::string& key : order_)
        out.push_back(net_.at(key));
    return out;
}

std::vector<BoardInfo> PrinterList::known() const {
    std::lock_guard guard(lock_);
    return knownLocked();
}

std::vector<BoardInfo> PrinterList::choices(const std::string& chosen) const {
    // Sorts a copy, so the stored order stays and the lock is not held meanwhile.
    std::vector<BoardInfo> out = known();
    const std::string first = asciiUpper(chosen);
    auto listName = [](const BoardInfo& b) {
        std::string host = BoardInfo::shortHost(b.host);
        return host.empty() ? b.serial : host;
    };
    std::stable_sort(out.begin(), out.end(), [&](const BoardInfo& a, const BoardInfo& b) {
        const bool aFirst = asciiUpper(a.serial) == first, bFirst = asciiUpper(b.serial) == first;
        if (aFirst != bFirst)
            return aFirst;
        return listName(a) < listName(b);
    });
    return out;
}

void PrinterList::clear() {
    std::lock_guard guard(lock_);
    net_.clear();
    order_.clear();
    misses_.clear();
}

std::size_t PrinterList::count() const {
    std::lock_guard guard(lock_);
    return net_.size();
}

} // namespace vantrel
