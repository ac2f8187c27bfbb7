/*
 * Wraps one handle of the C access library so that several threads can use it while another closes
 * it. Each transfer or request takes the handle from enter(), which counts it in, and a scope
 * guard runs leave() on return or throw. close() relies on that count: it bars new entries,
 * interrupts the calls under way, and gives the handle back when the count is zero.
 */
#include "Driver/UsbDevice.h"

#include "Base/Ascii.h"
#include "Base/Utf8.h"
#include "UsbAccess/UsbAccess.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <limits>

namespace vantrel {

namespace {

// Every call in flight leaves through this, on every path.
struct Leave {
    std::function<void()> leave;
    ~Leave() { leave(); }
};

// Clamps before the cast, because a negative int would turn into a huge unsigned value: -1 gives 1
// here, not 4294967295.
std::uint32_t atLeastOne(int value) {
    return static_cast<std::uint32_t>(std::max(value, 1));
}

} // namespace

std::vector<UsbPrinterInfo> UsbDevice::enumerate() {
    vtu_info_t found[maxListed];
    std::memset(found, 0, sizeof found);
    int n = vtu_list(found, maxListed);
    std::vector<UsbPrinterInfo> out;
    // A negative count from the library runs no rounds and gives an empty list, not an error.
    for (int i = 0; i < n; ++i) {
        const char* serial = found[i].serial;
        // The length is bounded by the array, so a serial that fills it without a terminating zero
        // is not read past its end.
        std::size_t len = strnlen(serial, sizeof found[i].serial);
        out.push_back({found[i].id, asciiUpper(repairUtf8(std::string_view(serial, len)))});
    }
    return out;
}

std::shared_ptr<UsbDevice> UsbDevice::open(const UsbPrinterInfo& info) {
    // Preset so that a failed open that stores no code ends in the default case.
    int err = VTU_FAILED;
    vtu_t* handle = vtu_open(info.id, &err);
    if (handle)
        return std::shared_ptr<UsbDevice>(new UsbDevice(info, handle));
    switch (err) {
    case VTU_GONE:
        throw UsbError(UsbError::Kind::transfer, "printer " + info.serial + " is no longer on the USB cable");
    case VTU_BUSY:
        throw UsbError(UsbError::Kind::portBusy, "printer " + info.serial + " is in use by another program");
    default:
        throw UsbError(UsbError::Kind::transfer,
                       "could not open printer " + info.serial + " on the USB cable");
    }
}

UsbDevice::~UsbDevice() {
    close();
}

void UsbDevice::fail(const std::string& message) const {
    throw UsbError(UsbError::Kind::transfer, message);
}

vtu* UsbDevice::enter() {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the increment, so close() cannot find a zero count between
    // the two.
    if (closing_)
        fail("the USB connection is closed");
    ++inside_;
    return dev_;
}

void UsbDevice::leave() {
    {
        std::lock_guard lock(mutex_);
        --inside_;
    }
    left_.notify_all();
}

void UsbDevice::bulkOut(ByteView bytes, int timeoutMs) {
    // Must precede the narrowing below: 4294967296 bytes would become a length of 0. Nothing has
    // been counted in yet, so this throw needs no leave().
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        fail("USB write to printer " + info_.serial + " failed");
    vtu* h = enter();
    // Built only after enter() has returned; when that throws, nothing was counted and nothing may
    // be counted out.
    Leave leaving{[this] { leave(); }};
    std::uint32_t limit = atLeastOne(timeoutMs);
    int r = vtu_write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), limit);
    if (r == VTU_TIMEOUT)
        fail("USB write to printer " + info_.serial + " timed out after " + std::to_string(limit / 1000) +
             " s");
    if (r != VTU_OK)
        fail("USB write to printer " + info_.serial + " failed");
}

std::optional<Bytes> UsbDevice::bulkIn(int max, int timeoutMs) {
    vtu* h = enter();
    Leave leaving{[this] { leave(); }};
    Bytes buf(atLeastOne(max));
    int r = vtu_read(h, buf.data(), static_cast<std::uint32_t>(buf.size()), atLeastOne(timeoutMs));
    // A time-out gives no value, whereas a read of zero bytes gives an empty buffer, so callers
    // can tell them apart.
    if (r == VTU_TIMEOUT)
        return std::nullopt;
    if (r < 0)
        fail("USB read from printer " + info_.serial + " failed");
    buf.resize(static_cast<std::size_t>(r));
    return buf;
}

void UsbDevice::controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    vtu* h = enter();
    Leave leaving{[this] { leave(); }};
    if (vtu_control_out(h, request, value, index) != VTU_OK)
        fail(fmt::format("USB request 0x{:02X} to printer {} failed", request, info_.serial));
}

int UsbDevice::callsInFlight() const {
    std::lock_guard lock(mutex_);
    return inside_;
}

void UsbDevice::close() {
    vtu* h;
    {
        std::lock_guard lock(mutex_);
        // Later calls return here, which makes the destructor harmless after an explicit close().
        if (closing_)
            return;
        closing_ = true;
        h = dev_;
    }
    if (!h)
        return;
    // Called without the lock, since departing calls need it to count themselves out, and before
    // the wait, which could otherwise last as long as a read's own time-out.
    vtu_shutdown(h);
    {
        std::unique_lock lock(mutex_);
        left_.wait(lock, [&] { return inside_ == 0; });
        dev_ = nullptr;
    }
    vtu_close(h);
}

} // namespace vantrel
