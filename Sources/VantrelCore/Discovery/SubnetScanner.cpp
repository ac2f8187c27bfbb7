/*
 * Turns network interfaces into a list of host addresses and probes such a list in parallel.
 * hostsOf() filters the interfaces and collects candidates() for the rest; scan() takes a host
 * list, removes duplicates, keeps a limited number of probes running in a task group and gathers
 * the first record of each serial.
 */
#include "Discovery/SubnetScanner.h"

#include "Discovery/BoardProbe.h"
#include "Runtime/TaskGroup.h"

#include <algorithm>
#include <exception>
#include <map>

namespace vantrel {

namespace {

std::string dotted(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
           std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

} // namespace

std::vector<std::string> SubnetScanner::candidates(const std::vector<std::uint8_t>& own, int prefix) {
    if (own.size() != 4)
        return {};
    const std::uint32_t self = (std::uint32_t{own[0]} << 24) | (std::uint32_t{own[1]} << 16) |
                               (std::uint32_t{own[2]} << 8) | std::uint32_t{own[3]};
    prefix = std::clamp(prefix, 24, 32);
    const std::uint32_t mask = prefix == 32 ? 0xFFFF'FFFFu : ~((std::uint32_t{1} << (32 - prefix)) - 1);
    const std::uint32_t network = self & mask;
    const std::uint32_t broadcast = self | ~mask;
    std::vector<std::string> out;
    if (network + 1 >= broadcast)
        return out;
    for (std::uint32_t v = network + 1; v < broadcast; ++v)
        if (v != self)
            out.push_back(dotted(v));
    return out;
}

bool SubnetScanner::isApipa(const std::vector<std::uint8_t>& address) {
    return address.size() == 4 && address[0] == 169 && address[1] == 254;
}

std::vector<std::string> SubnetScanner::hostsOf(const std::vector<NetInterface>& interfaces) {
    std::vector<std::string> hosts;
    for (const NetInterface& i : interfaces) {
        const std::vector<std::uint8_t> address(i.address.begin(), i.address.end());
        if (!i.up || i.loopback || isApipa(address))
            continue;
        auto more = candidates(address, i.prefix);
        if (address[0] == 192 && address[1] == 168 && address[2] == 4)
            hosts.insert(hosts.begin(), "192.168.4.1"); // the printer's own access point
        hosts.insert(hosts.end(), more.begin(), more.end());
    }
    return hosts;
}

std::vector<BoardInfo> SubnetScanner::scan(std::vector<std::string> hosts, int port,
                                           const std::function<void(const BoardInfo&)>& found,
                                           const Probe& probe) {
    // unique() drops only equal neighbours, so the sort must come first.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    const int most = parallelism.load();
    std::map<std::string, BoardInfo> kept;
    if (hosts.empty() || most <= 0)
        return {};

    const Probe ask = probe ? probe : Probe(BoardProbe::probe);
    TaskGroup<std::optional<BoardInfo>> group;
    std::size_t next = 0;
    std::size_t inFlight = 0;
    // Starts one probe, or runs through the remaining hosts when none can be started. inFlight
    // grows only after add() succeeds, so it matches the results still to be awaited.
    auto startNext = [&] {
        while (next < hosts.size()) {
            const std::string host = hosts[next++];
            try {
                group.add([ask, host, port] { return ask(host, probeTimeoutMs.load(), port); });
                ++inFlight;
                return;
            } catch (const std::exception&) {
                // No thread for this probe: the host simply gives no record.
            }
        }
    };
    while (inFlight < static_cast<std::size_t>(most) && next < hosts.size())
        startNext();

    while (inFlight > 0) {
        std::optional<BoardInfo> answer;
        try {
            // next() may give nothing and a probe may give no record; value_or() folds both into
            // an empty answer.
            answer = group.next().value_or(std::nullopt);
        } catch (const std::exception&) {
            answer.reset();
        }
        // Counted down for a probe that threw as well, or the loop would wait for a result that
        // never comes.
        --inFlight;
        if (answer && !kept.contains(answer->serial)) {
            const BoardInfo& stored = kept.emplace(answer->serial, std::move(*answer)).first->second;
            if (found)
                found(stored);
        }
        startNext();
    }

    std::vector<BoardInfo> out;
    out.reserve(kept.size());
    // The map is keyed by serial, which gives the promised order.
    for (auto& [serial, info] : kept)
        out.push_back(std::move(info));
    return out;
}

} // namespace vantrel
