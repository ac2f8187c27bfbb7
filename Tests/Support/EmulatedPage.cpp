/*
 * Unpacks a coded page into rows of packed bits, where a clear bit is black, and writes them out
 * as PBM or PNG. decode() chooses the steps by `enc`: an optional zlib layer, then the row coding.
 * Both steps throw at the first breach of the format, and decode() turns that into a text in
 * `fault` with empty `bits`. black() and the two writers work on those bits, so they need a page
 * that decoded without fault.
 */
#include "Support/EmulatedPage.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <zlib.h>

namespace vantrel::test {

namespace {

Bytes inflateAll(ByteView in, std::size_t expected) {
    Bytes out(expected + 1); // one spare byte shows a stream that is too long
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH suffices, because the whole input and room for the whole output are
    // present.
    int rc = inflate(&z, Z_FINISH);
    std::size_t produced = z.total_out;
    std::size_t unused = z.avail_in;
    inflateEnd(&z);
    if (rc == Z_DATA_ERROR)
        throw std::runtime_error(std::string("zlib: ") + (z.msg ? z.msg : "data error"));
    // With 100 bytes expected, a stream of 200 fills the 101-byte buffer and stops there: too
    // long. One that stops without passing 100 is incomplete.
    if (rc != Z_STREAM_END) {
        if (produced > expected)
            throw std::runtime_error("inflates to more than the coded length");
        throw std::runtime_error("zlib stream incomplete");
    }
    // Refusing leftovers also ensures that the last four bytes of `in` are the stream's trailer,
    // which the checksum below relies on.
    if (unused != 0)
        throw std::runtime_error("bytes after the zlib stream");
    if (produced != expected)
        throw std::runtime_error("inflates to " + std::to_string(produced) + " bytes, announced " +
                                 std::to_string(expected));
    // Cuts off the spare byte, which must not enter the checksum.
    out.resize(produced);
    // Check the trailer ourselves too.
    std::uint32_t trailer = (std::uint32_t(in[in.size() - 4]) << 24) |
                            (std::uint32_t(in[in.size() - 3]) << 16) |
                            (std::uint32_t(in[in.size() - 2]) << 8) | in[in.size() - 1];
    if (adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size())) != trailer)
        throw std::runtime_error("Adler-32 mismatch");
    return out;
}

// Highest byte first, as PNG stores its numbers: 23622 becomes 00 00 5c 46.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

void pngChunk(std::ofstream& out, const char* type, const Bytes& data) {
    Bytes chunk;
    put32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers type and data but not the four length bytes, which is why it starts at
    // offset 4. The length in turn counts the data alone.
    uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    put32(chunk, static_cast<std::uint32_t>(crc));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<long>(chunk.size()));
}

} // namespace

// The input is a series of groups: a repeat count, a reference byte if `v32` is set, then runs
// that fill exactly one line. With a width of 16 and no references, 02 01 ff means three rows of
// two ff bytes. Input that ends early, overfills a line or misses the row count throws.
Bytes decodeCodedPage(ByteView coded, int width, int rows, bool v32, int* refs32) {
    // Rows are padded to whole bytes: a width of 17 takes 3.
    const std::size_t bpl = static_cast<std::size_t>((width + 7) / 8);
    Bytes bits(bpl * static_cast<std::size_t>(rows));
    Bytes line(bpl);
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t {
        if (at >= coded.size())
            throw std::runtime_error("coded page ends inside a group");
        return coded[at++];
    };
    int row = 0;
    while (at < coded.size()) {
        // Stored less one, so a group stands for 1 to 256 rows.
        int repeat = next() + 1;
        int ref = v32 ? next() : 0;
        if (ref != 0 && ref != 32)
            throw std::runtime_error("reference " + std::to_string(ref));
        // The first 32 rows have no row 32 lines above them, and the pointer below would lie
        // before the buffer.
        if (ref == 32 && row < 32)
            throw std::runtime_error("reference 32 in the first 32 rows");
        std::size_t filled = 0;
        while (filled < bpl) {
            unsigned h = next();
            // Below 128 the next byte is repeated h + 1 times, 1 to 128. From 128 up, 257 - h
            // bytes follow as they are: 255 means 2, 128 means 129.
            if (h < 128) {
                std::size_t n = h + 1;
                // Checked before anything is written, since `line` holds just bpl bytes.
                if (filled + n > bpl)
                    throw std::runtime_error("run overflows the line");
                std::memset(line.data() + filled, next(), n);
                filled += n;
            } else {
                std::size_t n = 257 - h;
                if (filled + n > bpl)
                    throw std::runtime_error("literal overflows the line");
                for (std::size_t i = 0; i < n; ++i)
                    line[filled++] = next();
            }
        }
        // The line holds differences from the row 32 above, so XOR restores it. This happens once
        // per group: the repeats are copies of the restored line and are not combined with their
        // own rows above. `refs32` therefore counts groups, not rows.
        if (ref == 32) {
            if (refs32)
                ++*refs32;
            const std::uint8_t* above = bits.data() + static_cast<std::size_t>(row - 32) * bpl;
            for (std::size_t i = 0; i < bpl; ++i)
                line[i] ^= above[i];
        }
        // Checked before copying, so no row is written past the end of `bits`.
        if (row + repeat > rows)
            throw std::runtime_error("more rows than announced");
        for (int r = 0; r < repeat; ++r, ++row)
            std::memcpy(bits.data() + static_cast<std::size_t>(row) * bpl, line.data(), bpl);
    }
    if (row != rows)
        throw std::runtime_error("page announced " + std::to_string(rows) + " rows, decoded " +
                                 std::to_string(row));
    return bits;
}

