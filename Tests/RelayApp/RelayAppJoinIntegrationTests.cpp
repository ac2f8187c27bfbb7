// The member's side of joining in the real app, read back from the X server: a printer that claims
// the serial of one this computer already knows is added only when the user says yes, without a
// second handshake; the owner's "Copy link" puts the invitation's link on the X clipboard, and a
// link another program put there only fills the join sheet until Add.
#include "RelayApp/RelayAppFixture.h"

#include <thread>

using namespace relayapp;

namespace {

// Device sockets whose ticket is made from the invitation's code: each one spends it.
std::size_t inviteHandshakes(const test::RelayEmulator& relay) {
    std::size_t n = 0;
    for (const auto& request : relay.requests())
        n += request.value("invite", false);
    return n;
}

// Device sockets to the invited printer (joins and looks alike).
std::size_t handshakesToThePrinter(const test::RelayEmulator& relay) {
    std::size_t n = 0;
    for (const auto& request : relay.requests())
        n += request.value("path", "") == "/device/" + printerId;
    return n;
}

// A window's picture on the screen; null when it is gone.
QImage windowPicture(const XSession& x, const std::string& window) {
    const QRect at = x.geometry(window);
    return at.isEmpty() ? QImage() : x.screen().copy(at);
}

// The centre of a primary button: the rows holding at least 120 pixels of the palette's purple
// (the switch and the icons are narrower).
std::optional<QPoint> purpleButtonAt(const QImage& image) {
    return centreOf(image, near(Kel::purple()), 120);
}

// Clicks `word` in `window` once tesseract finds it there; false when it never does.
bool clickWord(const XSession& x, const std::string& window, const std::string& word,
               const fs::path& folder) {
    std::optional<QPoint> at;
    if (!AppHarness::eventually(
            [&] { return (at = wordAt(windowPicture(x, window), word, folder)).has_value(); },
            std::chrono::seconds(30)))
        return false;
    clickIn(x, window, *at);
    return true;
}

// The X clipboard's text as another program reads it (empty when nobody holds it); never waits
// longer than a few seconds for the holder.
std::string clipboardText(const XSession& x) {
    return x.x({"timeout", "5", "xclip", "-o", "-selection", "clipboard"}).out;
}

// Another program holding `text` on the X clipboard until the object goes (or another takes it).
class ClipboardHolder {
public:
    ClipboardHolder(const XSession& x, const std::string& text, const fs::path& folder) {
        const fs::path file = folder / "clipboard.txt";
        std::ofstream(file, std::ios::binary) << text;
        // -quiet keeps xclip in the foreground, where the test can end it.
        held_ = program_.start({"env", "DISPLAY=" + x.display(), "xclip", "-quiet", "-i", "-selection",
                                "clipboard", file.string()},
                               (folder / "xclip.log").string()) &&
                AppHarness::eventually([&] { return clipboardText(x) == text; }, std::chrono::seconds(20));
    }
    bool held() const { return held_; }

private:
    test::BackgroundProgram program_;
    bool held_ = false;
};

} // namespace

