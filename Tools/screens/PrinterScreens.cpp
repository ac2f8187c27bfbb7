// The Printer tab: no printer, a network printer (picker open), a printer on the cable, a printer
// reached through the relay, and each of its questions. The page is given made-up facts, so no
// driver or printer is needed.
#include "Printer/PrinterScreen.h"
#include "Printer/SpecCard.h"
#include "ScreenRegistry.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>

namespace vantrel::screens {

namespace {

// Draws the Printer tab and its questions from facts built by kind: none, network, cable or relay.
// The page gets a function that rebuilds those facts whenever it asks, so a picture depends only
// on the kind and on whether the picker is open. draw grabs the whole page, while ask opens a
// question on the network page and grabs just its box; both delete the page they got.
BoardInfo net(const std::string& serial, const std::string& name, const std::string& ip) {
    BoardInfo b;
    b.serial = serial;
    b.name = name;
    b.ip = ip;
    // Takes what follows the first eight characters, so A1B2C3D4E5F6 gives vantrel-E5F6.local. A
    // serial shorter than eight characters would make substr throw.
    b.host = "vantrel-" + serial.substr(8) + ".local";
    b.firmware = "2.4.1";
    b.proto = 5;
    b.ready = true;
    b.pagesPrinted = 12480;
    // 93784 seconds are 1 day, 2 hours, 3 minutes and 4 seconds, so each unit of the uptime has a
    // different number.
    b.uptimeSeconds = 93784;
    b.ssid = "Office";
    b.rssi = -61;
    b.channel = 6;
    return b;
}

PrinterFacts facts(const std::string& kind) {
    PrinterFacts f;
    const BoardInfo front = net("A1B2C3D4E5F6", "Front desk", "192.168.1.40");
    const BoardInfo back = net("A1B2C3D4E5F8", "Back office", "192.168.1.41");
    // The board's own name wins when it has one. Without it only the cable printer's serial has a
    // name here, and any other serial gives an empty string.
    f.nameOf = [](const std::string& serial, const std::optional<BoardInfo>& r) {
        if (r && !r->name.empty())
            return r->name;
        return serial == "0011223344AA" ? std::string("Warehouse") : std::string();
    };
    f.plainNameOf = f.nameOf;
    f.sameName = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    // Returns only after the lookups are set, because calling an empty std::function throws and
    // the page may use them with no printer too.
    if (kind == "none")
        return f;
    // The third entry is the cable printer: it has no network board, and its name comes from the
    // entry itself.
    f.entries = {{"A1B2C3D4E5F6", front, false, "Front desk"},
                 {"A1B2C3D4E5F8", back, false, "Back office"},
                 {"0011223344AA", std::nullopt, true, "Warehouse"}};
    RemotePrinter joined;
    joined.id = "k7q2m6xw4rabcdef";
    joined.name = "Branch office";
    joined.serial = "B1B2C3D4E5F6";
    f.joined = {joined};
    f.state = MachineState::from(front);
    f.today = {3, 17};
    if (kind == "network") {
        f.chosen = "A1B2C3D4E5F6";
        f.board = front;
    } else if (kind == "cable") {
        f.chosen = "0011223344AA";
        f.usb.connected = true;
        f.usb.serial = "0011223344AA";
        f.usb.condition = PrinterCondition::paperOut;
        // Built by the same helper with an empty address. That helper also fills in a Wi-Fi name,
        // which is cleared next as this printer is on the cable.
        f.usb.board = net("0011223344AA", "Warehouse", "");
        f.usb.board->ssid.clear();
        f.today = {1, 1}; // the singular of today's counts
    } else if (kind == "relay") {
        // This serial belongs to the joined printer above and is in none of the entries, so the
        // page can reach it only through the relay.
        f.chosen = "B1B2C3D4E5F6";
        f.cloudOnly = true;
        BoardInfo far = net("B1B2C3D4E5F6", "Branch office", "10.0.0.9");
        far.viaRemote = true;
        f.board = far;
        // Replaces the state taken earlier from the front desk printer, which would otherwise
        // describe a different machine than the chosen one.
        f.state = MachineState::from(far);
    }
    return f;
}

// Returns a page that is shown and refreshed, with its events handled. It has no parent, so the
// caller must delete it.
PrinterScreen* page(const std::string& kind, bool open) {
    PrinterScreen::Ports ports;
    // The kind is captured by value, as the page calls this long after the parameter is gone.
    ports.facts = [kind] { return facts(kind); };
    ports.windowVisible = [] { return false; };
    auto* screen = new PrinterScreen(std::move(ports), {});
    screen->resize(820, 720);
    screen->setPickerOpen(open);
    screen->show();
    screen->refresh();
    QApplication::processEvents();
    return screen;
}

QImage draw(const std::string& kind, bool open) {
    PrinterScreen* screen = page(kind, open);
    QImage image = screen->grab().toImage();
    delete screen;
    return image;
}

// Opens one question and draws its message box. The kind must match the question that open asks,
// because the box is looked up by it.
QImage ask(const std::function<void(PrinterScreen&)>& open, PrinterQuestion::Kind kind) {
    PrinterScreen* screen = page("network", false);
    open(*screen);
    QApplication::processEvents();
    QImage image;
    // With no box of that kind the image stays null, and the caller gets an empty picture instead
    // of a crash.
    if (QMessageBox* box = screen->question(kind)) {
        box->adjustSize();
        image = box->grab().toImage();
    }
    delete screen;
    return image;
}

FwManifest release() {
    FwManifest m;
    // Newer than the 2.4.1 that net() gives its boards, so the update question has a real step to
    // offer.
    m.version = "2.5.0";
    m.notes = "Faster first page.\nFixes a paper-jam message that stayed after the jam was cleared.";
    return m;
}

const Register none{"printer", "none", [] { return draw("none", false); }};
const Register network{"printer", "network", [] { return draw("network", false); }};
const Register printerPicker{"printer", "picker", [] { return draw("network", true); }};
const Register cable{"printer", "cable", [] { return draw("cable", false); }};
const Register printerRelay{"printer", "relay", [] { return draw("relay", false); }};
const Register forget{"printer", "ask-forget", [] {
                          return ask([](PrinterScreen& s) { s.askForget(); }, PrinterQuestion::Kind::forget);
                      }};
// The id and serial are those of the joined printer in facts(), so the question is about a printer
// the page knows.
const Register forgetCloud{"printer", "ask-remove", [] {
                               RemotePrinter p;
                               p.id = "k7q2m6xw4rabcdef";
                               p.serial = "B1B2C3D4E5F6";
                               return ask([p](PrinterScreen& s) { s.askForgetCloud(p); },
                                          PrinterQuestion::Kind::forgetCloud);
                           }};
const Register update{
    "printer", "ask-update", [] {
        // value() throws on a missing board; the network kind sets one, so this call depends on
        // that branch of facts().
        return ask([](PrinterScreen& s) { s.askUpdate(facts("network").board.value(), release()); },
                   PrinterQuestion::Kind::update);
    }};
const Register steps{"printer", "steps", [] {
                         return ask([](PrinterScreen& s) { s.showSteps(FwOfferKind::cableOnly, release()); },
                                    PrinterQuestion::Kind::steps);
                     }};
const Register copy{
    "printer", "ask-copy",
    [] { return ask([](PrinterScreen& s) { s.askCopy(release()); }, PrinterQuestion::Kind::copy); }};

} // namespace

} // namespace vantrel::screens
