/*
 * Turns the text of the kernel's IPv4 socket table into entries and looks up one connection among
 * them. read loads the whole file and hands it to parse, which cuts it into lines and
 * blank-separated fields and keeps a line only if every field it needs converts. Addresses stay
 * raw 32-bit values while ports are in host order, so find converts just the ports it is given.
 */
#include "SpoolWire/TcpSocketTable.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace vantrel {

namespace {

// The whole text must be the number: "0A" in base 16 gives 10, but "0A:" fails because from_chars
// stops early. Overflow fails too.
template <typename T> bool parseNumber(std::string_view text, T& value, int base) {
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:E507": the address as the kernel prints the raw 32-bit value, the
// port in host order.
bool parseEndpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    const auto colon = text.find(':');
    // A missing colon gives npos and fails here as well, so the cuts at 8 and 9 stay in range.
    if (colon != 8)
        return false;
    return parseNumber(text.substr(0, 8), address, 16) && parseNumber(text.substr(9), port, 16);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

} // namespace

TcpSocketTable TcpSocketTable::parse(std::string_view text) {
    TcpSocketTable table;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        const auto f = fields(line);
        // The heading line is dropped here, as its first field does not end in a colon.
        if (f.size() < 10 || f[0].empty() || f[0].back() != ':')
            continue;
        TcpSocketEntry entry;
        unsigned long uid = 0;
        if (!parseEndpoint(f[1], entry.localAddress, entry.localPort) ||
            !parseEndpoint(f[2], entry.remoteAddress, entry.remotePort) ||
            !parseNumber(f[3], entry.state, 16) || !parseNumber(f[7], uid, 10) ||
            !parseNumber(f[9], entry.inode, 10)) {
            continue;
        }
        entry.uid = static_cast<uid_t>(uid);
        table.entries_.push_back(entry);
    }
    return table;
}

std::optional<TcpSocketTable> TcpSocketTable::read(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    // The views parse makes point into this temporary string; entries hold only numbers, so
    // nothing outlives it.
    return parse(text.str());
}

const TcpSocketEntry* TcpSocketTable::find(const sockaddr_in& local, const sockaddr_in& remote) const {
    const std::uint16_t localPort = ntohs(local.sin_port);
    const std::uint16_t remotePort = ntohs(remote.sin_port);
    for (const auto& entry : entries_) {
        if (entry.localAddress == local.sin_addr.s_addr && entry.localPort == localPort &&
            entry.remoteAddress == remote.sin_addr.s_addr && entry.remotePort == remotePort) {
            // Points into entries_, so it is valid only while this table lives.
            return &entry;
        }
    }
    return nullptr;
}

} // namespace vantrel
