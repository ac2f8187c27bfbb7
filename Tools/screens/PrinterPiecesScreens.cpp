// The pieces on the Printer tab, each on a white card as the page hosts it: the connection rows of a
// printer reached through the relay (with a check that reached the relay, and one that did not), the
// picker rows of joined printers, the firmware line's offers and progress, and the rename sheet.
// Made-up facts: no driver, firmware manager or printer is needed.
#include "Printer/CloudRows.h"
#include "Printer/FirmwareLine.h"
#include "Printer/RenameSheet.h"
#include "Remote/RemoteStream.h"
#include "ScreenRegistry.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace vantrel::screens {

namespace {

// Draws the single pieces of the Printer tab from made-up facts measured against one fixed moment,
// held here in milliseconds. Small builders make a joined printer, a relay check or a firmware
// state, and the registrations vary them. Connection, picker and firmware rows are stacked in a
// box that onCard puts on a card, draws and then destroys; the rename sheet is a window of its own
// and is grabbed directly.
constexpr std::int64_t nowMs = 1'765'000'000'000;
// The same moment as nowMs in the clock's own type; ages come out right only while both stay
// derived from one number.
const std::chrono::system_clock::time_point now{std::chrono::milliseconds(nowMs)};

// A white card of the page's width around `content`.
QImage onCard(QWidget* content, int width = 380) {
    QWidget card;
    card.setLayoutDirection(QApplication::layoutDirection());
    card.setAutoFillBackground(true);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, Qt::white);
    card.setPalette(palette);
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(16, 8, 16, 8);
    // From here the card owns the content and deletes it when this function returns. Callers pass
    // a widget made with new and must not touch it afterwards.
    content->setParent(&card);
    column->addWidget(content);
    // The width is fixed before the size is adjusted, so the height is the one the content needs
    // at that width.
    card.setFixedWidth(width);
    card.adjustSize();
    return card.grab().toImage();
}

RemotePrinter joined() {
    RemotePrinter p;
    p.id = "k7q2m6xw4rabcdef";
    p.name = "Branch office";
    p.serial = "B1B2C3D4E5F6";
    // In seconds, like printerNow, whereas lastAnswer is in milliseconds. The spare hour on top of
    // three days keeps a count of whole days at 3 instead of leaving it on the boundary.
    p.until = nowMs / 1000 + 3 * 86400 + 3600;
    p.printerNow = nowMs / 1000;
    p.lastAnswer = nowMs;
    return p;
}

// Builds hooks that answer from fixed facts. The lookups ignore the serial they are asked about
// and return the same joined printer for any of them; a missing link becomes a default LinkView.
CloudRows::Hooks relay(std::optional<RemoteLooks::LinkView> link) {
    CloudRows::Hooks h;
    h.source.bySerial = [](const std::string&) -> std::optional<RemotePrinter> { return joined(); };
    h.source.last = [](const std::string&) -> std::optional<RemoteLooks::Look> {
        RemoteLooks::Look look;
        look.at = now - std::chrono::seconds(30);
        look.info = BoardInfo{};
        return look;
    };
    // The link is captured by value because the hook is called after this function has returned
    // and its parameter is gone.
    h.source.link = [link](const std::string&) { return link.value_or(RemoteLooks::LinkView{}); };
    h.chosen = [] { return std::string("B1B2C3D4E5F6"); };
    return h;
}

// Passes nowMs as the current time, so the age of the check and of the last look does not change
// with the real clock.
std::vector<CloudRowsModel::Line> withCheck(const RemoteCheck& check,
                                            std::optional<RemoteLooks::LinkView> link) {
    return CloudRowsModel::lines("B1B2C3D4E5F6", check, relay(link).source, nowMs);
}

// The rows as CloudRows draws them, for a check made a moment ago.
QImage relayRows(const RemoteCheck& check, std::optional<RemoteLooks::LinkView> link) {
    // CloudRows shows its loop's check; here the lines are drawn from the given one.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The order of the rows is the order in which the model returns its lines; nothing is sorted
    // here.
    for (const auto& line : withCheck(check, link))
        column->addWidget(CloudRows::makeLine(line, box));
    return onCard(box);
}

// The check in which both the server and the printer answered, made five seconds before the fixed
// moment. Other states start from it and change only what differs.
RemoteCheck good() {
    RemoteCheck c;
    c.at = now - std::chrono::seconds(5);
    c.netKind = "wifi";
    c.serverOk = true;
    c.serverMs = 38.4;
    c.serverColo = "fra";
    c.printerOk = true;
    c.printerMs = 84.0;
    return c;
}

const Register relayGood{
    "printer-pieces", "relay-rows", [] {
        return relayRows(good(), RemoteLooks::LinkView{HealthGrade::good, 84.2, false, true});
    }};
const Register relayDown{"printer-pieces", "relay-rows-server-down", [] {
                             RemoteCheck c = good();
                             // Both flags go down together, as a printer behind the relay cannot
                             // be reached when the relay itself is not. The timings of the good
                             // check stay in place.
                             c.serverOk = false;
                             c.printerOk = false;
                             return relayRows(c, std::nullopt);
                         }};

