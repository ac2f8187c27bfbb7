// Bytes from a printer: cut into frames by the connection's reader, then read
// by every parser of the session client. Nothing may crash, hang or leak;
// malformed input may only fail with the protocol's own errors.
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vantrel;

namespace {

// Hands out the input in pieces of varying size, then the end of the stream.
class BytesStream : public VtlStream {
public:
    BytesStream(const std::uint8_t* data, std::size_t size) : data_(data, data + size) {}
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        std::size_t n = std::min({max, data_.size() - at_, std::size_t(1) + at_ % 97});
        std::copy_n(data_.begin() + static_cast<long>(at_), n, into);
        at_ += n;
        return n;
    }
    void write(ByteView) override {}
    void close() override {}

private:
    Bytes data_;
    std::size_t at_ = 0;
};

void parseAll(const VtlFrame& frame) {
    auto attempt = [&](auto parse) {
        try {
            parse();
        } catch (const VtlFormatError&) {
        }
    };
    attempt([&] { VtlClient::parseEvent(frame); });
    attempt([&] { VtlClient::parseDone(frame); });
    attempt([&] { VtlClient::parseDup(frame); });
    attempt([&] { VtlClient::parseFw(frame); });
    attempt([&] {
        RmInfo info = VtlClient::parseRmInfo(frame);
        if (!info.devices.empty())
            info.connected(info.devices[0].fp);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VtlConnection connection(std::make_unique<BytesStream>(data, size));
    for (;;) {
        try {
            std::optional<VtlFrame> frame = connection.receive(1000);
            if (!frame)
                break; // never: the stream always ends
            if (frame->payload.size() > static_cast<std::size_t>(VtlProtocol::maxIncoming))
                __builtin_trap();
            parseAll(*frame);
        } catch (const VtlClosedError& e) {
            // An ERR frame fails one receive; the end fails every receive once the queue is empty.
            if (e.description().rfind("VTL: the session to the printer was lost (", 0) == 0)
                break;
        }
    }
    return 0;
}
