// The real app reaching a printer only through the relay: the relay emulator (a signed door list on
// its download service, one door, the printer's end bridged to a printer emulator) and the app
// under Xvfb with a window manager. The app trusts the emulator's test CA through SSL_CERT_FILE and
// finds it through its configuration. What the window shows is read back from the server's frame
// buffer: colours as pixels, words with tesseract. Each test runs in a network namespace of its
// own, so the relay's ports and the spool port are fixed.
#include "RelayApp/RelayAppFixture.h"

using namespace relayapp;

// A printer joined earlier (the book and this computer's key as the app keeps them) and reached
// only through the relay: the window's relay line reads "KEL Cloud  ·  Good" in the good colour,
// and while a job sent through the relay is printing, "KEL Cloud  ·  Printing" in dark green.
TEST_F(RelayApp, aRelayOnlyPrinterReadsGoodThenPrintingInDarkGreen) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    auto printer = printerBehindTheRelay();
    printer->script([](const test::EmuJobRequest&) {
        test::EmuJobAnswer grant;
        grant.jobId = 101;
        return grant;
    });
    std::atomic<int> ended{0};
    std::atomic<int> endedOn{-1};
    printer->on(EmuType::JOB_END, [&](EmuSession& session, const test::EmuFrame&) {
        endedOn = session.index();
        ++ended;
        return true; // the printer is not done until the test says so
    });
    const int printerPort = printer->listen("127.0.0.1");

    const Bytes seed = filled(32, 0x43);
    const RemoteIdentity me(seed);
    auto relay = relayFor(signer_, printerPort, {toHex(me.publicKey())});

    auto options = appOptions(x);
    options.defaults = {{"printerSerial", serial}, {"language", "en"}};
    AppHarness app(options);
    fs::create_directories(app.appHome());
    {
        std::ofstream key(app.appHome() / "remote_key.bin", std::ios::binary);
        key.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    fs::permissions(app.appHome() / "remote_key.bin", fs::perms::owner_read | fs::perms::owner_write);
    const RemotePrinter joined{printerId,
                               RemoteWire::b64Url(Noise::publicKey(printerStatic)),
                               "Front desk",
                               serial,
                               4000000000,
                               1800000000,
                               0,
                               "Joined",
                               1};
    std::ofstream(app.appHome() / "remote.json") << Json::array({joined.toJson()}).dump();
    fs::permissions(app.appHome() / "remote.json", fs::perms::owner_read | fs::perms::owner_write);

    const pid_t running = app.start(); // the chosen printer: the window opens on the status tab
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); })) << app.log();

    const QColor darkGreen(0x1F, 0x7A, 0x34);
    std::string read;
    EXPECT_TRUE(AppHarness::eventually(
        [&] {
            read = ocr(x.windowImage(), app.home());
            return read.find("KEL Cloud") != std::string::npos && read.find("Good") != std::string::npos;
        },
        std::chrono::seconds(90)))
        << "read: " << read << "\n"
        << app.log();
    EXPECT_GT(handshakes(*relay), 0u) << "the status came through the door";
    EXPECT_GT(XSession::count(relayCorner(x), Kel::colorFromHex(Palette::good), 6), 40)
        << "in the good colour";
    EXPECT_EQ(XSession::count(relayCorner(x), darkGreen, 6), 0) << "nothing dark green while idle";

    // A job through the relay, the printer not done yet.
    const fs::path pdf = app.home() / "report.pdf";
    test::writePdf(pdf, {test::threeBandPages().front()});
    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return ended == 1; }, std::chrono::seconds(90))) << app.log();
    EXPECT_EQ(printer->pageCount(), 1u);
    EXPECT_TRUE(AppHarness::eventually([&] {
        read = ocr(x.windowImage(), app.home());
        return read.find("KEL Cloud") != std::string::npos && read.find("Printing") != std::string::npos;
    })) << "read: "
        << read << "\n"
        << app.log();
    EXPECT_TRUE(AppHarness::eventually([&] { return XSession::count(relayCorner(x), darkGreen, 6) > 40; }))
        << "the relay line in dark green";

    printer->session(endedOn)->jobDone(101, 0, 1);
    EXPECT_TRUE(AppHarness::eventually([&] { return XSession::count(relayCorner(x), darkGreen, 6) == 0; }))
        << "done: the line leaves dark green\n"
        << app.log();
    EXPECT_EQ(app.stop(running), 0);
}