// Three rows with different states: the chosen printer with time left, one offline and one lost.
// The colours are ARGB with the alpha byte at FF, so the text is fully opaque.
QImage pickerRows() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new CloudRow({"Branch office", "B1B2C3D4E5F6", {"3 days left", 0xFF2A2A2A}, true}, {}, {}));
    // The name mixes right-to-left letters with a bracketed number, a case where the order of the
    // parts on screen can differ from their order in the string.
    column->addWidget(new CloudRow({"\u0645\u0643\u062A\u0628 \u0627\u0644\u0641\u0631\u0639 (2)",
                                    "C1B2C3D4E5F6",
                                    {L10n::t("picker.cloud.offline"), 0xFF6B6B6B},
                                    false},
                                   {}, {}));
    column->addWidget(new CloudRow(
        {"Warehouse", "D1B2C3D4E5F6", {L10n::t("picker.cloud.lost"), 0xFFC0392B}, false}, {}, {}));
    return onCard(box, 480);
}

const Register picker{"printer-pieces", "picker-cloud-rows", [] { return pickerRows(); }};

// Stacks one firmware line per state, top to bottom in the order given, so a single picture
// compares several states.
QImage firmware(std::vector<FirmwareLineModel::Facts> states) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (auto& f : states) {
        FirmwareLine::Ports ports;
        // Captured by copy, so each line has facts of its own however often it asks for them.
        ports.facts = [f] { return f; };
        column->addWidget(new FirmwareLine(ports, {}));
    }
    return onCard(box);
}

// The common start of the firmware states: the printer runs 2.3.1 and the release is 2.4.0. The
// offer is set by the caller and not worked out from the two versions.
FirmwareLineModel::Facts fwBase(FwOfferKind offer) {
    FirmwareLineModel::Facts f;
    f.serial = "A1B2C3D4E5F6";
    // The progress facts carry the same serial as the line, which ties them to this printer and
    // not to another one.
    f.ui.serial = f.serial;
    f.b = BoardInfo{};
    f.b->serial = f.serial;
    f.b->firmware = "2.3.1";
    f.release = FwManifest{};
    f.release->version = "2.4.0";
    f.offer = offer;
    return f;
}

const Register fwOffer{
    "printer-pieces", "firmware-offer", [] {
        auto failedCheck = fwBase(FwOfferKind::upToDate);
        // Raised to the release's version so that the facts agree with the up-to-date offer; only
        // the failed check is left to report.
        failedCheck.b->firmware = "2.4.0";
        failedCheck.ui.checkFailed = true;
        auto drive = fwBase(FwOfferKind::cableOnly);
        drive.driveLabel = "VANTREL-FW";
        return firmware({fwBase(FwOfferKind::network), fwBase(FwOfferKind::cableOnce), drive, failedCheck});
    }};

// Download, upload and failure in one picture. The three share the network offer and differ in
// phase, and the upload is marked as going by the cable.
const Register fwProgress{"printer-pieces", "firmware-progress", [] {
                              auto down = fwBase(FwOfferKind::network);
                              down.ui.phase = FwPhase::downloading;
                              down.ui.pct = 37;
                              down.canCancel = true;
                              auto up = fwBase(FwOfferKind::network);
                              up.ui.phase = FwPhase::uploading;
                              up.ui.pct = 64;
                              up.via = "usb";
                              auto failed = fwBase(FwOfferKind::network);
                              failed.ui.phase = FwPhase::failed;
                              failed.ui.errorKey = "fw.err.timeout";
                              failed.ui.direct = true;
                              return firmware({down, up, failed});
                          }};

QImage renameSheet(const std::string& text, const std::optional<BoardInfo>& board) {
    RenameSheetModel::Facts facts;
    facts.serial = "A1B2C3D4E5F6";
    facts.board = board;
    // Only "Front desk" is taken, by a printer whose serial ends in F8 while the one being renamed
    // ends in F6. Any other text finds no clash.
    facts.sameName = [](const std::string& name, const std::string&) {
        return name == "Front desk" ? std::vector<std::string>{"A1B2C3D4E5F8"} : std::vector<std::string>{};
    };
    facts.nameOf = [](const std::string&) { return std::string("Front desk"); };
    RenameSheet::Hooks hooks;
    hooks.set = [](const std::string&, const std::string&) { return VtlSetResult{}; };
    // Drops the work it is given, so a rename handed to it is never carried out and the sheet
    // stays as it was opened.
    hooks.spawn = [](std::function<void()>) {};
    RenameSheet sheet(facts, {}, hooks);
    sheet.setLayoutDirection(QApplication::layoutDirection());
    // Set after the sheet is built, so the text replaces whatever the field started with, as
    // typing would.
    sheet.field()->setText(QString::fromStdString(text));
    sheet.adjustSize();
    return sheet.grab().toImage();
}

BoardInfo named() {
    BoardInfo b;
    b.serial = "A1B2C3D4E5F6";
    b.name = "Reception";
    b.host = "vantrel-e5f6.local";
    b.proto = 5;
    b.directNet = "VANTREL-E5F7 Direct";
    return b;
}

const Register renameOpen{"printer-pieces", "rename-sheet",
                          [] { return renameSheet("Reception 2", named()); }};
const Register renameSame{"printer-pieces", "rename-same-name",
                          [] { return renameSheet("Front desk", named()); }};
// The empty braces mean no board is known, which is what makes this printer offline; the name is
// again written right to left.
const Register renameOffline{
    "printer-pieces", "rename-offline",
    [] { return renameSheet("\u0627\u0644\u0627\u0633\u062A\u0642\u0628\u0627\u0644", {}); }};

} // namespace

} // namespace vantrel::screens
