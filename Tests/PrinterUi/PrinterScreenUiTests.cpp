// The Printer tab offscreen, over made-up facts: pixel probes of the chosen row, the chips, the
// state dots, two signal bars and the dimmed placeholder; which parts show; rows made again only
// when what they show changed; the questions acting on the value they were asked about; the
// directory watch following the page and the window; the reload symbol turning while sweeping; a
// printer named like markup shown as text; the engine's code beside Arabic.
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Printer/PrinterColors.h"
#include "Printer/PrinterKit.h"
#include "Printer/PrinterScreen.h"
#include "Printer/SpecCard.h"
#include "Support/ShownAsText.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Runs the whole Printer page on facts held by the fixture and on ports that log what they were
// asked, then checks pixels, geometry, visible parts and that log. A test fills the facts, calls
// make() to build and show the page, and calls settle() after changing a fact, so that the page
// reads it again. Clicks and answered questions come back through the ports as log lines and
// counts. The boards made here carry values that later checks rest on: rssi -70 lights two bars,
// and 2.4.1 is the version the update question names.
BoardInfo record(const std::string& serial, const std::string& name, const std::string& ip) {
    BoardInfo b;
    b.serial = serial;
    b.name = name;
    b.ip = ip;
    b.firmware = "2.4.1";
    b.ready = true;
    b.ssid = "Office";
    b.rssi = -70;
    return b;
}

// Mixes each channel as top × alpha + under × (1 − alpha) and returns an opaque colour; the alpha
// of the two inputs is not looked at. White at 0.55 over black gives 0.55 in each channel, about
// 140 of 255.
QColor blend(const QColor& top, double alpha, const QColor& under) {
    return QColor::fromRgbF(static_cast<float>(top.redF() * alpha + under.redF() * (1 - alpha)),
                            static_cast<float>(top.greenF() * alpha + under.greenF() * (1 - alpha)),
                            static_cast<float>(top.blueF() * alpha + under.blueF() * (1 - alpha)));
}

::testing::AssertionResult near(const QColor& got, const QColor& want, int tolerance = 3) {
    // Each channel is judged on its own: with the default tolerance a difference of 3 passes and 4
    // fails. The result also serves as a plain bool, which the pixel counts below use, and a
    // failure names both colours.
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << got.name().toStdString() << " is not " << want.name().toStdString();
}

struct Calls {
    std::vector<std::string> log;
    // watches is the number of handles held now and falls when one is released. maxWatches keeps
    // the highest number held at once, and taken counts every handle given out and never falls.
    int watches = 0;
    int maxWatches = 0;
    int taken = 0;
};

struct Screen : ::testing::Test {
    PrinterFacts facts;
    Calls calls;
    bool windowShown = true;
    std::unique_ptr<PrinterScreen> screen;

    void SetUp() override {
        L10n::shared().setLanguage("en", {});
        QApplication::setLayoutDirection(Qt::LeftToRight);
        // A board without a name, or no board at all, falls back to the serial from its ninth
        // character: 0011223344AA becomes "Printer 44AA". The serial needs at least 8 characters,
        // as substr throws beyond the end.
        facts.nameOf = [](const std::string& serial, const std::optional<BoardInfo>& r) {
            return r && !r->name.empty() ? r->name : "Printer " + serial.substr(8);
        };
        facts.plainNameOf = facts.nameOf;
        facts.sameName = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    }
    // The page goes while the fixture is whole: its ports point back here, and releasing its watch
    // handle writes to calls.
    void TearDown() override { screen.reset(); }

    void networkAndCable() {
        const BoardInfo front = record("A1B2C3D4E5F6", "Front desk", "192.168.1.40");
        const BoardInfo back = record("A1B2C3D4E5F8", "Back office", "192.168.1.41");
        // One entry for each way of being reached: front by network and cable, back by network,
        // and the last by cable alone, without a board record. The tests index the picker's rows
        // in this order.
        facts.entries = {{"A1B2C3D4E5F6", front, true, "Front desk"},
                         {"A1B2C3D4E5F8", back, false, "Back office"},
                         {"0011223344AA", std::nullopt, true, "Warehouse"}};
        // chosen, board and state all describe the front printer and have to agree, while the usb
        // facts below belong to the cable printer. That is why the jam shows on the third row and
        // not on the chosen one.
        facts.chosen = "A1B2C3D4E5F6";
        facts.board = front;
        facts.state = MachineState::from(front);
        facts.usb.connected = true;
        facts.usb.serial = "0011223344AA";
        facts.usb.condition = PrinterCondition::jam;
    }