// A printer this computer already knows (joined earlier under another id: in the remote book and
// among the known printers as "Back office") is invited again. The link opened with the app only
// fills the sheet; Add joins, and the welcome's serial makes the sheet ask, naming "Back office".
// "No" (Cancel, reached with the keyboard) stores nothing; "yes" (Return) stores the printer in place of the
// old record with the one handshake that spent the invitation's code.
TEST_F(RelayApp, aPrinterClaimingAKnownSerialIsAddedOnlyOnYesWithItsOneHandshake) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    auto printer = printerBehindTheRelay();
    const int printerPort = printer->listen("127.0.0.1");
    const std::string oldId = "qrstuvwx234567aa";
    const RemotePrinter known{oldId,
                              RemoteWire::b64Url(Noise::publicKey(filled(32, 0x22))),
                              "Back office",
                              serial,
                              0,
                              1800000000,
                              0,
                              "Ok",
                              1};
    const std::string knownPrinters =
        json{{serial, {{"ip", ""}, {"host", ""}, {"name", "Back office"}}}}.dump();

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        auto relay = relayFor(signer_, printerPort, {});
        auto options = appOptions(x);
        options.defaults = {{"language", "en"}, {"knownPrinters", knownPrinters}};
        AppHarness app(options);
        const fs::path book = app.appHome() / "remote.json";
        fs::create_directories(app.appHome());
        std::ofstream(book) << Json::array({known.toJson()}).dump();
        fs::permissions(book, fs::perms::owner_read | fs::perms::owner_write);
        const std::string before = contents(book);

        const pid_t running = app.start({"--tray"});
        ASSERT_TRUE(app.logged("spool: listening")) << app.output();
        ASSERT_EQ(app.run({webLink()}).status, 0);
        std::string sheet;
        ASSERT_TRUE(AppHarness::eventually([&] {
            return !(sheet = windowNamed(x, "Add a printer")).empty();
        })) << app.log();
        EXPECT_EQ(handshakesToThePrinter(*relay), 0u) << "nothing goes out before Add";
        x.x({"xdotool", "windowactivate", "--sync", sheet});
        x.x({"xdotool", "key", "Return"});

        std::string words;
        ASSERT_TRUE(AppHarness::eventually(
            [&] {
                words = ocr(windowPicture(x, sheet), app.home());
                return words.find("already knows") != std::string::npos;
            },
            std::chrono::seconds(90)))
            << "the question\nread: " << words << "\n"
            << app.log();
        EXPECT_NE(words.find("Back office"), std::string::npos) << "names the known printer: " << words;
        EXPECT_EQ(handshakesToThePrinter(*relay), 1u);
        EXPECT_EQ(inviteHandshakes(*relay), 1u);
        EXPECT_EQ(contents(book), before) << "nothing stored while asking";
        EXPECT_TRUE(app.logged("of a known printer - asking")) << app.log();

        if (!yes) {
            // From the field, Tab passes the picture button to Cancel; Space presses it.
            x.x({"xdotool", "key", "Tab", "Tab", "space"});
            EXPECT_TRUE(AppHarness::eventually([&] {
                words = ocr(windowPicture(x, sheet), app.home());
                return words.find("Paste the invitation") != std::string::npos &&
                       words.find("already knows") == std::string::npos;
            })) << "the sheet stays, without the question: "
                << words;
            x.x({"xdotool", "key", "Escape"});
            EXPECT_TRUE(AppHarness::eventually([&] { return windowNamed(x, "Add a printer").empty(); }));
            EXPECT_EQ(app.stop(running), 0);
            EXPECT_EQ(contents(book), before) << "no stores nothing";
            EXPECT_EQ(contents(app.defaultsFile()).find("printerSerial"), std::string::npos)
                << "nor chooses a printer: " << contents(app.defaultsFile());
            EXPECT_EQ(inviteHandshakes(*relay), 1u);
            continue;
        }

        x.x({"xdotool", "windowactivate", "--sync", sheet});
        x.x({"xdotool", "key", "Return"}); // the field has the focus: yes
        ASSERT_TRUE(AppHarness::eventually(
            [&] { return contents(book).find(printerId) != std::string::npos; }, std::chrono::seconds(30)))
            << app.log();
        EXPECT_EQ(inviteHandshakes(*relay), 1u) << "yes spends no second code";
        EXPECT_EQ(relay->joins().size(), 1u);
        const Json stored = Json::parse(contents(book));
        ASSERT_EQ(stored.size(), 1u) << stored.dump() << ": the old record makes way";
        EXPECT_EQ(stored[0].value("id", ""), printerId);
        EXPECT_EQ(stored[0].value("serial", ""), serial);
        EXPECT_TRUE(app.logged("I remote: joined printer " + printerId)) << app.log();
        EXPECT_TRUE(AppHarness::eventually([&] {
            words = ocr(windowPicture(x, sheet), app.home());
            return words.find("Added") != std::string::npos;
        })) << "the joined face: "
            << words;
        EXPECT_EQ(app.stop(running), 0);
    }
}

