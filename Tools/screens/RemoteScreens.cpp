// Printing from outside: the card off, on (with devices) and full, with its details; the share
// sheet with its QR code and once a device took it; the join sheet's entry, confirming, collision question
// and joined faces. Each state gets a driver of its own in a private folder, with no printer to reach.
#include "Driver/Driver.h"
#include "Remote/JoinSheet.h"
#include "Remote/RemoteOfficeCard.h"
#include "Remote/RemoteStream.h"
#include "Remote/ShareSheet.h"
#include "ScreenDriver.h"
#include "ScreenRegistry.h"

#include <QApplication>

namespace vantrel::screens {

namespace {

// The serial is the one ScreenDriver sets as its chosen printer, so the board and the driver speak
// of the same machine.
BoardInfo board(bool on) {
    BoardInfo b;
    b.serial = "A1B2C3D4E5F6";
    b.name = "Front desk";
    b.ip = "192.168.1.40";
    b.remoteOn = on;
    b.remoteLink = 3;
    b.rssi = -61;
    return b;
}

// Values derive from the index and times count from info.now, so a picture comes out the same on
// each run. For i = 1 the device is "Reception laptop", until is now + 7200, added is now - 259200
// and last is now - 5400.
RmInfo answer(int devices) {
    RmInfo info;
    info.on = true;
    info.link = 3;
    // In seconds. card() sets its clock to the same moment in milliseconds, so change the two
    // together or the ages and remaining times shift.
    info.now = 1'800'000'000;
    info.id = "K7Q2M9XW4R";
    info.blocked = 1;
    // An empty list rather than an unset one, because the push_back through -> further down needs
    // a list to be there.
    info.blockedDevices = std::vector<RmFingerprint>{};
    const char* names[] = {"Ana's phone", "Reception laptop", "", "Tablet"};
    for (int i = 0; i < devices; ++i) {
        RmDevice d;
        // The first byte runs from 1, so ten devices get ten different fingerprints although names
        // and kinds repeat after four.
        d.fp = {static_cast<std::uint8_t>(i + 1), 2, 3, 4, 5, 6, 7, 8};
        d.name = names[i % 4];
        d.kind = 1 + i % 4;
        d.until = i == 0 ? 0 : info.now + 3600 * (i + 1);
        d.added = info.now - 86'400 * (i + 2);
        d.last = i == 1 ? info.now - 5400 : 0;
        info.devices.push_back(d);
    }
    // devices[0] does not exist in an empty list, so the log and the seen entry are added only
    // when there is a device.
    if (devices > 0)
        info.log = {{info.devices[0].fp, info.now - 600, 3}};
    if (devices > 2)
        info.blockedDevices->push_back(info.devices[2].fp);
    info.seen = std::vector<RmSeen>{};
    if (devices > 0)
        info.seen->push_back({info.devices[0].fp, 20});
    RmHealth h;
    h.rttMs = 84;
    h.avgMs = 96;
    h.maxMs = 310;
    h.upSince = info.now - 4 * 3600;
    h.colo = "SIN";
    info.health = h;
    return info;
}

QImage card(bool on, int devices, bool details) {
    // Declared first so that it is destroyed last: the card is built on the driver's face.
    ScreenDriver s("remote");
    RemoteOfficeCard::Hooks hooks;
    hooks.wallMs = [] { return std::int64_t{1'800'000'000'000}; };
    RemoteOfficeCard card(s.driver->remoteFace(), board(on), hooks);
    if (on)
        card.model().keep(answer(devices));
    if (details)
        card.model().openDetails();
    card.setFixedWidth(620);
    card.adjustSize();
    // A layout with wrapped text has a height that depends on its width, so the height is asked
    // for at 620; otherwise the size hint decides.
    card.resize(620, card.hasHeightForWidth() ? card.heightForWidth(620) : card.sizeHint().height());
    return card.grab().toImage();
}

QImage share(bool joined) {
    ScreenDriver s("remote");
    ShareSheet sheet(s.driver->remoteFace(), board(true), false);
    RmInviteOk ok;
    ok.id = "k7q2m6xw4rabcdef";
    ok.key.fill(0x21);
    ok.code.fill(0x5c);
    ok.lifeS = 180;
    sheet.model().offer(ok, 2);
    sheet.model().copiedLink();
    if (joined) {
        // "Ana's phone" took the code, for an hour.
        RmInfo info = answer(1);
        RmJoin join;
        join.seq = 1;
        join.fp = info.devices[0].fp;
        join.until = info.now + 3600;
        // These equal the first four bytes of the code offered above, which is filled with 0x5c.
        join.code4 = {0x5c, 0x5c, 0x5c, 0x5c};
        info.lastJoins = {join};
        sheet.model().took(info);
    }
    sheet.adjustSize();
    return sheet.grab().toImage();
}

RemotePrinter joinedPrinter() {
    RemotePrinter p;
    p.id = "k7q2m6xw4rabcdef";
    p.name = "Front desk";
    p.serial = "A1B2C3D4E5F7";
    p.until = 0;
    return p;
}

QImage join(int face) {
    ScreenDriver s("remote");
    const RemoteWire::Invite invite{"k7q2m6xw4rabcdef", Bytes(32, 0x21), Bytes(16, 0x5c)};
    // Face 0 opens without a link and stays at the entry; faces 1 to 3 start from the invite's
    // link.
    JoinSheet sheet(s.driver->remoteFace(),
                    face == 0 ? std::nullopt : std::optional<std::string>(invite.webLink()));
    sheet.model().start(std::nullopt);
    if (face == 2) {
        // The invited printer claims the serial of "Back office", on this network.
        BoardInfo known;
        known.serial = "A1B2C3D4E5F8";
        known.name = "Back office";
        known.ip = "192.168.1.41";
        known.firmware = "2.4.1";
        s.driver->directory().found(known);
        RemotePrinter claims = joinedPrinter();
        // Replaces the serial ending in F7 with the one ending in F8 that the directory was just
        // given, which makes the collision.
        claims.serial = known.serial;
        Outcome<RemotePrinter> taken;
        // The return type is spelled out because a lambda that only throws would otherwise return
        // void and not fit an Outcome of RemotePrinter.
        auto collide = [&]() -> RemotePrinter { throw RemoteSerialTakenError(known.serial, claims); };
        taken.capture(collide);
        sheet.model().joinEnded(taken, invite);
    } else if (face == 3) {
        Outcome<RemotePrinter> done;
        auto ok = [] { return joinedPrinter(); };
        done.capture(ok);
        sheet.model().joinEnded(done, invite);
    }
    return sheet.grab().toImage(); // the sheet fits its height to each face itself
}

// These constructors run before main, when there is no QApplication yet, so they only store a
// function; the widgets are made when main calls it, once per language.
const Register cardOff{"remote", "card-off", [] { return card(false, 0, false); }};
const Register cardOn{"remote", "card-on", [] { return card(true, 4, false); }};
const Register cardFull{"remote", "card-full", [] { return card(true, 10, false); }};
const Register cardDetails{"remote", "card-details", [] { return card(true, 1, true); }};
const Register shareQr{"remote", "share-qr", [] { return share(false); }};
const Register shareJoined{"remote", "share-joined", [] { return share(true); }};
const Register joinEntry{"remote", "join-entry", [] { return join(0); }};
const Register joinConfirm{"remote", "join-confirm", [] { return join(1); }};
const Register joinTaken{"remote", "join-taken", [] { return join(2); }};
const Register joinJoined{"remote", "join-joined", [] { return join(3); }};

} // namespace

} // namespace vantrel::screens