    // Facts that matter on first appearance must be set before this call, since showing the page
    // already reads them and calls ports such as lookOutside. Tests that compare the log from a
    // later point clear it first.
    PrinterScreen& make(int width = 820) {
        PrinterScreen::Ports ports;
        // The page gets a copy each time, so it goes on showing the old values after a test edits
        // facts, until it asks again.
        ports.facts = [this] { return facts; };
        ports.choose = [this](const BoardInfo& b) { calls.log.push_back("choose " + b.serial); };
        ports.chooseCable = [this](const std::string& s) { calls.log.push_back("cable " + s); };
        ports.useCloud = [this](const RemotePrinter& p) { calls.log.push_back("cloud " + p.id); };
        ports.forget = [this] { calls.log.push_back("forget"); };
        ports.forgetRemote = [this](const std::string& id) { calls.log.push_back("remove " + id); };
        ports.sweep = [this] { calls.log.push_back("sweep"); };
        ports.lookOutside = [this] { calls.log.push_back("look outside"); };
        ports.checkIfStale = [this] { calls.log.push_back("release check"); };
        ports.join = [this] { calls.log.push_back("join"); };
        ports.startUpdate = [this](const BoardInfo& b, const FwManifest& m) {
            // Logs the version of the board it is handed, not the one in facts, which lets a test
            // tell a captured board from the current one.
            calls.log.push_back("update " + b.serial + " " + b.firmware + " -> " + m.version);
        };
        ports.copyToDrive = [this](const FwManifest& m) { calls.log.push_back("copy " + m.version); };
        ports.driveRoot = [] { return std::string("/media/u/VANTREL-FW"); };
        ports.windowVisible = [this] { return windowShown; };
        ports.watch = [this]() -> std::shared_ptr<void> {
            ++calls.taken;
            // The count is raised inside max, so the new handle is included in the peak.
            calls.maxWatches = std::max(calls.maxWatches, ++calls.watches);
            // The int carries no meaning; it gives the handle something to own, so that the
            // deleter runs when the last owner lets go and lowers the count. The cast back is
            // needed because deleting through a void pointer is undefined.
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                --calls.watches;
                delete static_cast<int*>(p);
            });
        };
        PrinterScreen::Pieces pieces;
        pieces.renameButton = [this](std::function<void()> action, QWidget* parent) -> QWidget* {
            auto* b = new QPushButton("rename", parent);
            // The button is also the connection's context object, so the connection ends with it.
            // The inner lambda drops the checked flag that clicked sends.
            QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
            return b;
        };
        pieces.forgetButton = [](std::function<void()> action, QWidget* parent) -> QWidget* {
            auto* b = new QPushButton("forget", parent);
            QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
            return b;
        };
        pieces.cloudRows = [](QWidget* parent) -> QWidget* {
            auto* w = new QWidget(parent);
            // The relay test finds this widget again by its object name.
            w->setObjectName("cloudRows");
            w->setFixedHeight(40);
            return w;
        };
        screen = std::make_unique<PrinterScreen>(std::move(ports), std::move(pieces));
        screen->resize(width, 760);
        screen->show();
        // Posted layout and paint events are delivered here, so tests can read geometry and pixels
        // as soon as make() returns.
        QApplication::processEvents();
        return *screen;
    }

    // Reads the facts again, then lets the resulting layout and paint events through. Without the
    // second step a probe could see the page as it was before.
    void settle() {
        screen->refresh();
        QApplication::processEvents();
    }
};

