// The printer emulator as a network run finds it: its status record at a loopback address,
// and a link to its protocol port there.
#pragma once

#include "Jobs/PrintJob.h"
#include "Status/BoardInfo.h"
#include "Support/PrinterEmulator.h"
#include "Vtl/TcpVtlLink.h"

#include <optional>
#include <string>

namespace vantrel::test {

inline BoardInfo emulatorBoard(const PrinterEmulator::Options& options, const std::string& ip = "127.0.0.1") {
    BoardInfo board;
    board.serial = options.serial;
    board.firmware = options.firmware;
    board.proto = options.proto;
    board.ip = ip;
    return board;
}

// Opens a TCP link to `port` at the address of the record it is given.
inline std::function<PrintJob::Connect(const BoardInfo&)> emulatorLinks(int port) {
    return [port](const BoardInfo& board) -> PrintJob::Connect {
        return [ip = board.ip, port]() -> std::shared_ptr<VtlLink> { return TcpVtlLink::connect(ip, port); };
    };
}

} // namespace vantrel::test
