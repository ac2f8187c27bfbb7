/*
 * Matches joins reported by printers with invitations made here. A new invitation leaves a short
 * prefix, a grown event counter in a published record starts a question, and the answer's joins
 * are compared with the prefixes. Counters and highest join numbers are kept per upper-case
 * serial, so the spelling of a serial doesn't matter. No lock guards any of it.
 */
#include "Driver/RemoteInvites.h"

#include "Base/Ascii.h"
#include "Text/RemoteText.h"

#include <algorithm>

namespace vantrel {

void RemoteInvites::made(const Bytes& code) {
    const std::int64_t now = hooks_.nowMs();
    // Exactly keepMs old still stays: one made at 1,000 is kept at 601,000 and dropped at 601,001.
    std::erase_if(mine_, [&](const Made& m) { return now - m.at > keepMs; });
    mine_.push_back({Bytes(code.begin(),
                           code.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, code.size()))),
                     now});
}

void RemoteInvites::onBoard(const BoardInfo& board) {
    if (!board.remoteOn || board.viaRemote || board.serial.size() != 12)
        return;
    const std::string key = asciiUpper(board.serial);
    const auto it = joinsSeen_.find(key);
    const std::optional<std::int64_t> last =
        it == joinsSeen_.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    // Stored before the checks below, so growth seen with no invitation remembered isn't asked
    // about later. A first record only sets the baseline: 3 asks nothing, a following 5 does.
    joinsSeen_[key] = board.remoteEvents;
    if (!last || *last >= board.remoteEvents || mine_.empty() || checking_ || !hooks_.ask)
        return;
    // Cleared only in the callback, so `ask` must call it on failure too, or no further question
    // starts.
    checking_ = true;
    hooks_.ask(key, [this, key](std::optional<RmInfo> info) {
        if (info)
            joined(key, *info);
        checking_ = false;
    });
}

void RemoteInvites::joined(const std::string& serial, const RmInfo& info) {
    const std::string key = asciiUpper(serial);
    const std::int64_t seen = seqSeen_.contains(key) ? seqSeen_[key] : 0;
    std::vector<RmJoin> fresh;
    for (const auto& j : info.lastJoins) {
        if (j.seq > seen)
            fresh.push_back(j);
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const RmJoin& a, const RmJoin& b) { return a.seq < b.seq; });
    std::vector<RmJoin> matched;
    for (const auto& j : fresh) {
        const Bytes code4(j.code4.begin(), j.code4.end());
        const auto m =
            std::find_if(mine_.begin(), mine_.end(), [&](const Made& x) { return x.code4 == code4; });
        if (m != mine_.end()) {
            // One invitation accounts for one join; the sort gives it to the earliest.
            mine_.erase(m);
            matched.push_back(j);
        }
    }
    // Unmatched joins raise the mark too: with 4 seen, a list of 3, 5 and 7 examines 5 and 7 and
    // leaves 7.
    if (!info.lastJoins.empty()) {
        std::int64_t most = seen;
        for (const auto& j : info.lastJoins)
            most = std::max(most, j.seq);
        seqSeen_[key] = most;
    }
    for (const auto& j : matched) {
        std::string name;
        const auto d = std::find_if(info.devices.begin(), info.devices.end(),
                                    [&](const RmDevice& x) { return x.fp == j.fp; });
        if (d != info.devices.end())
            name = d->name;
        if (hooks_.notify)
            hooks_.notify(key, name, RemoteText::until(j.until, info.now));
    }
}

} // namespace vantrel
