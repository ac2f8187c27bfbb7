// The owner's side of printing from outside in the real app: the owner's printer is on the local
// network (printer protocol and status page on loopback) and behind the relay emulator under the
// same serial. The owner's copy adds itself through the relay from the card, sees who joined with
// its invitation and the notice of it, blocks a device (the relay's end of the printer then turns
// it away) and wipes the list. Buttons are found by the words tesseract reads or by their painted
// colours; every wait has a limit.
#include "RelayApp/RelayAppFixture.h"

#include <map>
#include <mutex>

using namespace relayapp;

namespace {

constexpr const char* ownSerial = OfficePrinter::serial;
constexpr int ownPort = OfficePrinter::port;

// The owner's printer (the fixture's) with printing from outside on. Each invitation it makes
// carries a code of its own, which the relay's end admits; who joined through the relay the test
// hands back to it (`hear`), as a printer learns it from its end of the relay: the device joins its
// list, the join its recent joins, and its status page's event counter ("rme") grows. Block
// (RM_DEVICE 3) drops the device from the list and has the relay's end turn that device away.
class OwnedPrinter {
public:
    // Null when the printer's ports are taken.
    static std::unique_ptr<OwnedPrinter> make(test::RelayEmulator& relay, const std::vector<Bytes>& codes) {
        auto printer = officePrinter(true, codes);
        return printer ? std::unique_ptr<OwnedPrinter>(new OwnedPrinter(relay, codes, std::move(printer)))
                       : nullptr;
    }

    test::PrinterEmulator& emu() const { return *printer_->emu; }

    // Hands the printer every join the relay admitted since the last call; true when there was one.
    // The n-th join took the n-th invitation.
    bool hear() {
        const auto joins = relay_.joins();
        {
            std::lock_guard guard(office.lock);
            if (joins.size() <= heard_)
                return false;
            for (; heard_ < joins.size(); ++heard_) {
                const std::string device = joins[heard_].value("device", "");
                const Bytes print = RemoteIdentity::fingerprintOf(fromHex(device).value_or(Bytes()));
                RmFingerprint fp{};
                std::copy_n(print.begin(), fp.size(), fp.begin());
                keys_[fp] = device;
                office.devices.push_back(RmDevice{fp, joins[heard_].value("name", ""), 4, 0, office.now, 0});
                RmJoin join{static_cast<std::int64_t>(heard_ + 1), fp, 0, {}};
                const Bytes& code = codes_.at(heard_ % codes_.size());
                std::copy_n(code.begin(), join.code4.size(), join.code4.begin());
                office.lastJoins.push_back(join);
            }
        }
        printer_->publish(joins.size());
        return true;
    }

private:
    OwnedPrinter(test::RelayEmulator& relay, const std::vector<Bytes>& codes,
                 std::unique_ptr<OfficePrinter> printer)
        : relay_(relay), codes_(codes), printer_(std::move(printer)), office(printer_->office) {
        printer_->emu->on(EmuType::RM_DEVICE, [this](EmuSession& s, const test::EmuFrame& f) {
            std::lock_guard guard(office.lock);
            RmFingerprint fp{};
            std::copy(f.payload.begin() + 1, f.payload.begin() + 9, fp.begin());
            const int op = f.payload.at(0);
            office.deviceOps.emplace_back(op, fp);
            if (op == 3) {
                std::erase_if(office.devices, [&](const RmDevice& d) { return d.fp == fp; });
                if (const auto key = keys_.find(fp); key != keys_.end())
                    relay_.setVerdict(key->second, 6);
            }
            s.send(EmuType::RM_DONE, test::EmuPayload().u8(0x33).u8(0).str(""));
            return true;
        });
        printer_->publish(0);
    }

    test::RelayEmulator& relay_;
    const std::vector<Bytes> codes_;
    std::size_t heard_ = 0;                     // under office.lock
    std::map<RmFingerprint, std::string> keys_; // each joined device's public key (hex), under office.lock
    std::unique_ptr<OfficePrinter> printer_;    // last: it goes first, with its hooks

public:
    test::EmuOffice& office;
};

// The owner's copy on the Printer tab of its own printer, and ways to drive its window.
struct OwnerWindow {
    XSession& x;
    AppHarness& app;
    std::string id;

