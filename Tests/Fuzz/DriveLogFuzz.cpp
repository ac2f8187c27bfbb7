// The update drive's log reader on arbitrary bytes (as read from the drive, invalid
// UTF-8 repaired): the serial is upper case, the firmware empty or a version, and nothing reads outside the
// text.
#include "Base/Ascii.h"
#include "Base/Utf8.h"
#include "Updates/FwVersion.h"
#include "Updates/UpdateDrive.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vantrel;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = repairUtf8(std::string(reinterpret_cast<const char*>(data), size));
    check(isValidUtf8(text));
    const auto [model, serial] = UpdateDrive::readIdentity(text);
    check(serial == asciiUpper(serial));
    check(model.size() <= text.size() && serial.size() <= text.size());
    const std::string firmware = UpdateDrive::readFirmware(text);
    check(firmware.empty() || FwVersion::isValid(firmware));
    const UpdateDrive drive{"/", "VANTREL-FW", model, serial, firmware};
    check(!drive.isPrinter(""));
    return 0;
}
