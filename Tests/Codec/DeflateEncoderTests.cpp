/*
 * Checks the DEFLATE encoder by giving the same bytes to it and to a slow reference model and
 * comparing the two streams byte for byte. Generated inputs are crossed with several ways of
 * cutting the writes, and a failure is labelled with its input and feed. Streams are also inflated
 * by independent decoders, which catches a mistake that encoder and model share. Further tests pin
 * exact bytes, tokens, block edges and hashes. The generators use fixed seeds, and each case gets
 * a fresh encoder, since finish() closes the stream.
 */
#include "Codec/ByteBuffer.h"
#include "Codec/DeflateEncoder.h"
#include "Codec/SHA256.h"
#include "CodecTestSupport.h"
#include "DeflateReference.h"
#include "Vtl/VtlPageCoder.h"

#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace vantrel {
namespace {

using test::RecordingSink;
using test::Token;

// How a test feeds its input: the sizes of successive writes and where it sync-flushes.
struct Feed {
    const char* name;
    std::function<void(ByteView, DeflateEncoder&, test::ReferenceDeflate&)> run;
};

// Gives both encoders the same slices of at most chunk bytes: 10 bytes with a chunk of 4 go as 4,
// 4 and 2. The chunk must be above zero, or the loop would not advance. Empty data causes no write
// call at all.
void writeInChunks(ByteView data, std::size_t chunk, DeflateEncoder& enc, test::ReferenceDeflate& ref) {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        ByteView part = data.subspan(at, std::min(chunk, data.size() - at));
        enc.write(part);
        ref.write(part);
    }
}

const std::vector<Feed>& feeds() {
    // The first feed passes a chunk one larger than the input, so a single slice covers it. With
    // 65,535-byte writes the first stays one byte under the 65,536 at which the model cuts a
    // block, so the second makes the cut.
    static const std::vector<Feed> all = {
        {"one write", [](ByteView d, DeflateEncoder& e,
                         test::ReferenceDeflate& r) { writeInChunks(d, d.size() + 1, e, r); }},
        {"bytes one by one",
         [](ByteView d, DeflateEncoder& e, test::ReferenceDeflate& r) { writeInChunks(d, 1, e, r); }},
        {"4 KiB writes",
         [](ByteView d, DeflateEncoder& e, test::ReferenceDeflate& r) { writeInChunks(d, 4096, e, r); }},
        {"65,535-byte writes",
         [](ByteView d, DeflateEncoder& e, test::ReferenceDeflate& r) { writeInChunks(d, 65535, e, r); }},
        {"random writes and sync flushes",
         [](ByteView d, DeflateEncoder& e, test::ReferenceDeflate& r) {
             // Seeded inside the lambda, so each run replays the same sequence of sizes and
             // flushes.
             std::mt19937 rng(7);
             std::size_t at = 0;
             while (at < d.size()) {
                 // About one write in three is drawn from up to 99,999 bytes, which can cut a
                 // block by itself; the rest stay below 700. A size of 0 is possible too and
                 // simply gives an empty write.
                 std::size_t n =
                     std::min<std::size_t>(d.size() - at, rng() % 3 == 0 ? rng() % 100000 : rng() % 700);
                 e.write(d.subspan(at, n));
                 r.write(d.subspan(at, n));
                 at += n;
                 if (rng() % 5 == 0) {
                     e.syncFlush();
                     r.syncFlush();
                 }
             }
         }},
    };
    return all;
}