    QImage image() const { return x.windowImage(); }
    std::string words() const { return ocr(image(), app.home()); }
    // Scrolls the page down, a few wheel steps at a time, until `found` shows clear of the window's
    // bottom edge (or the page ends); where it shows.
    std::optional<QPoint> scrollUntil(const std::function<std::optional<QPoint>()>& found) {
        std::optional<QPoint> at;
        const QRect inside = x.geometry(id);
        bool ended = false;
        int nudges = 0;
        AppHarness::eventually(
            [&] {
                if ((at = found()) && (ended || at->y() < inside.height() - 60))
                    return true;
                const QImage before = image();
                x.x({"xdotool", "mousemove", std::to_string(inside.x() + inside.width() / 2),
                     std::to_string(inside.y() + inside.height() * 2 / 3), "click", "--repeat", "3", "5"});
                ended = AppHarness::eventually([&] { return image() != before; }, std::chrono::seconds(1)) ==
                        false;
                if (ended && !at) {
                    // The foot of the page and still not there: at times the page's scroll range
                    // misses the card's last redraw; a resize lays the page out again.
                    const int width = inside.width() - (++nudges % 2);
                    x.x({"xdotool", "windowsize", id, std::to_string(width),
                         std::to_string(inside.height())});
                }
                return false;
            },
            std::chrono::seconds(90));
        return at;
    }
    std::optional<QPoint> word(const std::string& w) const { return wordAt(image(), w, app.home()); }
    // A word of the tab strip, under the header.
    std::optional<QPoint> tab(const std::string& w) const {
        const QImage strip = image().copy(0, 86, image().width(), 80);
        const auto at = wordAt(strip, w, app.home());
        return at ? std::optional<QPoint>(*at + QPoint(0, 86)) : std::nullopt;
    }
    void click(QPoint at) const { clickIn(x, id, at); }
    // The window of the sheet or alert named `name` once it is up; empty when it never comes.
    std::string await(const std::string& name,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::string window;
        AppHarness::eventually([&] { return !(window = windowNamed(x, name)).empty(); }, limit);
        return window;
    }
    // Clicks what `find` locates, once it holds still, until `done` holds, at most three times (a
    // click can still miss while the page redraws); whether `done` came. With `scroll`, the page
    // scrolls until the control shows.
    bool clickUntil(const std::function<std::optional<QPoint>()>& find, const std::function<bool()>& done,
                    bool scroll = false) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<QPoint> at;
            if (scroll)
                at = scrollUntil([&] { return steadily(find); });
            else
                AppHarness::eventually([&] { return (at = steadily(find)).has_value(); },
                                       std::chrono::seconds(30));
            if (!at)
                return false;
            click(*at);
            if (AppHarness::eventually(done, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }
    // Scrolls to the control `find` locates and clicks it until the sheet or alert `name` opens; its
    // window, or empty.
    std::string open(const std::function<std::optional<QPoint>()>& find, const std::string& name) {
        std::string window;
        clickUntil(
            find,
            [&] {
                // A click that a move of the page carried onto the switch opens its question: not ours.
                if (const auto stray = windowNamed(x, "Printing from outside");
                    !stray.empty() && name != "Printing from outside")
                    press(stray, "Escape");
                return !(window = windowNamed(x, name)).empty();
            },
            true);
        return window;
    }
    std::string wordsOf(const std::string& window) const {
        return ocr(x.screen().copy(x.geometry(window)), app.home());
    }
    void press(const std::string& window, const std::string& key) const {
        x.x({"xdotool", "windowactivate", "--sync", window});
        x.x({"xdotool", "key", key});
    }
    // The bell's red badge in the header, when there is a notice.
    std::optional<QPoint> badge() const {
        const QImage header = image().copy(0, 0, image().width(), 86);
        return centreOf(header, near(QColor(0xE5, 0x39, 0x35)), 3);
    }
    // A click below the header closes the open panel.
    void closePanel() {
        clickUntil([&] { return std::optional<QPoint>(QPoint(40, image().height() - 40)); },
                   [&] { return !word("Mark all as read"); });
    }
};

} // namespace

// "Use this computer when away" on the owner's copy: the share sheet in its own mode makes one
// invitation and the copy joins its own printer with it through the relay, at once, without a QR
// code; nothing is taken back. The printer hears of the join only while the card is hidden (the
// Status tab in front), so the notice comes from the tracker through the published record's event
// counter. Then the card lists the computer, and switching off with the wipe ticked (RM_SET 2)
// empties the list: switched on again, the card has no device.
TEST_F(RelayApp, theOwnersComputerAddsItselfThroughTheRelayAndAWipeEmptiesTheList) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    const std::vector<Bytes> codes{filled(16, 0x61), filled(16, 0x62)};
    auto relay = relayOf(signer_, ownPort, ownSerial, codes);
    const auto printer = OwnedPrinter::make(*relay, codes);
    ASSERT_TRUE(printer) << "the printer's ports are taken";