void EmulatedPage::decode() {
    try {
        // Comes first because the sizes below are cast to unsigned, where a negative value would
        // turn huge.
        if (width <= 0 || rows <= 0)
            throw std::runtime_error("empty page");
        bool zlibbed = enc == 1 || enc == 3;
        bool v32 = enc == 2 || enc == 3;
        if (enc < 0 || enc > 3)
            throw std::runtime_error("unknown encoding " + std::to_string(enc));
        // For encodings 0 and 2 the member `zlib` holds the row coding directly, and codedLength
        // is not consulted.
        Bytes coded = zlibbed ? inflateAll(zlib, codedLength) : zlib;
        bits = decodeCodedPage(coded, width, rows, v32, &refs32);
    } catch (const std::exception& e) {
        // Leaves no rows of an earlier decode beside the fault.
        bits.clear();
        fault = e.what();
    }
}

// The leftmost pixel is the highest bit: x = 10 is tested in byte 1 with mask 0x20. x and y are
// not checked, so they must lie within the page.
bool EmulatedPage::black(int x, int y) const {
    std::uint8_t b = bits[static_cast<std::size_t>(y * bytesPerLine() + x / 8)];
    return (b & (0x80 >> (x % 8))) == 0;
}

void EmulatedPage::writePbm(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << width << " " << rows << "\n";
    // PBM takes a set bit as black, the opposite of our rows.
    Bytes inverted(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i)
        inverted[i] = static_cast<std::uint8_t>(~bits[i]);
    out.write(reinterpret_cast<const char*>(inverted.data()), static_cast<long>(inverted.size()));
}

void EmulatedPage::writePng(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.write(reinterpret_cast<const char*>(signature), 8);
    Bytes ihdr;
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr, static_cast<std::uint32_t>(rows));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0}); // 1-bit gray, 1 is white as in our rows
    pngChunk(out, "IHDR", ihdr);
    // 600 dots per inch, in dots per metre.
    Bytes phys;
    const auto perMetre = static_cast<std::uint32_t>(std::lround(600 / 0.0254));
    put32(phys, perMetre);
    put32(phys, perMetre);
    phys.push_back(1);
    pngChunk(out, "pHYs", phys);
    const std::size_t bpl = static_cast<std::size_t>(bytesPerLine());
    Bytes raw;
    raw.reserve((bpl + 1) * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        // Each PNG row starts with a filter byte, 0 for none, hence bpl + 1 bytes per row.
        raw.push_back(0);
        raw.insert(raw.end(), bits.begin() + static_cast<long>(y * bpl),
                   bits.begin() + static_cast<long>((y + 1) * bpl));
    }
    // compressBound gives the worst case, so the output fits; compress2 then sets `size` to the
    // real length, to which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes idat(size);
    // The fastest level: a page is mostly paper, and a viewer opens it as quickly.
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1);
    idat.resize(size);
    pngChunk(out, "IDAT", idat);
    pngChunk(out, "IEND", {});
}

} // namespace vantrel::test