TEST_F(Screen, ChosenRowChipsAndStateDotsAsDrawn) {
    networkAndCable();
    auto& s = make();
    s.setPickerOpen(true);
    settle();
    // Taken after settle(), since a refresh that finds a changed list makes new rows and pointers
    // to the old ones would no longer serve.
    const auto& rows = s.picker()->rows();
    ASSERT_EQ(rows.size(), 3u);
    // Probed on the picker card as drawn, at points given in each row's own coordinates.
    const QImage card = s.picker()->grab().toImage();
    auto at = [&](const ChoiceRow* row, QPointF p) {
        // Maps the row's own point onto the card and uses it directly as a pixel position, which
        // holds at a device pixel ratio of 1.
        return card.pixelColor(row->mapTo(s.picker(), p.toPoint()));
    };
    const QColor rowFill = Kel::colorFromHex(PrinterColor::chosenRow);

    // The chosen row's background, before its tile; the others are the card's white.
    const QRectF bg = rows[0]->background();
    const QPointF beforeTile(bg.left() + 4, bg.center().y());
    EXPECT_TRUE(near(at(rows[0], beforeTile), rowFill));
    EXPECT_TRUE(near(at(rows[1], beforeTile), Qt::white));

    // Chip fills: the chip's colour at 30/255 over the row, probed in the trailing padding.
    auto chipFill = [&](const ChoiceRow* row, const QRectF& chip) {
        return at(row, QPointF(chip.right() - 4, chip.center().y()));
    };
    const QRectF wifi = rows[0]->wifiChip();
    const QRectF usb = rows[0]->usbChip();
    ASSERT_FALSE(wifi.isNull());
    ASSERT_FALSE(usb.isNull());
    EXPECT_TRUE(
        near(chipFill(rows[0], wifi), blend(Kel::colorFromHex(PrinterColor::chipWifi), 30 / 255.0, rowFill)));
    EXPECT_TRUE(
        near(chipFill(rows[0], usb), blend(Kel::colorFromHex(PrinterColor::chipUsb), 30 / 255.0, rowFill)));
    EXPECT_NEAR(usb.left() - wifi.right(), 6, 0.01); // the USB chip 6 after the Wi-Fi chip
    // This row has no Wi-Fi chip, so its USB chip must start where the row above starts its Wi-Fi
    // chip. The gap of 6 belongs between two chips and not in front of a single one.
    const QRectF cableChip = rows[2]->usbChip();
    EXPECT_TRUE(rows[2]->wifiChip().isNull());
    EXPECT_NEAR(cableChip.left(), rows[1]->wifiChip().left(), 0.01); // without the gap
    EXPECT_TRUE(near(chipFill(rows[2], cableChip),
                     blend(Kel::colorFromHex(PrinterColor::chipUsb), 30 / 255.0, Qt::white)));

    // State dots: ready in good; the cable printer's jam in busy.
    EXPECT_TRUE(near(at(rows[0], rows[0]->stateDot().center()), Kel::good()));
    // The cable entry has no board record, so its state has to come from the usb facts with the
    // same serial.
    EXPECT_TRUE(near(at(rows[2], rows[2]->stateDot().center()), Kel::busy()));
    EXPECT_EQ(rows[2]->view().state->text, "Paper jam");
}

TEST_F(Screen, TwoLitBarsAreDrawnInTheirGreen) {
    networkAndCable();
    auto& s = make();
    const auto& lines = s.secondCard()->lines();
    ASSERT_EQ(lines.size(), 4u);
    // The front printer's rssi of -70 is what gives two bars here.
    EXPECT_EQ(lines[1]->row().bars, 2);
    const QImage image = lines[1]->grab().toImage();
    const QColor two = Kel::colorFromHex(PrinterColor::twoBars);
    int lit = 0;
    int good = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // A tolerance of 1 leaves out nearly all blended edge pixels, so the count stands for
            // fully covered ones.
            lit += near(image.pixelColor(x, y), two, 1) ? 1 : 0;
            good += near(image.pixelColor(x, y), Kel::good(), 1) ? 1 : 0;
        }
    // That makes 16 pixels as the least. The check for no pixel in the good colour then shows that
    // the two bars have a green of their own.
    EXPECT_GE(lit, 2 * 2 * 4); // two bars, each at least 2 × 4 full pixels
    EXPECT_EQ(good, 0);
    // Every line but the last draws its divider.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Probes the middle of the lowest pixel row. Comparing with i + 1 < size tests both ways:
        // with four lines the first three must have the divider, and the fourth must not.
        const QImage line = lines[i]->grab().toImage();
        EXPECT_EQ(near(line.pixelColor(line.width() / 2, line.height() - 1), Kel::line(), 1),
                  i + 1 < lines.size());
    }
}

