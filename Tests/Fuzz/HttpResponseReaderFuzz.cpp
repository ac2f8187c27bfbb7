// The HTTP answer reader on arbitrary bytes, delivered in pieces of varying
// size: it reads a head and a body or throws TransportError; the body never
// passes the cap and header names come out lower-cased and trimmed (a name may
// be empty: " : x" has its colon past the first character).
#include "Base/Error.h"
#include "Discovery/HttpResponseReader.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace vantrel;

namespace {

using fuzz::check;

// Hands out the input in pieces whose sizes come from the input itself.
class PieceStream : public VtlStream {
public:
    PieceStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        const std::size_t n = std::min({max, size_ - at_, piece_});
        std::memcpy(into, data_ + at_, n);
        at_ += n;
        piece_ = piece_ % 251 + 1;
        return n;
    }
    void write(ByteView) override {}
    void close() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t piece_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t piece = data[0] == 0 ? 8192 : data[0];
    const std::size_t maxBody = static_cast<std::size_t>(data[1]) * 64;
    PieceStream stream(data + 2, size - 2, piece);
    HttpResponseReader reader(stream, maxBody);
    try {
        const HttpHead head = reader.readStatusAndHeaders();
        for (const auto& [name, value] : head.headers) {
            check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
            check(trimHttpSpace(name) == name && trimHttpSpace(value) == value);
        }
        (void)head.contentLength();
        (void)head.chunked();
        const Bytes body = reader.readBody(head);
        check(body.size() <= maxBody);
        check(body.size() <= size);
    } catch (const TransportError&) {
    }
    return 0;
}
