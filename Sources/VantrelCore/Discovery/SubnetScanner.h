// Finds printers on the local IPv4 networks by probing many addresses at once.
//
// A namespace of static operations with two process-wide tunables; nothing is
// kept between calls. The scan never fails: a host that does not answer, refuses
// or is not a printer of this kind gives no record. Cancelling the task that
// runs a scan cancels its probes, and the scan returns what it gathered.
//
// Who may be probed: the app builds the host list from its own interfaces
// (`hostsOf`), which covers at most the /24 around each address. Tests never use
// the real interfaces: they hand in 127.0.0.0/24 or a subnet of a network
// namespace they made themselves (see NetInterfaces.h).
#pragma once

#include "Discovery/NetInterfaces.h"
#include "Status/BoardInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

namespace SubnetScanner {

// Time-out of every probe of a scan, read by each probe when it starts.
inline std::atomic<int> probeTimeoutMs{400};
// Most probes in flight at once, read once when a scan starts; 0 probes nothing.
inline std::atomic<int> parallelism{64};

// The probe a scan uses (host, time-out, port); BoardProbe::probe in the app.
using Probe = std::function<std::optional<BoardInfo>(const std::string& host, int timeoutMs, int port)>;

// The other host addresses of the subnet of `own` (4 bytes) as dotted decimal,
// ascending. The prefix is held to 24...32, so a /16 or /8 gives only the /24
// around `own`; /31 and /32 give nothing; anything but 4 bytes gives nothing.
std::vector<std::string> candidates(const std::vector<std::uint8_t>& own, int prefix);
// 169.254.0.0/16, for a 4-byte address.
bool isApipa(const std::vector<std::uint8_t>& address);

// The hosts to sweep for these interfaces: every interface that is up, not the
// loopback and not link-local gives its candidates; an address in 192.168.4.0/24
// adds 192.168.4.1 in front.
std::vector<std::string> hostsOf(const std::vector<NetInterface>& interfaces);

// Probes every distinct host (in text order), at most `parallelism` at once.
// `found` is called on the calling thread, once per new serial, as soon as its
// first answer comes; the first answer of a serial wins. Returns one record per
// serial, ordered by serial.
std::vector<BoardInfo> scan(std::vector<std::string> hosts, int port,
                            const std::function<void(const BoardInfo&)>& found = {}, const Probe& probe = {});

} // namespace SubnetScanner

} // namespace vantrel