// Draws words from a short list, so repeats are plentiful at near and far distances. The resize
// cuts the last word when it overshoots. As the seed is constant, a shorter result is a prefix of
// a longer one.
Bytes textLike(std::size_t n) {
    static const char* words[] = {"the ",   "printer ", "page ", "of ",  "toner ", "and ",     "a ",
                                  "line\n", "paper ",   "KEL ",  "jam ", "0x7f ",  "Vantrel ", "queue "};
    // The C++ standard fixes the output of std::mt19937, and reducing it with % avoids the library
    // distributions, whose results may differ between implementations. The pinned hashes depend on
    // this.
    std::mt19937 rng(3);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// Coded-raster-like data: short runs and literals with repeats far apart.
Bytes rasterLike(std::size_t n) {
    std::mt19937 rng(11);
    Bytes out;
    while (out.size() < n) {
        if (rng() % 4 == 0) {
            out.push_back(std::uint8_t(rng() % 128));
            out.push_back(rng() % 2 ? 0xFF : 0x00);
        } else {
            int len = 1 + int(rng() % 16);
            // The leading byte is 257 - len: 16 bytes give 241, 2 give 255, and 1 gives 256, which
            // the cast wraps to 0. The pinned raster hash depends on these values.
            out.push_back(std::uint8_t(257 - len));
            for (int i = 0; i < len; ++i)
                out.push_back(std::uint8_t(rng() % 4 == 0 ? rng() : 0xF0));
        }
    }
    out.resize(n);
    return out;
}

struct Input {
    const char* name;
    Bytes data;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back({"empty", {}});
        v.push_back({"one byte", {0x41}});
        v.push_back({"two bytes", {0x41, 0x41}});
        // A match needs at least 3 bytes and an earlier position to copy from. Three equal bytes
        // therefore stay three literals, as only two remain after the first; four become one
        // literal and a match of length 3 at distance 1.
        v.push_back({"three equal bytes", {7, 7, 7}});
        v.push_back({"four equal bytes", {7, 7, 7, 7}});
        v.push_back({"all byte values", [] {
                         Bytes b(256);
                         for (int i = 0; i < 256; ++i)
                             b[std::size_t(i)] = std::uint8_t(i);
                         return b;
                     }()});
        v.push_back({"random 100 KB", test::randomBytes(100000, 1)});
        v.push_back({"text 200 KB (longer than the window)", textLike(200000)});
        v.push_back({"coded raster 300 KB", rasterLike(300000)});
        v.push_back({"zeros 300 KB", Bytes(300000, 0)});
        v.push_back({"period 7", [] {
                         Bytes b(150000);
                         for (std::size_t i = 0; i < b.size(); ++i)
                             b[i] = std::uint8_t(i % 7);
                         return b;
                     }()});
        // The copies lie exactly 32,768 bytes apart, the largest distance DEFLATE allows, so a
        // window limit that is one too small would lose these matches.
        v.push_back({"random block repeated 32,768 back", [] {
                         Bytes r = test::randomBytes(32768, 2);
                         Bytes b = r;
                         b.insert(b.end(), r.begin(), r.end());
                         b.insert(b.end(), r.begin(), r.end());
                         return b;
                     }()});
        // Long matches beside candidates that agree on their last bytes but not on an
        // earlier one: the candidates a search passes over after a long match.
        v.push_back({"a block repeated with one byte changed each time", [] {
                         const Bytes block = test::randomBytes(64, 6);
                         std::mt19937 rng(6);
                         Bytes b;
                         while (b.size() < 150000) {
                             Bytes copy = block;
                             // XOR with 1 to 255 cannot leave the byte unchanged, so each copy
                             // differs from the block in exactly one place. Since C++17 the right
                             // side is evaluated first, which fixes the order of the two draws.
                             copy[rng() % copy.size()] ^= std::uint8_t(1 + rng() % 255);
                             b.insert(b.end(), copy.begin(), copy.end());
                         }
                         return b;
                     }()});
        v.push_back({"repeat one byte past a full window", [] {
                         Bytes b = test::randomBytes(40000, 4);
                         b.insert(b.begin() + 100, 600, 0xAA);
                         return b;
                     }()});
        return v;
    }();
    return all;
}

// Every input, fed in every way: the encoder writes exactly what the rules give
// (the reference), and zlib and libdeflate inflate it to the input.
TEST(DeflateEncoder, MatchesTheRulesAndInflatesWithZlibAndLibdeflate) {
    for (const auto& input : inputs()) {
        for (const auto& feed : feeds()) {
            SCOPED_TRACE(std::string(input.name) + ", " + feed.name);
            ByteBuffer sink;
            DeflateEncoder encoder(sink);
            test::ReferenceDeflate reference;
            feed.run(input.data, encoder, reference);
            encoder.finish();
            reference.finish();
            ASSERT_EQ(sink.bytes, reference.out);
            EXPECT_EQ(test::zlibInflate(sink.bytes, -15), input.data);
            EXPECT_EQ(test::libdeflateInflate(sink.bytes, input.data.size()), input.data);
            // traceFixedBlocks throws on a dynamic-Huffman block, so reading the stream also shows
            // that it holds only fixed and stored ones.
            for (const auto& block : test::traceFixedBlocks(sink.bytes)) {
                if (block.type == 0) {
                    EXPECT_EQ(block.storedLength, 0u) << "stored blocks are only flush markers";
                }
            }
        }
    }
}

