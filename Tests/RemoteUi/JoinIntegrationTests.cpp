// The join sheet's model against the relay emulator and the printer behind it: an opened link or a
// picture only fills the field and asks to confirm; Add joins; refusals and failures in the user's
// words; a printer claiming a known serial is asked about and stored on "yes" without a second
// handshake, and so is a join that could not be stored at first; and no link, fragment or code reaches the
// log, the defaults or any file but the book's key.
#include "../Remote/SharedPrinterDriver.h"
#include "Driver/Driver.h"
#include "Remote/JoinModel.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteKeys.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/FaultyWrites.h"
#include "Support/LogCapture.h"
#include "Support/LoopWait.h"
#include "Support/QuietDriver.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace vantrel::test::shared;
using nlohmann::json;

struct Join : SharedPrinterDriver {
    std::unique_ptr<JoinModel> sheet;

    void SetUp() override {
        SharedPrinterDriver::SetUp();
        L10n::shared().setLanguage("en", {});
    }
    void TearDown() override {
        sheet.reset();
        SharedPrinterDriver::TearDown();
    }
    void start(json door = {{"name", "door"}}, const json& end = json::object()) {
        driver = std::make_unique<Driver>(share(std::move(door), end));
    }
    // Device sockets whose ticket is made from the invitation's code: each one spends it. The
    // joined printer's own status connections (device tickets) do not count.
    std::size_t handshakes() const {
        std::size_t n = 0;
        for (const auto& request : printer->relay.requests())
            n += request.value("invite", false);
        return n;
    }
    bool settle(const std::function<bool()>& done) {
        return test::settle(*loop, done, std::chrono::seconds(20));
    }
    void open(std::optional<std::string> link, std::optional<std::string> clipboard = std::nullopt) {
        sheet = std::make_unique<JoinModel>(driver->remoteFace(), std::move(link));
        sheet->start(clipboard);
    }
};

TEST_F(Join, AnOpenedLinkOnlyFillsTheFieldAndAddJoins) {
    start();
    LogCapture log;
    const std::string link = invite().webLink();
    open(link, "something else on the clipboard");
    EXPECT_EQ(sheet->text(), link);
    EXPECT_EQ(sheet->msg(), L10n::t("remote.join.confirm"));
    EXPECT_FALSE(sheet->bad());
    EXPECT_FALSE(sheet->joining());
    loop->runUntilIdle();
    EXPECT_EQ(handshakes(), 0u) << "nothing goes out before Add";

    sheet->join();
    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); })) << sheet->msg();
    EXPECT_EQ(handshakes(), 1u) << "Add twice quickly joins once";
    EXPECT_EQ(sheet->msg(),
              L10n::t("remote.join.ok", "Front desk",
                      RemoteText::left(sheet->joined()->until, sheet->joined()->printerNow, 0)));
    EXPECT_EQ(defaults->string("printerSerial"), serial) << "no printer was chosen: this one is now";
    EXPECT_FALSE(sheet->offersUse()) << "already the chosen printer";
    EXPECT_FALSE(log.starting("I remote: joined VT24A0001234 (").empty());

    // No secret of the invitation anywhere but the book's key.
    const std::vector<std::string> secrets{invite().fragment(), RemoteWire::b64Url(invite().code),
                                           toHex(invite().code)};
    for (const auto& line : log.lines()) {
        for (const auto& s : secrets)
            EXPECT_EQ(line.find(s), std::string::npos) << line;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        for (const auto& s : secrets)
            EXPECT_EQ(all.str().find(s), std::string::npos) << entry.path();
    }
}

TEST_F(Join, WhatTheSheetTakesFromALinkTheClipboardAndAPicture) {
    start();
    open("https://example.org/not-an-invite");
    EXPECT_EQ(sheet->msg(), "This is not an invitation link");
    EXPECT_TRUE(sheet->bad());
    sheet->join();
    EXPECT_FALSE(sheet->joining());

    const std::string link = invite().webLink();
    open(std::nullopt, "  " + link + "\n");
    EXPECT_EQ(sheet->text(), link) << "trimmed";
    EXPECT_EQ(sheet->msg(), L10n::t("remote.join.confirm")) << "asks like an opened link";
    EXPECT_FALSE(sheet->joining());
    open(std::nullopt, "hello");
    EXPECT_EQ(sheet->text(), "");
    EXPECT_EQ(sheet->msg(), "");
    // Typed or pasted into the field: an invitation asks to confirm, anything else says nothing yet.
    sheet->setText(link);
    EXPECT_EQ(sheet->msg(), L10n::t("remote.join.confirm"));
    EXPECT_FALSE(sheet->bad());
    sheet->setText(link.substr(0, 20));
    EXPECT_EQ(sheet->msg(), "");
    EXPECT_FALSE(sheet->joining());

    const std::string broken = link.substr(0, link.size() - 8);
    struct Case {
        std::vector<std::string> texts;
        std::string text, msg;
    };
    const Case cases[] = {
        {{}, "", "scan.noqr"},
        {{"hello", link}, link, "remote.join.confirm"},
        {{broken, "hello"}, "", "scan.broken"},
        {{"hello", "world"}, "", "scan.notours"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        open(std::nullopt);
        sheet->picked(c.texts);
        EXPECT_EQ(sheet->text(), c.text);
        EXPECT_EQ(sheet->msg(), L10n::t(c.msg));
        EXPECT_FALSE(sheet->joining()) << "a picture never joins by itself";
    }
    EXPECT_EQ(log.starting("I remote: a picture for an invite - ").front(),
              "I remote: a picture for an invite - 0 QR code(s) in it");
    loop->runUntilIdle();
    EXPECT_EQ(handshakes(), 0u);
}

TEST_F(Join, RefusalsAndFailuresInTheUsersWords) {
    struct Case {
        json door, end;
        std::string msg, log;
    };
    const Case cases[] = {
        {{{"name", "door"}},
         {{"verdict", 5}},
         "remote.join.full",
         "W remote: the printer refused the invite (Full)"},
        {{{"name", "door"}},
         {{"verdict", 2}},
         "remote.join.refused",
         "W remote: the printer refused the invite (Expired)"},
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}},
         json::object(),
         "remote.join.offline",
         ""},
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4400}},
         json::object(),
         "remote.join.unreachable",
         "W remote: join failed - "},
    };
    for (const auto& c : cases) {
        sheet.reset();
        driver.reset();
        start(c.door, c.end);
        LogCapture log;
        open(invite().webLink());
        sheet->join();
        ASSERT_TRUE(settle([&] { return !sheet->joining(); }));
        EXPECT_EQ(sheet->msg(), L10n::t(c.msg));
        EXPECT_TRUE(sheet->bad());
        EXPECT_FALSE(sheet->joined());
        const auto warnings = log.starting("W remote:");
        if (c.log.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.msg;
            EXPECT_TRUE(warnings[0].starts_with(c.log)) << warnings[0];
            EXPECT_EQ(warnings[0].find(invite().fragment()), std::string::npos);
        }
        EXPECT_TRUE(RemoteBook::all().empty());
    }
}