    AppHarness owner(ownerOptions(x, ownSerial));
    const pid_t running = owner.start();
    ASSERT_TRUE(owner.logged("spool: listening")) << owner.output();
    OwnerWindow w{x, owner, {}};
    ASSERT_TRUE(AppHarness::eventually([&] { return !(w.id = x.visibleWindow()).empty(); })) << owner.log();

    const std::string sheet =
        w.open([&] { return w.word("this computer when"); }, "Use this computer when away");
    ASSERT_FALSE(sheet.empty()) << "the card's Use this computer when away\n"
                                << w.words() << "\n"
                                << owner.log();
    EXPECT_EQ(handshakes(*relay), 0u) << "nothing goes out before Add this computer";
    w.press(sheet, "Return");
    ASSERT_TRUE(AppHarness::eventually(
        [&] { return contents(owner.appHome() / "remote.json").find(ownSerial) != std::string::npos; },
        std::chrono::seconds(120)))
        << owner.log();
    EXPECT_TRUE(owner.logged(std::string("I remote: this computer took its own invite to ") + ownSerial +
                             " (" + printerId + ")"))
        << owner.log();
    ASSERT_EQ(relay->joins().size(), 1u);
    std::string read;
    EXPECT_TRUE(AppHarness::eventually([&] {
        return (read = w.wordsOf(sheet)).find("can now print from outside") != std::string::npos;
    })) << read;
    w.press(sheet, "Return"); // Done
    ASSERT_TRUE(AppHarness::eventually([&] { return windowNamed(x, "Use this computer").empty(); }));
    EXPECT_EQ(printer->office.read(&test::EmuOffice::invites), std::vector<int>{1})
        << "one invitation, never offered, never taken back";

    // The Status tab in front: the card asks nothing now, and the printer hears of the join.
    ASSERT_TRUE(
        w.clickUntil([&] { return w.tab("Status"); }, [&] { return w.word("Printer queue").has_value(); }))
        << "the Status tab: the card is hidden\n"
        << w.words();
    EXPECT_FALSE(w.badge()) << "no notice yet";
    ASSERT_TRUE(printer->hear());
    ASSERT_TRUE(AppHarness::eventually([&] { return w.badge().has_value(); })) << owner.log();
    EXPECT_TRUE(w.clickUntil([&] { return w.badge(); },
                             [&] {
                                 read = w.words();
                                 return read.find("accepted the invitation") != std::string::npos &&
                                        read.find("for Forever") != std::string::npos;
                             }))
        << read;
    w.closePanel();