// Written straight into an array after what it already holds: the same stream, with
// nothing past it after each step.
TEST(DeflateEncoder, WritesTheSameStreamStraightIntoAnArray) {
    const Bytes prefix = {0x78, 0x01};
    for (const auto& input : inputs()) {
        for (const auto& feed : feeds()) {
            SCOPED_TRACE(std::string(input.name) + ", " + feed.name);
            Bytes out = prefix;
            DeflateEncoder encoder(out);
            test::ReferenceDeflate reference;
            feed.run(input.data, encoder, reference);
            encoder.finish();
            reference.finish();
            Bytes expected = prefix;
            expected.insert(expected.end(), reference.out.begin(), reference.out.end());
            ASSERT_EQ(out, expected);
        }
    }
}

// Written `asOneWrite`, every input gives the stream of its one write, however it is cut
// (a coded line is about 600 bytes; 65,536 + 258 is where the one block opens and the
// first position is encoded), and an inflater reads it back.
TEST(DeflateEncoder, AsOneWriteGivesTheOneWriteStreamHoweverTheInputIsCut) {
    const std::vector<std::size_t> cuts = {1, 613, 4096, 65535, 65536 + 258, 200001};
    for (const auto& input : inputs()) {
        // The yardstick is a default encoder given the whole input at once. From 65,536 bytes on,
        // that means one block with everything and then an empty final block, which the cut-up
        // writes must reproduce.
        Bytes whole;
        DeflateEncoder once(whole);
        once.write(input.data);
        once.finish();
        for (const std::size_t cut : cuts) {
            if (cut == 1 && input.data.size() > 100000)
                continue; // byte by byte, the smaller inputs cross the same edges
            SCOPED_TRACE(std::string(input.name) + ", writes of " + std::to_string(cut));
            Bytes out;
            DeflateEncoder encoder(out, DeflateEncoder::Cut::asOneWrite);
            // An empty input makes no write here, while the yardstick got one empty write; both
            // must give the same stream.
            for (std::size_t at = 0; at < input.data.size(); at += cut)
                encoder.write(ByteView(input.data).subspan(at, std::min(cut, input.data.size() - at)));
            encoder.finish();
            ASSERT_EQ(out, whole);
        }
        EXPECT_EQ(test::zlibInflate(whole, -15), input.data);
    }
    Bytes out;
    DeflateEncoder encoder(out, DeflateEncoder::Cut::asOneWrite);
    EXPECT_THROW(encoder.syncFlush(), std::logic_error);
}