// The owner's "Copy link" in the share sheet puts exactly the invitation's web link on the X
// clipboard (read back with xclip). On the member's computer a link another program holds on the
// clipboard, with spaces and a line break around it, fills the field of the join sheet opened from
// the printer list's "Add a printer with an invitation link", trimmed, with the request to confirm;
// the field emptied and the link pasted again asks the same. The relay sees nothing until Add,
// then the one join.
TEST_F(RelayApp, theCopiedLinkIsOnTheClipboardAndAPastedOneOnlyFillsTheSheetUntilAdd) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    constexpr const char* ownSerial = OfficePrinter::serial;
    const auto owned = officePrinter(true);
    ASSERT_TRUE(owned) << "the printer's ports are taken";
    auto printer = printerBehindTheRelay();
    auto relay = relayFor(signer_, printer->listen("127.0.0.1"), {});

    AppHarness owner(ownerOptions(x, ownSerial));
    const pid_t running = owner.start();
    ASSERT_TRUE(owner.logged("spool: listening")) << owner.output();
    std::string window;
    ASSERT_TRUE(AppHarness::eventually([&] { return !(window = x.visibleWindow()).empty(); })) << owner.log();
    // Tab walks the focus down the page until the card's Share button (the widest purple rows)
    // shows and stays put; then a click opens the share sheet.
    x.x({"xdotool", "windowactivate", "--sync", window});
    ASSERT_TRUE(AppHarness::eventually(
        [&] {
            if (!windowNamed(x, "Share this printer").empty())
                return true;
            const auto share = purpleButtonAt(x.windowImage());
            if (!share) {
                x.x({"xdotool", "key", "Tab"});
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (purpleButtonAt(x.windowImage()) == share) {
                clickIn(x, window, *share);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            return false;
        },
        std::chrono::seconds(90)))
        << "the card's Share button\n"
        << owner.log();
    std::string sheet;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return !(sheet = windowNamed(x, "Share this printer")).empty();
    })) << owner.log();
    x.x({"xdotool", "windowactivate", "--sync", sheet});
    x.x({"xdotool", "key", "Return"}); // the primary button makes a code
    ASSERT_TRUE(AppHarness::eventually(
        [&] {
            const fs::path png = owner.home() / "sheet.png";
            windowPicture(x, sheet).save(QString::fromStdString(png.string()));
            return test::runProgram({"zbarimg", "--quiet", "--raw", png.string()}).out == webLink() + "\n";
        },
        std::chrono::seconds(60)))
        << "the QR code\n"
        << owner.log();
    // "Copy link": the sheet's purple button once the code shows.
    // The sheet redraws twice a second: a picture taken mid-redraw may miss it, so look again.
    std::optional<QPoint> copy;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (copy = purpleButtonAt(windowPicture(x, sheet))).has_value();
    })) << owner.log();
    clickIn(x, sheet, *copy);
    EXPECT_TRUE(AppHarness::eventually([&] { return clipboardText(x) == webLink(); }))
        << "the clipboard holds: " << clipboardText(x);
    std::string words;
    EXPECT_TRUE(AppHarness::eventually([&] {
        words = ocr(windowPicture(x, sheet), owner.home());
        return words.find("Link copied") != std::string::npos;
    })) << words;
    x.x({"xdotool", "key", "Escape"});
    EXPECT_EQ(owner.stop(running), 0);

    // The member: no printer chosen, the window on the Printer tab.
    ClipboardHolder spaced(x, "  " + webLink() + "\n", owner.home());
    ASSERT_TRUE(spaced.held());
    auto memberOptions = appOptions(x);
    memberOptions.defaults = {{"language", "en"}, {"startTab", "1"}};
    AppHarness member(memberOptions);
    const pid_t second = member.start();
    ASSERT_TRUE(member.logged("spool: listening")) << member.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return !(window = x.visibleWindow()).empty(); }))
        << member.log();
    ASSERT_TRUE(clickWord(x, window, "chosen", member.home())) << "the printer list opens\n" << member.log();
    ASSERT_TRUE(clickWord(x, window, "invitation", member.home())) << member.log();
    ASSERT_TRUE(AppHarness::eventually([&] { return !(sheet = windowNamed(x, "Add a printer")).empty(); }))
        << member.log();
    EXPECT_TRUE(AppHarness::eventually([&] {
        words = ocr(windowPicture(x, sheet), member.home());
        return words.find("press Add") != std::string::npos;
    })) << "the sheet asks to confirm: "
        << words;
    // What the field holds, copied out of it.
    x.x({"xdotool", "windowactivate", "--sync", sheet});
    x.x({"xdotool", "key", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(AppHarness::eventually([&] { return clipboardText(x) == webLink(); }))
        << "the field holds the link without the spaces: " << clipboardText(x);

    // Emptied, the field asks nothing; the link pasted back asks again.
    x.x({"xdotool", "key", "BackSpace"});
    EXPECT_TRUE(AppHarness::eventually([&] {
        words = ocr(windowPicture(x, sheet), member.home());
        return words.find("Paste the invitation") != std::string::npos &&
               words.find("press Add") == std::string::npos;
    })) << words;
    ClipboardHolder again(x, webLink(), member.home());
    ASSERT_TRUE(again.held());
    x.x({"xdotool", "key", "ctrl+v"});
    EXPECT_TRUE(AppHarness::eventually([&] {
        words = ocr(windowPicture(x, sheet), member.home());
        return words.find("press Add") != std::string::npos;
    })) << words;
    EXPECT_EQ(handshakes(*relay), 0u) << "nothing goes out before Add";
    EXPECT_TRUE(relay->joins().empty());

    x.x({"xdotool", "key", "Return"});
    ASSERT_TRUE(AppHarness::eventually(
        [&] { return contents(member.appHome() / "remote.json").find(serial) != std::string::npos; },
        std::chrono::seconds(60)))
        << member.log();
    EXPECT_EQ(inviteHandshakes(*relay), 1u);
    EXPECT_EQ(relay->joins().size(), 1u);
    EXPECT_EQ(member.stop(second), 0);
}