// A join through the app (the link handed to the running copy, Return in its sheet) and a two-page
// job through the relay: the day's log tells both, and no file the app wrote (logs, settings, jobs,
// caches, its output) holds the invitation's link, fragment or code, in base64url or in hex, nor
// either ticket; the printer's key is in the remote book and nowhere else.
TEST_F(RelayApp, afterAJoinAndARelayJobNoFileHoldsTheInvitationATicketOrTheKey) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    auto printer = printerBehindTheRelay();
    const int printerPort = printer->listen("127.0.0.1");
    auto relay = relayFor(signer_, printerPort, {});

    auto options = appOptions(x);
    options.defaults = {{"language", "en"}};
    AppHarness app(options);
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();

    ASSERT_EQ(app.run({webLink()}).status, 0); // a second start hands the link to the running copy
    std::string sheet;
    ASSERT_TRUE(AppHarness::eventually([&] { return !(sheet = windowNamed(x, "Add a printer")).empty(); }))
        << app.log();
    EXPECT_EQ(handshakes(*relay), 0u) << "nothing goes out before Add";
    x.x({"xdotool", "windowactivate", "--sync", sheet});
    x.x({"xdotool", "key", "Return"});
    ASSERT_TRUE(AppHarness::eventually([&] {
        return contents(app.appHome() / "remote.json").find(serial) != std::string::npos;
    })) << app.log();
    EXPECT_EQ(relay->joins().size(), 1u);
    EXPECT_TRUE(app.logged("I remote: joined printer " + printerId)) << app.log();

    const fs::path pdf = app.home() / "two.pdf";
    const auto pages = test::threeBandPages();
    test::writePdf(pdf, {pages[0], pages[1]});
    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->pageCount() == 2u; }, std::chrono::seconds(180)))
        << app.log();
    EXPECT_TRUE(app.logged("printed - 2 page(s)", std::chrono::seconds(120))) << app.log();
    EXPECT_EQ(app.stop(running), 0);

    const std::string seed = contents(app.appHome() / "remote_key.bin");
    ASSERT_EQ(seed.size(), 32u);
    const RemoteIdentity me(view(seed));
    const RemoteWire::Invite secret = invite();
    const Bytes joinTicket = ticket("KEL-OPEN/1|inv|", secret.code);
    const Bytes deviceTicket = ticket("KEL-OPEN/1|dev|", me.publicKey());
    const std::vector<std::string> secrets{webLink(),
                                           secret.fragment(),
                                           RemoteWire::b64Url(secret.code),
                                           toHex(secret.code),
                                           upper(toHex(secret.code)),
                                           RemoteWire::b64Url(joinTicket),
                                           toHex(joinTicket),
                                           RemoteWire::b64Url(deviceTicket),
                                           toHex(deviceTicket),
                                           toHex(view(seed)),
                                           RemoteWire::b64Url(view(seed))};
    for (const auto& s : secrets) {
        for (const auto& file : filesHolding(app.home(), s))
            ADD_FAILURE() << file << " holds a secret: " << s;
    }
    const std::string key = RemoteWire::b64Url(secret.printerKey);
    EXPECT_EQ(filesHolding(app.home(), key), std::vector<fs::path>{app.appHome() / "remote.json"});
    EXPECT_TRUE(filesHolding(app.home(), toHex(secret.printerKey)).empty());
}