TEST_F(Screen, NothingChosenShowsTheDimmedPlaceholder) {
    auto& s = make();
    ASSERT_TRUE(s.placeholder()->isVisible());
    EXPECT_FALSE(s.printerCard()->isVisible());
    EXPECT_FALSE(s.renameButton()->isVisible());
    EXPECT_FALSE(s.forgetButton()->isVisible());
    const QImage page = s.grab().toImage();
    // geometry() is in the parent's coordinates, so the content widget's own offset in the page is
    // added before probing the page's image.
    const QRect card = s.placeholder()->geometry().translated(s.widget()->mapTo(&s, QPoint(0, 0)));
    // The background is read from the page itself, 5 pixels left of the card, so the expected
    // blend follows whatever the page draws there.
    const QColor behind = page.pixelColor(card.left() - 5, card.center().y());
    const QColor inside = page.pixelColor(card.left() + 20, card.top() + 20);
    EXPECT_TRUE(near(inside, blend(Qt::white, 0.55, behind)));
    // The printer symbol's middle, 60 high, above the centred texts.
    const QImage placeholder = s.placeholder()->grab().toImage();
    int iconPixels = 0;
    const QColor icon = blend(Kel::colorFromHex(PrinterColor::placeholderIcon), 0.55, inside);
    // Walks one whole column, 12 pixels left of the middle, and counts matches over the full
    // height. The test thus needs the symbol to cross that column but does not fix how high it
    // sits.
    for (int y = 0; y < placeholder.height(); ++y)
        iconPixels += near(placeholder.pixelColor(placeholder.width() / 2 - 12, y), icon, 2) ? 1 : 0;
    EXPECT_GT(iconPixels, 10);
    EXPECT_EQ(s.titleLabel()->text().toStdString(), "No printer chosen – click to choose");
}

TEST_F(Screen, WhatShowsForARelayPrinterAndWhenTheWindowNarrows) {
    facts.chosen = "B1B2C3D4E5F6";
    // The chosen printer is reached through the relay alone, and neither an entry nor a board is
    // set. This is what swaps the second card's lines for the cloudRows widget and hides the USB
    // card.
    facts.cloudOnly = true;
    auto& s = make();
    EXPECT_FALSE(s.renameButton()->isVisible());
    EXPECT_TRUE(s.forgetButton()->isVisible());
    EXPECT_FALSE(s.usbCard()->isVisible());
    ASSERT_TRUE(s.secondCard()->content());
    EXPECT_EQ(s.secondCard()->content()->objectName(), "cloudRows");
    EXPECT_TRUE(s.secondCard()->lines().empty());
    EXPECT_EQ(calls.log, (std::vector<std::string>{"look outside"})); // no release check on appear
    EXPECT_TRUE(s.twoColumns());
    // Side by side the two cards start at the same height, give or take a pixel. After the resize
    // to 600 the second must start below the first one's bottom edge.
    EXPECT_LT(s.secondCard()->geometry().top() - s.printerCard()->geometry().top(), 2);
    s.resize(600, 760);
    QApplication::processEvents();
    EXPECT_FALSE(s.twoColumns());
    EXPECT_GT(s.secondCard()->geometry().top(), s.printerCard()->geometry().bottom());

    // Back on the network: the Wi-Fi card's rows replace the connection rows.
    facts.cloudOnly = false;
    settle();
    // The relay widget has to be let go, not just hidden behind the lines. The four lines come
    // back although no board is set, so they do not depend on a record.
    EXPECT_FALSE(s.secondCard()->content());
    EXPECT_EQ(s.secondCard()->lines().size(), 4u);
    EXPECT_TRUE(s.usbCard()->isVisible());
    EXPECT_TRUE(s.renameButton()->isVisible());
}

TEST_F(Screen, ATickThatChangesNothingMakesNoRow) {
    networkAndCable();
    auto& s = make();
    s.setPickerOpen(true);
    settle();
    const int made = s.rowsMade();
    // Three picker rows plus the lines of the cards, 6, 4 and 2, make 15.
    EXPECT_EQ(made, 3 + 6 + 4 + 2);
    for (int i = 0; i < 20; ++i)
        settle();
    EXPECT_EQ(s.rowsMade(), made);
    // A new uptime changes a line in place; a new printer remakes the picker's rows only.
    facts.board->uptimeSeconds = 7200;
    settle();
    EXPECT_EQ(s.rowsMade(), made);
    facts.entries.push_back(
        {"0011223344BB", record("0011223344BB", "Annex", "192.168.1.42"), false, "Annex"});
    settle();
    // The list now has four entries and all four of its rows are made again, taking 15 to 19.
    // Adding the new row alone would give 1 more, and remaking the cards' lines as well would give
    // 16 more.
    EXPECT_EQ(s.rowsMade(), made + 4);
}