TEST(DeflateEncoder, ExactStreams) {
    struct Case {
        const char* name;
        std::function<void(DeflateEncoder&)> run;
        Bytes expected;
    };
    // An empty final block is a final bit of 1, type 1 in two bits and the seven zero bits of
    // end-of-block: ten bits, padded to 03 00. A sync flush is three zero bits padded to a byte,
    // then length 0 and its complement, 00 00 FF FF. It ends on a byte boundary, so the third
    // stream is the second followed by the first.
    const std::vector<Case> cases = {
        {"finish without input", [](DeflateEncoder& e) { e.finish(); }, {0x03, 0x00}},
        {"sync flush without input",
         [](DeflateEncoder& e) { e.syncFlush(); },
         {0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"sync flush, then finish",
         [](DeflateEncoder& e) {
             e.syncFlush();
             e.finish();
         },
         {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer sink;
        DeflateEncoder encoder(sink);
        c.run(encoder);
        EXPECT_EQ(sink.bytes, c.expected);
    }
}

// One-bit lines like a printed page's, coded as the printer's line coding: a band of
// text-like strokes (glyph cells on baselines) above a dithered photo-like band. Integer
// arithmetic only, so the lines are the same everywhere.
Bytes codedPageLines(bool v32) {
    constexpr int bytesPerLine = 300; // 2400 pixels
    constexpr int textRows = 480, photoRows = 240;
    std::vector<Bytes> lines(textRows + photoRows, Bytes(bytesPerLine, 0));
    // The leftmost pixel is the highest bit: x = 10 falls in byte 1 and sets 0x80 >> 2 = 0x20.
    const auto set = [&](int x, int y) {
        lines[std::size_t(y)][std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
    };
    std::mt19937 rng(5);
    for (int top = 8; top + 40 <= textRows; top += 48) {
        for (int x = 40; x + 24 <= bytesPerLine * 8 - 40; x += 24) {
            if (rng() % 6 == 0)
                continue; // a space
            const int height = rng() % 3 == 0 ? 36 : 24;
            for (int y = top + 36 - height; y < top + 36; ++y) {
                for (int dx = 2; dx < 5; ++dx)
                    set(x + dx, y); // the stem
                // The draw comes before the row test, so each row uses up a number even where no
                // pixel can be set. Swapping the operands would shift the later draws and change
                // the pinned hashes.
                if (rng() % 2 == 0 && y > top + 12)
                    for (int dx = 16; dx < 19; ++dx)
                        set(x + dx, y);
            }
            if (rng() % 2 == 0)
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 2; dx < 19; ++dx)
                        set(x + dx, top + 12 + dy); // a bar
        }
    }
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = textRows; y < textRows + photoRows; ++y) {
        for (int x = 0; x < bytesPerLine * 8; ++x) {
            // The base tone is 0 to 255 and the noise -12 to 12. At x = 0, y = 480 the base is
            // (1440 + 59) % 256 = 219, well above that cell's threshold of 0 * 16 + 8, so the
            // pixel is set. Thresholds run from 8 to 248 within each 4 by 4 tile, which turns tone
            // into dot density.
            const int tone = (x * 7 + y * 3 + ((x * x / 97 + y * y / 53) & 63)) % 256 + int(rng() % 25) - 12;
            if (tone > bayer[y % 4][x % 4] * 16 + 8)
                set(x, y);
        }
    }
    VtlPageCoder coder(bytesPerLine, int(lines.size()), v32);
    for (const auto& line : lines)
        coder.writeLine(line);
    return coder.finish();
}

// The exact streams of a few representative inputs, pinned by their SHA-256, so that a
// faster encoder is known to write the very same bytes. The inputs are pinned too: a
// change there is not the encoder's.
TEST(DeflateEncoder, PinnedStreamsOfRepresentativeInputs) {
    struct Case {
        const char* name;
        Bytes input;
        const char* inputSha;
        const char* outputSha;
    };
    const std::vector<Case> cases = {
        {"coded page lines, V32", codedPageLines(true),
         "9d660c505a8dc41e950164806cabbfc94557d2e0f0c607a5fc8cc8db58e8c58a",
         "c0431dad6d1e3f99e8a2a66abec93daf6987b6797d13b81ba47a900bb09f48dd"},
        {"coded page lines", codedPageLines(false),
         "4a926b050676b1bc7ef90424825cbe33fc149a2b5cd90ba77779c47d41f6a231",
         "ec67d60b846622cfcb6f42678dcb48781c88a88c47b10220800a7209aa9eae47"},
        {"text 200 KB", textLike(200000), "c413a2786b664076dbe3efcd455b20bad9ab69147f664317255ede2fab94fc9a",
         "f470f4b8864508ae9bd04f5b6634c190867da5e4eb396dc05bbb719054d9115c"},
        {"coded raster 300 KB", rasterLike(300000),
         "d2a83a2c104119be200a68c89646ab8311f6060b1bdb1e91fee82546c8ae8379",
         "e391403fafe9b01c2b9c915eca30dd1e963db3b86deb0742b842126129b28be1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither hash check stops the test. If only the output hash fails, the encoder's stream
        // changed; if the input hash fails too, look first at the generator or at VtlPageCoder.
        EXPECT_EQ(toHex(SHA256::hash(c.input)), c.inputSha);
        Bytes out;
        DeflateEncoder encoder(out);
        encoder.write(c.input);
        encoder.finish();
        EXPECT_EQ(toHex(SHA256::hash(out)), c.outputSha) << out.size() << " bytes";
        EXPECT_EQ(test::zlibInflate(out, -15), c.input);
    }
}

TEST(DeflateEncoder, GreedyMatchesOfOneRepeatedByte) {
    ByteBuffer sink;
    DeflateEncoder encoder(sink);
    encoder.write(Bytes(1000, 'x'));
    encoder.finish();
    auto blocks = test::traceFixedBlocks(sink.bytes);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].final);
    // The first byte has nothing behind it and is a literal. Each match then copies from one byte
    // back, overlapping its own output, up to the 258-byte limit: 1 + 3 * 258 + 225 = 1000.
    EXPECT_EQ(blocks[0].tokens,
              (std::vector<Token>{{'x', 0, 0}, {0, 258, 1}, {0, 258, 1}, {0, 258, 1}, {0, 225, 1}}));
}

TEST(DeflateEncoder, MatchesReachExactlyAWindowBack) {
    Bytes r = test::randomBytes(32768, 9);
    Bytes data = r;
    // Position 32,768 now repeats position 0, so apart from chance matches the 1000 copied bytes
    // can be found only at the far edge of the window.
    data.insert(data.end(), r.begin(), r.begin() + 1000);
    ByteBuffer sink;
    DeflateEncoder encoder(sink);
    encoder.write(data);
    encoder.finish();
    auto blocks = test::traceFixedBlocks(sink.bytes);
    ASSERT_EQ(blocks.size(), 1u);
    // The repeat is found as matches a whole window back (the first might start a
    // little early, where the random part happens to match itself).
    int farBytes = 0;
    for (const auto& t : blocks[0].tokens) {
        EXPECT_LE(t.distance, 32768);
        if (t.distance == 32768)
            farBytes += t.length;
    }
    // Allows 5 of the 1000 repeated bytes to go to a match that began before the repeat.
    EXPECT_GE(farBytes, 995);
    EXPECT_EQ(test::zlibInflate(sink.bytes, -15), data);
}

// A block is cut at the end of a write that leaves 65,536 or more bytes waiting,
// covers all of them, and reaches the sink in one write.
TEST(DeflateEncoder, BlocksAreCutAtTheEndOfALargeWrite) {
    const Bytes data = test::randomBytes(200000, 5);
    struct Case {
        const char* name;
        std::vector<std::size_t> writes;
        std::vector<std::size_t> blocksBeforeFinish; // tokens' input bytes of each block
    };
    const std::vector<Case> cases = {
        {"65,535 bytes wait", {65535}, {}},
        {"65,535 then 1", {65535, 1}, {65536}},
        {"one write of 65,536", {65536}, {65536}},
        {"one write of 200,000", {200000}, {200000}},
        {"70,000 then 70,000", {70000, 70000}, {70000, 70000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        DeflateEncoder encoder(sink);
        std::size_t at = 0;
        for (std::size_t n : c.writes) {
            encoder.write(ByteView(data).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(sink.writes.size(), c.blocksBeforeFinish.size()) << "one sink write per block";
        encoder.finish();
        auto blocks = test::traceFixedBlocks(sink.all());
        ASSERT_EQ(blocks.size(), c.blocksBeforeFinish.size() + 1);
        for (std::size_t i = 0; i < c.blocksBeforeFinish.size(); ++i) {
            std::size_t covered = 0;
            for (const auto& t : blocks[i].tokens) {
                covered += t.length > 0 ? std::size_t(t.length) : 1;
            }
            EXPECT_EQ(covered, c.blocksBeforeFinish[i]);
            EXPECT_FALSE(blocks[i].final);
        }
        EXPECT_TRUE(blocks.back().final);
        // True for the cases that cut a block, as their writes end exactly at the last cut. In the
        // first case the final block carries the 65,535 bytes instead.
        if (c.blocksBeforeFinish.size() > 0 &&
            at == std::accumulate(c.blocksBeforeFinish.begin(), c.blocksBeforeFinish.end(), std::size_t(0))) {
            EXPECT_TRUE(blocks.back().tokens.empty()) << "nothing waits: an empty final block";
        }
        EXPECT_EQ(test::zlibInflate(sink.all(), -15), Bytes(data.begin(), data.begin() + long(at)));
    }
}

TEST(DeflateEncoder, SyncFlushMakesEverythingWrittenDecodable) {
    const Bytes text = textLike(5000);
    ByteBuffer sink;
    DeflateEncoder encoder(sink);
    encoder.write(ByteView(text).first(3000));
    encoder.syncFlush();
    // zlib reads a flushed, unfinished stream up to the flush point.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(10000);
    z.next_in = sink.bytes.data();
    z.avail_in = uInt(sink.bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_OK rather than Z_STREAM_END, because no final block has been read yet. The checks after it
    // show that all input was consumed and nothing was held back.
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(z.total_out, 3000u);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3000), Bytes(text.begin(), text.begin() + 3000));
    EXPECT_TRUE(std::equal(sink.bytes.end() - 4, sink.bytes.end(), Bytes{0x00, 0x00, 0xFF, 0xFF}.begin()));

    encoder.write(ByteView(text).subspan(3000));
    encoder.finish();
    EXPECT_EQ(test::zlibInflate(sink.bytes, -15), text);
}

// A failing sink's error reaches the caller unchanged.
TEST(DeflateEncoder, SinkErrorsPassThrough) {
    // The override would hide other write overloads of the base class; the using-declaration keeps
    // them visible.
    struct FailingSink final : ByteSink {
        using ByteSink::write;
        void write(ByteView) override { throw std::runtime_error("disk full"); }
        void flush() override {}
    } sink;
    DeflateEncoder encoder(sink);
    // 100 bytes are too few to cut a block, so the sink's error must first appear in finish(),
    // inside the check.
    encoder.write(Bytes(100, 1));
    EXPECT_THROW(
        {
            try {
                encoder.finish();
            } catch (const std::runtime_error& e) {
                // The text is checked here and the exception rethrown, so that EXPECT_THROW can
                // check its type.
                EXPECT_STREQ(e.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
} // namespace vantrel
