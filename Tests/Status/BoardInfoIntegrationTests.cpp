// The status parser against answers written by Python's json module.
#include "Base/Error.h"
#include "Base/Json.h"
#include "Status/BoardInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <string>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

// Runs the Python script once for the whole suite and shares its output directory through the
// static dir. The tests read the files by name and leave them unchanged, so they can run in any
// order.
class PythonStatusFixtures : public ::testing::Test {
protected:
    static inline fs::path dir;

    static void SetUpTestSuite() {
        std::string templ = (fs::path(::testing::TempDir()) / "status-fixtures-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so templ must be a writable string and is copied
        // to dir only after the call has succeeded.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        std::string command =
            "python3 '" VANTREL_TEST_DATA "/make_status_fixtures.py' '" + dir.string() + "'";
        // The command is part of the message, so a failing script can be rerun by hand.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static Bytes read(const std::string& name) {
        std::ifstream in(dir / (name + ".json"), std::ios::binary);
        // EXPECT is used because ASSERT needs a function that returns void. A file that cannot be
        // opened therefore gives empty bytes, which the parser then rejects.
        EXPECT_TRUE(in) << name;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static BoardInfo parse(const std::string& name) { return BoardInfo::parse(read(name)); }

    // The record that the "full" fixtures must produce. Tests copy it and change just the fields
    // in which their fixture differs.
    static BoardInfo full() {
        BoardInfo b;
        b.serial = "A1B2C3D4E5F6";
        b.proto = 5;
        b.ip = "192.0.2.40";
        b.host = "vantrel-e5f6.local";
        b.firmware = "3.1.0";
        b.pagesPrinted = 12873;
        b.ready = true;
        b.engineStatus = 0xC1;
        b.engineId = 0x7A03;
        b.jobPhase = BoardJobPhase::printing;
        b.jobId = 4021;
        b.jobVia = "remote";
        b.jobPage = 2;
        b.jobPages = 5;
        b.jobOwner = "ann";
        b.jobName = "Quarterly report.pdf";
        b.jobUser = "ann";
        b.queue = {QueuedJob("bo", "scan.png", 1, true, 4022, 9, true, false),
                   QueuedJob("cy", "letter.docx", 2, false, 4023, 0, false, true)};
        // Larger than the two listed jobs on purpose: the total is a number of its own in the
        // answer and is not recomputed from the list when it is sent.
        b.queueTotal = 3;
        b.name = "Front desk";
        b.cal = BoardInfo::Cal{150, -75};
        b.directNet = "DIRECT-VANTREL-E5F7";
        b.duplex = true;
        b.rssi = -58;
        b.channel = 6;
        b.uptimeSeconds = 86461;
        b.ssid = "office";
        b.ota = 0;
        b.remoteOn = true;
        b.remoteLink = 2;
        b.remoteEvents = 14;
        b.remoteId = "r-7f3a";
        return b;
    }
};

} // namespace

TEST_F(PythonStatusFixtures, FullAnswerInEveryLayout) {
    EXPECT_EQ(parse("full"), full());
    EXPECT_EQ(parse("full_indented"), full());
    BoardInfo b = full();
    // These are the UTF-8 bytes of the name. The escaped and the raw fixture must both decode to
    // them, and the line break and tab in the network name must survive as real characters.
    b.name = "B\xc3\xbcro \xe2\x98\x83 \xe6\x89\x93\xe5\x8d\xb0\xe6\x9c\xba";
    b.ssid = "caf\xc3\xa9\n\t";
    EXPECT_EQ(parse("full_unicode_escaped"), b);
    EXPECT_EQ(parse("full_unicode_raw"), b);
    EXPECT_TRUE(b.looksLikeVantrel());
    EXPECT_TRUE(b.jobRemote());
    EXPECT_EQ(b.displayName(), b.name);
}

TEST_F(PythonStatusFixtures, EachCase) {
    struct Case {
        const char* name;
        BoardInfo (*expected)();
    };
    const Case cases[] = {
        {"missing", [] { return BoardInfo{}; }},
        {"mistyped", [] { return BoardInfo{}; }},
        // JSON true and false are not numbers: every flag and number stays empty; "cal" alone reads them
        {"booleans",
         [] {
             BoardInfo b;
             // An entry whose fields are all unusable is still an entry, so it stays in the list
             // and counts towards the total.
             b.queue = {QueuedJob("", "", 0, false)};
             b.queueTotal = 1;
             b.cal = BoardInfo::Cal{1, 0};
             return b;
         }},
        {"ones_and_zeros",
         [] {
             BoardInfo b;
             b.ready = true;
             b.duplex = true;
             b.trayGate = true;
             b.viaDirectAp = true;
             // An explicit 0 gives false here, which differs from the empty optional that an
             // absent value leaves.
             b.remoteOn = false;
             b.queue = {QueuedJob("", "", 0, true, 0, 0, true, false), QueuedJob("", "", 0, true)};
             b.queueTotal = 2;
             return b;
         }},
        {"large_integers",
         [] {
             BoardInfo b;
             // 4294967295 is the largest value an unsigned 32-bit reader accepts, while the 64-bit
             // fields stop at their own limits instead of wrapping.
             b.pagesPrinted = 4294967295;
             b.proto = int64Max;
             b.rssi = int64Min;
             b.channel = int64Min;
             b.remoteLink = int64Max;
             b.ota = 2147483647;
             b.otaPercent = 100;
             b.queueTotal = int64Max;
             b.queue = {QueuedJob("", "", 4294967295, false)};
             return b;
         }},
        {"ota_too_large", [] { return BoardInfo{}; }},
        {"fractions",
         [] {
             BoardInfo b;
             // Fractions are cut towards zero, not rounded, which is why negative values such as
             // -61 move up.
             b.pagesPrinted = 12;
             b.machineFault = MachineFault::jam;
             b.proto = 4;
             b.rssi = -61;
             b.otaPercent = 99;
             b.ota = -1;
             b.cal = BoardInfo::Cal{2, -1};
             b.uptimeSeconds = 1000;
             b.flipSeconds = 15;
             b.remoteOn = false;
             b.queueTotal = 2;
             return b;
         }},
        {"queue_with_strays",
         [] {
             BoardInfo b;
             b.queue = {QueuedJob("a", "", 2, false), QueuedJob("", "b", 0, false)};
             // Counts the entries that were kept, not the elements of the array.
             b.queueTotal = 2;
             return b;
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.name), c.expected()) << c.name;
}

TEST_F(PythonStatusFixtures, WhatIsNotAnObjectFails) {
    // Python writes NaN and Infinity by default; neither is JSON.
    EXPECT_THROW(parse("notjson_nan"), JsonError);
    EXPECT_THROW(parse("notjson_infinity"), JsonError);
    // An array is valid JSON, so it gets past the reader and is refused by the status parser
    // itself.
    EXPECT_THROW(parse("array"), TransportError);
}