    // Back on the card: the computer is in the list, then the wipe.
    ASSERT_TRUE(w.clickUntil([&] { return w.tab("Printer"); }, [&] { return !w.word("Printer queue"); }))
        << w.words();
    ASSERT_TRUE(w.scrollUntil([&] { return w.word("Remove"); })) << "the computer's device box\n"
                                                                 << w.words();
    EXPECT_FALSE(w.word("this computer when")) << "a member already: no Use this computer when away";
    // The switch, on: the short purple rows at the card's trailing side (the share button's are long).
    const std::string alert = w.open(
        [&] {
            const QImage page = w.image();
            return centreOf(page, near(Kel::purple()), 20, 60,
                            QRect(page.width() / 2, 170, page.width() / 2, page.height() - 170));
        },
        "Printing from outside");
    ASSERT_FALSE(alert.empty()) << owner.log();
    std::optional<QPoint> wipe;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (wipe = steadily(
                    [&] { return wordAt(x.screen().copy(x.geometry(alert)), "wipe", owner.home()); }))
            .has_value();
    })) << w.wordsOf(alert);
    clickIn(x, alert, *wipe);
    w.press(alert, "Return");
    ASSERT_TRUE(AppHarness::eventually([&] { return !printer->office.read(&test::EmuOffice::sets).empty(); }))
        << owner.log();
    EXPECT_EQ(printer->office.read(&test::EmuOffice::sets), std::vector<int>{2}) << "off, the list wiped";
    EXPECT_TRUE(owner.logged(std::string("I remote office: off+wipe on ") + ownSerial + " -> done"))
        << owner.log();

    // Switched on again: the list is empty.
    const std::string again =
        w.open([&] { return centreOf(w.image(), near(Kel::colorFromHex(OfficeColor::switchOff)), 20); },
               "Printing from outside");
    ASSERT_FALSE(again.empty()) << "the switch, off\n" << owner.log();
    w.press(again, "Return");
    ASSERT_TRUE(AppHarness::eventually([&] {
        return printer->office.read(&test::EmuOffice::sets).size() == 2;
    })) << owner.log();
    EXPECT_TRUE(w.scrollUntil([&] { return w.word("No one yet"); })) << w.words();
    EXPECT_FALSE(w.word("Remove")) << "no device box";
    EXPECT_EQ(owner.stop(running), 0);
}