TEST_F(Join, APrinterClaimingAKnownSerialIsStoredOnlyOnYesWithOneHandshake) {
    // Another printer stays chosen, so the joined one is not looked at through the relay
    // afterwards: every handshake counted below is a join's.
    defaults->set("printerSerial", "AABBCCDDEEFF");
    start();
    cable = {serial};
    open(invite().webLink());
    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->asking(); }));
    EXPECT_EQ(sheet->msg(), L10n::t("remote.join.taken", serial)) << "names the known printer";
    EXPECT_TRUE(RemoteBook::all().empty());
    sheet->join();
    EXPECT_FALSE(sheet->joining()) << "Add answers the question, never joins again";
    sheet->answerTaken(false);
    EXPECT_FALSE(sheet->asking());
    EXPECT_TRUE(RemoteBook::all().empty()) << "no: nothing stored";

    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->asking(); }));
    sheet->answerTaken(true);
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); }));
    EXPECT_TRUE(RemoteBook::find(printerId));
    EXPECT_EQ(handshakes(), 2u) << "one per Add, none for the yes";
}

// A join this computer cannot store (a full disk) says so and does not show as joined; Add then
// stores the printer's one answer once there is room, without a second handshake.
TEST_F(Join, AJoinThatCannotBeStoredIsSaidSoAndAddStoresItWithoutAnotherHandshake) {
    // Another printer stays chosen, so the joined one is not looked at through the relay.
    defaults->set("printerSerial", "AABBCCDDEEFF");
    start();
    const auto book = RemoteBook::file();
    ASSERT_TRUE(book);
    open(invite().webLink());
    {
        WriteFaults full(book->parent_path(), WriteFaults::Kind::full, 0);
        for (int add = 0; add < 2; ++add) {
            sheet->join();
            ASSERT_TRUE(settle([&] { return !sheet->joining(); }));
            EXPECT_EQ(sheet->msg(), L10n::t("unsaved.join"));
            EXPECT_TRUE(sheet->bad());
            EXPECT_FALSE(sheet->joined());
            EXPECT_TRUE(RemoteBook::all().empty()) << "not shown as joined";
            EXPECT_EQ(defaults->string("printerSerial"), "AABBCCDDEEFF");
            EXPECT_EQ(handshakes(), 1u) << "Add stores the printer's answer, never joins again";
        }
        // Another text in the field is another invitation: Add joins it.
        sheet->setText(invite().webLink() + " ");
        sheet->join();
        ASSERT_TRUE(settle([&] { return !sheet->joining(); }));
        EXPECT_EQ(sheet->msg(), L10n::t("unsaved.join"));
        EXPECT_EQ(handshakes(), 2u);
    }
    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); })) << sheet->msg();
    RemoteBook::reread();
    EXPECT_TRUE(RemoteBook::find(printerId)) << "in the file";
    EXPECT_EQ(handshakes(), 2u) << "the printer's last answer is what is stored";
}

TEST_F(Join, UseThisPrinterIsOfferedOnlyForAnotherPrinterWithARealSerial) {
    defaults->set("printerSerial", "AABBCCDDEEFF");
    start();
    open(invite().webLink());
    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); }));
    EXPECT_TRUE(sheet->offersUse());
    sheet->useJoined();
    EXPECT_EQ(defaults->string("printerSerial"), serial);
    EXPECT_FALSE(sheet->offersUse());

    sheet.reset();
    driver.reset();
    RemoteBook::setFile(std::nullopt);
    start({{"name", "door"}}, {{"serial", "SHORT"}});
    open(invite().webLink());
    sheet->join();
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); }));
    EXPECT_FALSE(sheet->offersUse());
    EXPECT_NE(sheet->msg().find("Front desk"), std::string::npos);
}

} // namespace
} // namespace vantrel