// The member's side of sharing: the app link opened with xdg-open reaches the running copy through
// its desktop file and fills the join sheet, and the relay sees no connection until Add; the joined
// printer becomes the chosen one; two pages go through the relay; once the printer blocks this
// computer (its end of the relay says so, as the owner's Block makes it), the next job is refused
// and prints nothing; no file holds the link or its code, and the key only the remote book.
TEST_F(RelayApp, aMemberJoinsByTheOpenedLinkPrintsAndIsRefusedOnceBlocked) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    auto printer = printerBehindTheRelay();
    const int printerPort = printer->listen("127.0.0.1");
    auto relay = relayFor(signer_, printerPort, {});

    auto options = appOptions(x);
    options.defaults = {{"language", "en"}};
    AppHarness app(options);
    // The desktop file, installed for the copy's user, names this build's program.
    const fs::path applications = app.dataHome() / "applications";
    fs::create_directories(applications);
    std::string desktop = contents(fs::path(VANTREL_SOURCE_DIR) / "packaging/kel-vantrel.desktop");
    const std::string installed = "Exec=/opt/kel-vantrel/bin/kel-vantrel";
    ASSERT_NE(desktop.find(installed), std::string::npos);
    desktop.replace(desktop.find(installed), installed.size(), std::string("Exec=") + VANTREL_APP_PROGRAM);
    std::ofstream(applications / "kel-vantrel.desktop") << desktop;
    auto env = app.environment();
    ASSERT_EQ(
        test::runProgram({"xdg-mime", "default", "kel-vantrel.desktop", "x-scheme-handler/brindle"}, env)
            .status,
        0);

    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    const auto opened = test::runProgram({"xdg-open", invite().appLink()}, env);
    ASSERT_EQ(opened.status, 0) << opened.err;
    std::string sheet;
    ASSERT_TRUE(AppHarness::eventually([&] { return !(sheet = windowNamed(x, "Add a printer")).empty(); }))
        << app.log();
    EXPECT_TRUE(AppHarness::eventually([&] {
        const std::string words = ocr(x.screen().copy(x.geometry(sheet)), app.home());
        return words.find("press Add") != std::string::npos;
    })) << "the sheet asks to confirm";
    EXPECT_EQ(handshakes(*relay), 0u) << "nothing goes out before Add";
    x.x({"xdotool", "windowactivate", "--sync", sheet});
    x.x({"xdotool", "key", "Return"});
    ASSERT_TRUE(AppHarness::eventually([&] {
        return contents(app.appHome() / "remote.json").find(serial) != std::string::npos;
    })) << app.log();
    EXPECT_EQ(handshakes(*relay), 1u) << "one handshake: the join";

    // No printer was chosen: the joined one is now.
    EXPECT_TRUE(AppHarness::eventually([&] {
        return contents(app.defaultsFile()).find(std::string("\"") + serial + "\"") != std::string::npos;
    })) << contents(app.defaultsFile());

    const fs::path pdf = app.home() / "two.pdf";
    const auto pages = test::threeBandPages();
    test::writePdf(pdf, {pages[0], pages[1]});
    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->pageCount() == 2u; }, std::chrono::seconds(180)))
        << app.log();
    EXPECT_TRUE(app.logged("printed - 2 page(s)", std::chrono::seconds(120))) << app.log();

    // Blocked: the printer's end of the relay turns this computer away.
    const std::string seed = contents(app.appHome() / "remote_key.bin");
    ASSERT_EQ(seed.size(), 32u);
    const RemoteIdentity me(view(seed));
    relay->setVerdict(toHex(me.publicKey()), 6);
    print(app, pdf, 2);
    EXPECT_TRUE(AppHarness::eventually(
        [&] { return contents(app.appHome() / "remote.json").find("Blocked") != std::string::npos; },
        std::chrono::seconds(120)))
        << app.log();
    EXPECT_EQ(printer->pageCount(), 2u) << "nothing more printed";
    EXPECT_EQ(app.stop(running), 0);

    const RemoteWire::Invite secret = invite();
    for (const auto& s : {invite().appLink(), secret.fragment(), RemoteWire::b64Url(secret.code),
                          toHex(secret.code), RemoteWire::b64Url(ticket("KEL-OPEN/1|inv|", secret.code))}) {
        for (const auto& file : filesHolding(app.home(), s))
            ADD_FAILURE() << file << " holds a secret: " << s;
    }
    EXPECT_EQ(filesHolding(app.home(), RemoteWire::b64Url(secret.printerKey)),
              std::vector<fs::path>{app.appHome() / "remote.json"});
}

