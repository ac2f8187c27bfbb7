// The IPv4 interfaces of this machine, as the subnet sweep needs them.
//
// Only the app asks for the real list. Tests hand the sweep lists of their own;
// a test process (VANTREL_NO_REAL_NETWORK set, as every test run by ctest) that
// asks for the real list gets a std::logic_error and reaches no network.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

struct NetInterface {
    std::string name;
    std::array<std::uint8_t, 4> address{}; // network order: first byte = first dotted number
    int prefix = 0;                        // one bits of the netmask
    bool up = false;
    bool loopback = false;

    bool operator==(const NetInterface&) const = default;
};

namespace NetInterfaces {

// Every interface address of the system with an IPv4 address and netmask.
std::vector<NetInterface> system();

} // namespace NetInterfaces

} // namespace vantrel