TEST_F(Screen, PickingClosesThePickerAndChoosesByRoute) {
    networkAndCable();
    auto& s = make();
    // Drops what the page logged while appearing, so the comparison at the end holds the clicks
    // alone.
    calls.log.clear();
    QTest::mouseClick(s.titleButton(), Qt::LeftButton);
    ASSERT_TRUE(s.pickerOpen());
    ASSERT_TRUE(s.picker()->isVisible());
    // Picking the row already chosen still closes the picker but must call no port.
    QTest::mouseClick(s.picker()->rows()[0], Qt::LeftButton); // already chosen
    EXPECT_FALSE(s.pickerOpen());
    EXPECT_TRUE(calls.log.empty());
    s.setPickerOpen(true);
    // This row has a board record and goes through choose; the next one has none and goes through
    // chooseCable with its serial. The ports just log, so facts.chosen stays on the front printer
    // and the rows keep their order between clicks.
    QTest::mouseClick(s.picker()->rows()[1], Qt::LeftButton);
    s.setPickerOpen(true);
    QTest::mouseClick(s.picker()->rows()[2], Qt::LeftButton);
    s.setPickerOpen(true);
    QTest::mouseClick(s.picker()->reloadButton(), Qt::LeftButton);
    // Reloading is the one action here that leaves the picker open; adding a printer closes it, as
    // picking does.
    EXPECT_TRUE(s.pickerOpen());
    QTest::mouseClick(s.picker()->addButton(), Qt::LeftButton);
    EXPECT_FALSE(s.pickerOpen());
    EXPECT_EQ(calls.log,
              (std::vector<std::string>{"choose A1B2C3D4E5F8", "cable 0011223344AA", "sweep", "join"}));
}

TEST_F(Screen, TheReloadSymbolTurnsOnlyWhileSweeping) {
    networkAndCable();
    auto& s = make();
    s.setPickerOpen(true);
    settle();
    EXPECT_FALSE(s.picker()->turning());
    facts.sweeping = true;
    settle();
    EXPECT_TRUE(s.picker()->turning());
    // The first nine characters include the space after the word, and whatever follows is left
    // unchecked.
    EXPECT_EQ(s.picker()->header()->text().left(9).toStdString(), "SCANNING ");
    facts.sweeping = false;
    settle();
    EXPECT_FALSE(s.picker()->turning());
}

TEST_F(Screen, QuestionsActOnTheValueCapturedWhenTheyOpened) {
    networkAndCable();
    auto& s = make();
    calls.log.clear();
    FwManifest release;
    release.version = "2.5.0";
    s.askUpdate(*facts.board, release);
    QMessageBox* box = s.question(PrinterQuestion::Kind::update);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText().toStdString(), L10n::t("fw.confirm", "2.4.1", "2.5.0"));
    // Changed between asking and answering. Had the page looked the board up again on the click,
    // the log would read 2.4.9 -> 2.5.0 instead of 2.4.1 -> 2.5.0.
    facts.board->firmware = "2.4.9"; // the printer changes while the question is up
    settle();
    QAbstractButton* update = nullptr;
    for (auto* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            update = b;
    ASSERT_TRUE(update);
    update->click();
    QApplication::processEvents();
    EXPECT_FALSE(s.question(PrinterQuestion::Kind::update));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"update A1B2C3D4E5F6 2.4.1 -> 2.5.0"}));

    // Closing a question any other way does nothing.
    s.askCopy(release);
    box = s.question(PrinterQuestion::Kind::copy);
    ASSERT_TRUE(box);
    EXPECT_NE(box->informativeText().indexOf("/media/u/VANTREL-FW"), -1);
    box->reject();
    QApplication::processEvents();
    EXPECT_FALSE(s.question(PrinterQuestion::Kind::copy));
    // Still the single update line from above: rejecting the copy question added nothing.
    EXPECT_EQ(calls.log.size(), 1u);

    // Stop using: asked about the printer's name, destructive Yes.
    QTest::mouseClick(s.forgetButton(), Qt::LeftButton);
    box = s.question(PrinterQuestion::Kind::forget);
    ASSERT_TRUE(box);
    EXPECT_NE(box->informativeText().indexOf("Front desk"), -1);
    QAbstractButton* yes = nullptr;
    for (auto* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            yes = b;
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->text().toStdString(), "Yes");
    yes->click();
    QApplication::processEvents();
    EXPECT_EQ(calls.log.back(), "forget");

    // Removing a nameless joined printer asks about its serial and removes that one.
    RemotePrinter nameless{.id = "k7", .name = "", .serial = "B1B2C3D4E5F6"};
    s.askForgetCloud(nameless);
    box = s.question(PrinterQuestion::Kind::forgetCloud);
    ASSERT_TRUE(box);
    EXPECT_NE(box->informativeText().indexOf("B1B2C3D4E5F6"), -1);
    for (auto* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            b->click();
    QApplication::processEvents();
    EXPECT_EQ(calls.log.back(), "remove k7");
}