// The owner's side of sharing: the window opens on the Printer tab, the card's switch (found by its
// grey track) asks to confirm and, on Return, switches the printer's remote office on; its Share
// button (the widest purple row under the switch) opens the share sheet, Return there makes a code,
// and `zbarimg` reads the shown QR back into the web link of the printer's invitation. A second copy
// of the app, handed that link, joins the printer through the relay after Add.
TEST_F(RelayApp, theOwnerSwitchesOnAndTheSharedQrJoinsAnotherCopy) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    constexpr const char* ownSerial = OfficePrinter::serial;
    const auto owned = officePrinter(false);
    ASSERT_TRUE(owned) << "the printer's ports are taken";
    test::EmuOffice& office = owned->office;

    auto printer = printerBehindTheRelay();
    auto relay = relayFor(signer_, printer->listen("127.0.0.1"), {});

    AppHarness owner(ownerOptions(x, ownSerial));
    const pid_t running = owner.start();
    ASSERT_TRUE(owner.logged("spool: listening")) << owner.output();
    std::string window;
    ASSERT_TRUE(AppHarness::eventually([&] { return !(window = x.visibleWindow()).empty(); })) << owner.log();

    auto click = [&](QPoint at) { clickIn(x, window, at); };
    // The switch: the off track's grey, then its centre.
    const QColor trackOff = Kel::colorFromHex(OfficeColor::switchOff);
    // The card lies below the first screenful.
    ASSERT_TRUE(AppHarness::eventually([&] {
        return XSession::count(x.windowImage(), Kel::purple(), 6) > 200;
    })) << owner.log();
    // Tab walks the focus through the page; the scroll area brings each focused control into view,
    // the card's switch among them.
    x.x({"xdotool", "windowactivate", "--sync", window});
    auto toTheFoot = [&] { x.x({"xdotool", "key", "Tab"}); };
    std::optional<QPoint> track;
    ASSERT_TRUE(AppHarness::eventually([&] {
        if ((track = centreOf(x.windowImage(), near(trackOff), 20)))
            return true;
        toTheFoot();
        return false;
    })) << "the card's switch, off\n"
        << owner.log();
    click(*track);
    std::string confirm;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return !(confirm = windowNamed(x, "Printing from outside")).empty();
    })) << owner.log();
    x.x({"xdotool", "windowactivate", "--sync", confirm});
    x.x({"xdotool", "key", "Return"});
    ASSERT_TRUE(AppHarness::eventually([&] { return !office.read(&test::EmuOffice::sets).empty(); }))
        << owner.log();
    EXPECT_EQ(office.read(&test::EmuOffice::sets).front(), 1) << "switched on";

    // Share: the widest purple rows of the card.
    std::optional<QPoint> share;
    // Taken once the page holds still: the card grows as it shows the printer on. When the button
    // is not in sight, Tab walks the focus (and the page with it) down to it.
    x.x({"xdotool", "windowactivate", "--sync", window});
    ASSERT_TRUE(AppHarness::eventually([&] {
        share = steadily([&] { return centreOf(x.windowImage(), near(Kel::purple()), 120); });
        if (!share)
            toTheFoot();
        return share.has_value();
    })) << "the Share button\n"
        << owner.log();
    std::string shareSheet;
    for (int attempt = 0; attempt < 3 && shareSheet.empty(); ++attempt) {
        click(*share);
        AppHarness::eventually([&] { return !(shareSheet = windowNamed(x, "Share this printer")).empty(); },
                               std::chrono::seconds(8));
    }
    ASSERT_FALSE(shareSheet.empty()) << "the share shareSheet\n" << owner.log();
    x.x({"xdotool", "windowactivate", "--sync", shareSheet});
    std::string link;
    ASSERT_TRUE(AppHarness::eventually(
        [&] {
            if (office.read(&test::EmuOffice::invites).empty())
                x.x({"xdotool", "key", "Return"}); // the sheet's primary button makes a code
            const fs::path png = owner.home() / "screen.png";
            x.screen().save(QString::fromStdString(png.string()));
            const auto read = test::runProgram({"zbarimg", "--quiet", "--raw", png.string()});
            link = read.out.substr(0, read.out.find('\n'));
            return !link.empty();
        },
        std::chrono::seconds(60)))
        << owner.log();
    EXPECT_EQ(link, webLink()) << "the QR holds the invitation's web link";
    EXPECT_NE(office.read(&test::EmuOffice::invites).front(), 0) << "a code was made, not taken back";
    x.x({"xdotool", "key", "Escape"});
    EXPECT_EQ(owner.stop(running), 0);

    // Another copy handed the link joins the printer through the relay after Add.
    auto memberOptions = appOptions(x);
    memberOptions.defaults = {{"language", "en"}};
    AppHarness member(memberOptions);
    const pid_t second = member.start({"--tray"});
    ASSERT_TRUE(member.logged("spool: listening")) << member.output();
    ASSERT_EQ(member.run({link}).status, 0);
    std::string sheet;
    ASSERT_TRUE(AppHarness::eventually([&] { return !(sheet = windowNamed(x, "Add a printer")).empty(); }))
        << member.log();
    EXPECT_EQ(handshakes(*relay), 0u) << "nothing goes out before Add";
    x.x({"xdotool", "windowactivate", "--sync", sheet});
    x.x({"xdotool", "key", "Return"});
    ASSERT_TRUE(AppHarness::eventually([&] {
        return contents(member.appHome() / "remote.json").find(serial) != std::string::npos;
    })) << member.log();
    EXPECT_EQ(relay->joins().size(), 1u);
    EXPECT_EQ(member.stop(second), 0);
}
