// The printer status parser on arbitrary bytes: it either returns a record whose
// fields lie in their ranges, or throws one of its two errors.
#include "Base/Error.h"
#include "Base/Json.h"
#include "FuzzCheck.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Status/PrinterCondition.h"
#include "Status/UsbState.h"

#include <cstdint>

using namespace vantrel;

namespace {

using fuzz::check;

// Takes 64 bits so that a negative or too large value is still visible: 4294967295 passes,
// 4294967296 and -1 fail.
bool unsigned32(std::int64_t v) {
    return v >= 0 && v <= 0xFFFF'FFFFLL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BoardInfo b;
    try {
        // An exception of another type is not caught below, so it escapes the target and ends the
        // run as a failure.
        b = BoardInfo::parse(ByteView(data, size));
    } catch (const JsonError&) {
        return 0;
    } catch (const TransportError&) {
        return 0;
    }
    // The casts give the braced list one element type, without which the loop would not compile.
    for (std::int64_t v :
         {b.pagesPrinted, static_cast<std::int64_t>(b.machineFault), static_cast<std::int64_t>(b.jobPhase),
          b.jobId, b.jobPage, b.jobPages, b.uptimeSeconds, b.remoteEvents, b.flipSeconds}) {
        check(unsigned32(v));
    }
    for (const QueuedJob& q : b.queue)
        check(unsigned32(q.pages()) && unsigned32(q.id) && unsigned32(q.tag));
    check(b.engineStatus >= 0 && b.engineStatus <= 0xFFFF && b.engineId >= 0 && b.engineId <= 0xFFFF);
    check(b.otaPercent >= 0 && b.otaPercent <= 100);
    // An absent value passes; a present one may go down to -1, unlike the percentage above.
    check(!b.ota || (*b.ota >= -1 && *b.ota <= 0x7FFF'FFFFLL));
    check(b.queueTotal >= 0);
    check(!b.viaUsb && !b.viaRemote);
    check(b == b);

    (void)b.displayName();
    (void)b.looksLikeVantrel();
    MachineState state = MachineState::from(b);
    // Checked one way only: a printable state must have this key, but the key alone does not
    // require canPrint().
    check(!state.canPrint() || state.key() == "state.ready");
    UsbState usb;
    usb.connected = true;
    usb.serial = b.serial;
    usb.condition = printerConditionOf(b);
    usb.board = b;
    check(!usb.key().empty());
    (void)usb.name();
    return 0;
}