// A printer and a joined printer named like markup show their names as they are: on the page with
// the picker closed and open, and in the Stop using and Remove questions.
TEST_F(Screen, PrinterNamesThatLookLikeMarkupShowAsText) {
    networkAndCable();
    const BoardInfo front = record("A1B2C3D4E5F6", test::markupName, "192.168.1.40");
    // The name sits in the entry, the board and the state, and all three are replaced before
    // make(), so the page shows the markup name from its first refresh.
    facts.entries[0] = {"A1B2C3D4E5F6", front, true, test::markupName};
    facts.board = front;
    facts.state = MachineState::from(front);
    auto& s = make();
    // The page's name lines paint their text themselves, always as it is.
    const test::PaintedText painted = [](const QWidget* w) -> std::optional<QString> {
        if (const auto* label = dynamic_cast<const ElidedLabel*>(w))
            return label->text();
        return std::nullopt;
    };
    const auto expectText = [&](const test::ShownAsText& shown, const char* where) {
        EXPECT_EQ(shown.faults, std::vector<std::string>{}) << where;
        // Needed beside the empty fault list: a page that did not show the name at all would have
        // no faults either.
        EXPECT_GE(shown.shown, 1) << where;
    };
    expectText(test::shownAsText({&s}, test::markupName, painted), "page");
    s.setPickerOpen(true);
    settle();
    expectText(test::shownAsText({&s}, test::markupName, painted), "picker");

    s.askForget();
    QMessageBox* box = s.question(PrinterQuestion::Kind::forget);
    ASSERT_TRUE(box);
    expectText(test::shownAsText({box}, test::markupName), "stop using");
    box->reject();
    s.askForgetCloud(RemotePrinter{.id = "k7", .name = test::markupName, .serial = "B1B2C3D4E5F6"});
    box = s.question(PrinterQuestion::Kind::forgetCloud);
    ASSERT_TRUE(box);
    expectText(test::shownAsText({box}, test::markupName), "remove");
    box->reject();
    QApplication::processEvents();
}

TEST_F(Screen, TheDirectoryWatchFollowsThePageAndTheWindow) {
    windowShown = false;
    auto& s = make();
    auto window = [&](bool shown) {
        // The flag changes before the page is told, so the windowVisible port and the call agree
        // if the page asks during it.
        windowShown = shown;
        s.windowVisible(shown);
    };
    // make() has shown the page, but the window counts as hidden, and both are needed for a watch.
    EXPECT_EQ(calls.watches, 0);
    window(true);
    EXPECT_EQ(calls.watches, 1);
    s.hide(); // another tab
    EXPECT_EQ(calls.watches, 0);
    // The other half of the rule: a visible window must not start a watch while the page itself is
    // hidden.
    window(true);
    EXPECT_EQ(calls.watches, 0);
    s.show();
    QApplication::processEvents();
    EXPECT_EQ(calls.watches, 1);
    window(false);
    EXPECT_EQ(calls.watches, 0);
    window(true);
    EXPECT_EQ(calls.watches, 1);
    EXPECT_EQ(calls.maxWatches, 1);
    // The three are the first window(true), the page's show() and the last window(true). With
    // maxWatches at 1, each handle was released before the next was taken.
    EXPECT_EQ(calls.taken, 3);
    screen.reset();
    // Destroying the page while it is watching must release the handle too.
    EXPECT_EQ(calls.watches, 0);
}