// Two copies at once: the member (relay only) starts first and holds the spool port, the owner's
// copy shows its printer's card. The owner shares, `zbarimg` reads the link off the screen, the
// member joins by it; the owner's sheet says who joined, and after Done the bell holds the
// notice. The member prints a page through the relay; then the owner blocks it in the card's
// device list (the printer gets RM_DEVICE 3 with its fingerprint and the relay's end turns it
// away), and the member's next job prints nothing.
TEST_F(RelayApp, twoCopiesAtOnceTheOwnerSeesWhoJoinedAndItsBlockTurnsTheMemberAway) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    const std::vector<Bytes> codes{filled(16, 0x71), filled(16, 0x72)};
    auto relay = relayOf(signer_, ownPort, ownSerial, codes);
    const auto printer = OwnedPrinter::make(*relay, codes);
    ASSERT_TRUE(printer) << "the printer's ports are taken";

    auto memberOptions = appOptions(x);
    memberOptions.defaults = {{"language", "en"}};
    AppHarness member(memberOptions);
    const pid_t memberCopy = member.start({"--tray"});
    ASSERT_TRUE(member.logged("spool: listening")) << member.output();
    AppHarness owner(ownerOptions(x, ownSerial));
    const pid_t ownerCopy = owner.start();
    OwnerWindow w{x, owner, {}};
    ASSERT_TRUE(AppHarness::eventually([&] { return !(w.id = x.visibleWindow()).empty(); })) << owner.log();

    // Share: the long purple rows under the header.
    const std::string sheet = w.open(
        [&] {
            const QImage page = w.image();
            return centreOf(page, near(Kel::purple()), 120, std::numeric_limits<int>::max(),
                            QRect(0, 170, page.width(), page.height() - 170));
        },
        "Share this printer");
    ASSERT_FALSE(sheet.empty()) << w.words() << "\n" << owner.log();
    w.press(sheet, "Return");
    std::string link;
    ASSERT_TRUE(AppHarness::eventually([&] {
        const fs::path png = owner.home() / "screen.png";
        x.screen().save(QString::fromStdString(png.string()));
        const auto read = test::runProgram({"zbarimg", "--quiet", "--raw", png.string()});
        link = read.out.substr(0, read.out.find('\n'));
        return !link.empty();
    })) << owner.log();
    const RemoteWire::Invite made{printerId, Noise::publicKey(printerStatic), codes.front()};
    EXPECT_EQ(link, std::string("https://") + inviteHost + "/r#" + made.fragment());

    // The member joins by the link.
    ASSERT_EQ(member.run({link}).status, 0);
    const std::string add = w.await("Add a printer");
    ASSERT_FALSE(add.empty()) << member.log();
    w.press(add, "Return");
    ASSERT_TRUE(AppHarness::eventually([&] {
        return contents(member.appHome() / "remote.json").find(ownSerial) != std::string::npos;
    })) << member.log();
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->hear(); })) << "the relay's end admitted it";
    w.press(add, "Escape"); // the member's sheet goes; the owner's shows again
    ASSERT_TRUE(AppHarness::eventually([&] { return windowNamed(x, "Add a printer").empty(); }));
    x.x({"xdotool", "windowactivate", "--sync", sheet});

    // The owner's sheet says who joined; Done closes it without taking anything back.
    std::string read;
    EXPECT_TRUE(AppHarness::eventually([&] {
        read = w.wordsOf(sheet);
        return read.find("is connected") != std::string::npos &&
               read.find("for Forever") != std::string::npos;
    })) << read
        << "\n"
        << owner.log();
    EXPECT_TRUE(
        owner.logged("I remote: " + relay->joins().front().value("name", "") + " took the invite made here"))
        << owner.log();
    w.press(sheet, "Return");
    ASSERT_TRUE(AppHarness::eventually([&] { return windowNamed(x, "Share this printer").empty(); }));
    EXPECT_EQ(printer->office.read(&test::EmuOffice::invites), std::vector<int>{1}) << "nothing taken back";
    ASSERT_TRUE(AppHarness::eventually([&] { return w.badge().has_value(); })) << owner.log();
    EXPECT_TRUE(
        w.clickUntil([&] { return w.badge(); },
                     [&] { return (read = w.words()).find("accepted the invitation") != std::string::npos; }))
        << read;
    w.closePanel();

    // A page from the member through the relay.
    const fs::path pdf = member.home() / "one.pdf";
    test::writePdf(pdf, {test::threeBandPages().front()});
    print(member, pdf, 1);
    ASSERT_TRUE(
        AppHarness::eventually([&] { return printer->emu().pageCount() == 1u; }, std::chrono::seconds(180)))
        << member.log();

    // Block in the owner's device list.
    const std::string alert = w.open([&] { return w.word("Block"); }, "Block");
    ASSERT_FALSE(alert.empty()) << w.words() << "\n" << owner.log();
    w.press(alert, "Return");
    ASSERT_TRUE(AppHarness::eventually([&] {
        return !printer->office.read(&test::EmuOffice::deviceOps).empty();
    })) << owner.log();
    const auto ops = printer->office.read(&test::EmuOffice::deviceOps);
    const Bytes fp =
        RemoteIdentity::fingerprintOf(fromHex(relay->joins().front().value("device", "")).value_or(Bytes()));
    EXPECT_EQ(ops.front().first, 3);
    EXPECT_EQ(Bytes(ops.front().second.begin(), ops.front().second.end()), fp) << "the member's fingerprint";
    EXPECT_TRUE(owner.logged(std::string("I remote office: block on ") + ownSerial + " -> done"))
        << owner.log();

    // The member's next job is turned away and prints nothing.
    print(member, pdf, 2);
    EXPECT_TRUE(AppHarness::eventually(
        [&] { return contents(member.appHome() / "remote.json").find("Blocked") != std::string::npos; },
        std::chrono::seconds(120)))
        << member.log();
    EXPECT_EQ(printer->emu().pageCount(), 1u) << "nothing more printed";
    EXPECT_EQ(owner.stop(ownerCopy), 0);
    EXPECT_EQ(member.stop(memberCopy), 0);
}
