// The header line checked against independent JSON readers and writers
// (Python's json module and jq).
#include "SpoolWire/SpoolWire.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

using namespace vantrel;
using SpoolWire::Header;
using SpoolWire::Route;
using Json = nlohmann::json;

namespace {

// Runs a program and gives its standard output; it must succeed.
std::string outputOf(const std::vector<std::string>& argv) {
    // A non-zero exit is recorded with EXPECT and the output is still returned, since the ASSERT
    // macros cannot be used in a function that returns a value. Callers therefore check the number
    // of lines before they index into them.
    const auto result = test::runProgram(argv);
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    return result.out;
}

// The newline is dropped from each line, and a final newline adds no empty entry: "a\nb\n" gives
// two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The values stand in the sorted order of the wire's keys (copies, job, route, size, title, user,
// v), not in the order of the struct; the closing 1 is the version. Paper and turn are left out,
// so this suits only headers that leave them unset.
Json fieldsOf(const Header& h) {
    return Json::array(
        {h.copies, h.cupsJob, std::string(SpoolWire::rawValue(h.route)), h.size, h.title, h.user, 1});
}

// The seed is fixed, so both tests that call this see the same headers on each run and a failing
// index can be reproduced.
std::vector<Header> sampleHeaders() {
    std::mt19937_64 rng(11);
    // Each piece is a whole UTF-8 sequence, so joining them in any order still gives valid text. A
    // lone part of a sequence would make encode give its refused line instead of a header.
    const std::string_view pieces[] = {"a",
                                       "7",
                                       " ",
                                       "/",
                                       "\\",
                                       "\"",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\b",
                                       "\f",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "\xc2\x80",
                                       "\xc3\xa9",
                                       "\xe2\x80\xa8",
                                       "\xef\xbf\xbf",
                                       "\xf0\x9f\x98\x80",
                                       "\xf4\x8f\xbf\xbf",
                                       "{",
                                       "}",
                                       ":",
                                       ","};
    // Joins 0 to 39 pieces. It draws from the shared generator, so an extra call anywhere changes
    // all the headers after it.
    auto text = [&] {
        std::string s;
        for (int n = static_cast<int>(rng() % 40); n > 0; --n)
            s += pieces[rng() % std::size(pieces)];
        return s;
    };
    std::vector<Header> headers;
    // Two fixed headers hold the ends of the ranges, which random draws would hardly hit: copies 1
    // and size 1, then copies 99 and the largest size with empty texts.
    headers.push_back({Route::usb, "Report.pdf", "alice", 1, "12", 1, {}, {}});
    headers.push_back({Route::wifi, "", "", 99, "", SpoolWire::maxSize, {}, {}});
    for (int i = 0; i < 200; ++i) {
        // Values in a braced list are evaluated from left to right, so the draws keep a fixed
        // order. The 1 + keeps zero out: copies fall in 1 to 99 and size in 1 to maxSize.
        headers.push_back({rng() % 2 ? Route::usb : Route::wifi,
                           text(),
                           text(),
                           1 + static_cast<std::int64_t>(rng() % 99),
                           text(),
                           1 + static_cast<std::int64_t>(rng() % SpoolWire::maxSize),
                           {},
                           {}});
    }
    return headers;
}

// Binary mode keeps the bytes as encoded, and encode supplies the newline itself. The stream
// closes on return, so the file is complete before another program opens it.
void writeEncoded(const std::filesystem::path& file, const std::vector<Header>& headers) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& h : headers)
        out << SpoolWire::encode(h);
}

} // namespace

// Python dicts keep the order of the input, so comparing the keys with their sorted list checks
// the order on the wire. The [:-1] drops the empty piece after the last newline. A failed assert
// ends the script with a non-zero status, which outputOf reports.
TEST(SpoolHeaderPeers, PythonWritesExactlyOurLineAndReadsOurFields) {
    test::TempDir dir;
    const auto headers = sampleHeaders();
    writeEncoded(dir / "headers", headers);
    // Python's writer, compact with sorted keys and raw UTF-8, differs from ours
    // only in the solidus, which we escape.
    const std::string script = R"(
import json, sys
for raw in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    line = raw.decode('utf-8')
    obj = json.loads(line)
    keys = list(obj.keys())
    assert keys == sorted(keys) == ['copies','job','route','size','title','user','v'], keys
    again = json.dumps(obj, sort_keys=True, separators=(',', ':'), ensure_ascii=False).replace('/', '\\/')
    assert again == line, (again, line)
    print(json.dumps([obj[k] for k in keys]))
)";
    const auto out = lines(outputOf({"python3", "-c", script, (dir / "headers").string()}));
    // Stops here if the script ended early, as out[i] below would otherwise run past the end.
    ASSERT_EQ(out.size(), headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(Json::parse(out[i]), fieldsOf(headers[i])) << i;
}

// keys_unsorted gives the keys as they stand in the input; jq's plain keys would sort them and
// hide a wrong order.
TEST(SpoolHeaderPeers, JqReadsOurFieldsInWireOrder) {
    test::TempDir dir;
    const auto headers = sampleHeaders();
    writeEncoded(dir / "headers", headers);
    const auto out =
        lines(outputOf({"jq", "-c", "[keys_unsorted, [.copies,.job,.route,.size,.title,.user,.v]]",
                        (dir / "headers").string()}));
    ASSERT_EQ(out.size(), headers.size());
    // A braced list of plain strings becomes a JSON array, so it compares directly with the first
    // half of each row, and fieldsOf with the second.
    const Json order = {"copies", "job", "route", "size", "title", "user", "v"};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const Json got = Json::parse(out[i]);
        EXPECT_EQ(got[0], order);
        EXPECT_EQ(got[1], fieldsOf(headers[i])) << i;
    }
}

// The script works out the expected copies itself: missing gives 1, -5 gives 1 and 150 gives 99.
// Every third header has an unknown nested member that must be ignored. Sizes reach 2**31, because
// randrange leaves out its upper bound.
TEST(SpoolHeaderPeers, WeDecodeWhatPythonWrites) {
    // Python writes ASCII-only lines (non-BMP characters as surrogate pairs),
    // a tab-separated expectation, and a few members in its own order.
    const std::string script = R"(
import json, random
random.seed(5)
alphabet = ['a', '/', '\\', '"', '\n', '\t', '\x00', '\x1f', '\u00e9', '\u2028', '\U0001F600', '\U0010FFFF', ' ']
def text():
    return ''.join(random.choice(alphabet) for _ in range(random.randrange(30)))
for i in range(200):
    h = {'v': 1, 'route': random.choice(['wifi', 'usb']), 'size': random.randrange(1, 2**31 + 1),
         'copies': random.randrange(-5, 200), 'title': text(), 'user': text(), 'job': text()}
    if i % 3 == 0: h['extra'] = {'nested': [1, 2, {'x': None}]}
    if i % 5 == 0: del h['copies']
    expected = [min(max(h.get('copies', 1), 1), 99), h['job'], h['route'], h['size'], h['title'], h['user'], 1]
    print(json.dumps(h) + '\t' + json.dumps(expected))
)";
    const auto out = lines(outputOf({"python3", "-c", script}));
    ASSERT_EQ(out.size(), 200u);
    for (const auto& row : out) {
        // JSON escapes tabs inside strings, so the first raw tab in the row is the separator even
        // when a title contains one.
        const auto tab = row.find('\t');
        const auto header = SpoolWire::decode(std::string_view(row).substr(0, tab));
        ASSERT_TRUE(header) << row;
        EXPECT_EQ(fieldsOf(*header), Json::parse(row.substr(tab + 1))) << row;
    }
}