TEST_F(Screen, ArabicMirrorsTheRows) {
    networkAndCable();
    // Language and direction are set before make(), so the page is built mirrored from the start
    // and not switched over afterwards.
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    auto& s = make();
    s.setPickerOpen(true);
    settle();
    const auto* row = s.picker()->rows()[0];
    // The Wi-Fi chip now lies wholly in the right half, with the USB chip to its left, the reverse
    // of the English order.
    EXPECT_GT(row->wifiChip().left(), row->width() / 2.0);
    EXPECT_GT(row->usbChip().right(), 0.0);
    EXPECT_LT(row->usbChip().right(), row->wifiChip().left());
    // Both settings belong to the whole process and are put back here. If an ASSERT ends the test
    // early, this fixture's SetUp still resets them for its next test.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    L10n::shared().setLanguage("en", {});
}

// The engine row in Arabic: the state, the dot and the engine's code each keep their place, the
// code read left to right with room on each side of the dot, whichever way the row's paragraph
// runs (the painter's direction).
TEST_F(Screen, TheEngineCodeKeepsItsPlaceAndItsSpaceBesideArabic) {
    networkAndCable();
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    auto& s = make();
    settle();
    const SpecLine* engine = nullptr;
    // Searches all the page's widgets by cast and label, so the test does not depend on which card
    // holds the engine line or where.
    for (const QWidget* widget : s.findChildren<QWidget*>()) {
        const auto* line = dynamic_cast<const SpecLine*>(widget);
        if (line && line->row().label == L10n::t("spec.engine"))
            engine = line;
    }
    ASSERT_TRUE(engine);
    const QString value = QString::fromStdString(engine->row().value);
    const QString state = QString::fromStdString(L10n::t("state.ready"));
    ASSERT_TRUE(value.startsWith(state)) << engine->row().value;
    const auto dotAt = value.indexOf(u'\u00B7');
    const auto codeAt = value.indexOf(QStringLiteral("0x0000"));
    ASSERT_GT(dotAt, 0);
    ASSERT_GT(codeAt, dotAt);
    // The value is laid out again below instead of being read from the drawn row, and the width of
    // a space is measured in the same font, so the distances compare directly.
    const QFont font = KitFont::font(12.5, QFont::DemiBold);
    const double space = QFontMetricsF(font).horizontalAdvance(u' ');
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        QTextLayout layout(value, font);
        QTextOption option;
        // Sets the paragraph direction outright, so the layout does not work it out from the text,
        // which begins with Arabic.
        option.setTextDirection(direction);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Far wider than the value needs, so everything stays on one line and every position can
        // be asked of it.
        line.setLineWidth(2000);
        layout.endLayout();
        // Places inside each piece only: a place at the edge of two directions has two sides.
        const auto x = [&](qsizetype at) { return line.cursorToX(static_cast<int>(at)); };
        // Starts between the code's first two characters. The loop then compares places 1 to 5 of
        // the six-character code, four neighbouring pairs, and leaves out its two outer edges.
        double codeLeft = x(codeAt + 1), codeRight = codeLeft;
        for (qsizetype at = codeAt + 1; at < codeAt + 5; ++at) {
            EXPECT_LT(x(at), x(at + 1)) << "the code's characters left to right";
            codeLeft = std::min(codeLeft, x(at));
            codeRight = std::max(codeRight, x(at + 1));
        }
        // Averaging the places before and after the dot gives its middle whichever side each falls
        // on. The word is likewise probed at its middle place.
        const double dot = (x(dotAt) + x(dotAt + 1)) / 2;
        const double word = x(state.size() / 2);
        // From right to left the order on screen is word, dot, code, and from left to right it is
        // the mirror of that. Only the order of the pieces turns round; the code's own characters
        // were checked above to run left to right in both.
        if (direction == Qt::RightToLeft) {
            EXPECT_LT(codeRight + space, dot) << "the code on the left, a space from the dot";
            EXPECT_LT(dot, word);
        } else {
            EXPECT_LT(word, dot);
            EXPECT_LT(dot + space, codeLeft) << "the code on the right, a space from the dot";
        }
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
    L10n::shared().setLanguage("en", {});
}

} // namespace
} // namespace vantrel
