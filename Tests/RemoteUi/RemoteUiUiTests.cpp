// The widgets offscreen: the share sheet's QR code as shown, scanned back by zbarimg; what the card
// shows off, on and full, and that its switch asks first; the join sheet's Return and its picture
// button, which only fill the field; each of its faces laid out whole; names that look like markup
// shown as text on the card, in its questions and in both sheets.
#include "Kit/KitButton.h"
#include "OfficeFixture.h"
#include "Remote/JoinSheet.h"
#include "Remote/OfficeViews.h"
#include "Remote/RemoteOfficeCard.h"
#include "Remote/ShareSheet.h"
#include "Support/ShownAsText.h"
#include "Support/TestProcess.h"
#include "Text/Bidi.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

struct Widgets : OfficeFixture {
    // The office card at the foot of a page `space` pixels longer than the view of `area`
    // (600 x 400, shown), under a "top" button when `topButton`.
    RemoteOfficeCard* cardAtTheFoot(QScrollArea& area, int space, bool topButton = false) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        if (topButton)
            column->addWidget(new QPushButton("top", page));
        column->addSpacing(space);
        auto* card = new RemoteOfficeCard(driver->remoteFace(), board(true), {}, page);
        column->addWidget(card);
        area.setWidget(page);
        area.setWidgetResizable(true);
        area.resize(600, 400);
        area.show();
        return card;
    }
};

RmInviteOk inviteOk() {
    RmInviteOk ok;
    ok.id = "k7q2m6xw4rabcdef";
    ok.key.fill(0x21);
    ok.code.fill(0x5c);
    ok.lifeS = 180;
    return ok;
}

TEST_F(Widgets, TheSharedQrCodeAsShownReadsBackAsTheLink) {
    auto sheet = std::make_unique<ShareSheet>(driver->remoteFace(), board(), false);
    sheet->model().offer(inviteOk(), 1);
    const std::string link = sheet->model().link();
    ASSERT_FALSE(link.empty());
    auto* qr = sheet->findChild<QWidget*>("qr");
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->size(), QSize(ShareSheet::qrSide, ShareSheet::qrSide));
    const fs::path file = dir / "shown.png";
    ASSERT_TRUE(qr->grab().save(QString::fromStdString(file.string())));
    const auto r = runProgram({"zbarimg", "--raw", "-q", file.string()});
    EXPECT_EQ(r.out, link + "\n");
    auto* countdown = sheet->findChild<QLabel*>("countdown");
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->text().toStdString(), "Valid for 2:58");
    sheet.reset();
    ASSERT_TRUE(settle([&] { return office.read(&EmuOffice::invites) == std::vector<int>{0}; }))
        << "closing the offering sheet takes the code back";
}

// The columns of `label` that hold ink (anything but the white background): first and last.
std::pair<int, int> inkColumns(QLabel* label) {
    const QImage image = label->grab().toImage();
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 200) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// In a right-to-left language every line of the share sheet starts on the right, those that begin
// with a Latin name too (a label otherwise aligns a text by its first letters): the printer's name
// under the title and, once a device took the code, "{0} is connected" with the device's name.
TEST_F(Widgets, InArabicTheShareSheetsNamesStartOnTheRight) {
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    struct Back {
        ~Back() {
            QApplication::setLayoutDirection(Qt::LeftToRight);
            L10n::shared().setLanguage("en", {});
        }
    } back;
    ShareSheet sheet(driver->remoteFace(), board(), false);
    sheet.model().offer(inviteOk(), 1);
    RmInfo info;
    info.now = 1'800'000'000;
    RmDevice phone;
    phone.fp = {1, 2, 3, 4, 5, 6, 7, 8};
    phone.name = "Ana's phone";
    info.devices = {phone};
    RmJoin join;
    join.seq = 1;
    join.fp = phone.fp;
    join.code4 = {0x5c, 0x5c, 0x5c, 0x5c};
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "joined" : "offering");
        if (joined) {
            info.lastJoins = {join};
            sheet.model().took(info);
        }
        sheet.grab(); // lays the sheet out as it shows
        for (const char* name :
             joined ? std::vector{"printerName", "joinedTitle"} : std::vector{"printerName"}) {
            SCOPED_TRACE(name);
            auto* label = sheet.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr);
            const auto [first, last] = inkColumns(label);
            ASSERT_LE(first, last) << "the line shows";
            EXPECT_GE(last, label->width() - 4) << "it ends at the column's right edge";
            EXPECT_GT(first, label->width() / 2) << "a short line: all of it in the right half";
        }
    }
}

TEST_F(Widgets, TheCardOffOnAndFull) {
    std::vector<bool> asked;
    RemoteOfficeCard::Hooks hooks;
    hooks.confirm = [&](bool want) -> std::optional<bool> {
        asked.push_back(want);
        return std::nullopt;
    };
    {
        RemoteOfficeCard card(driver->remoteFace(), board(false), hooks);
        EXPECT_NE(card.findChild<QLabel*>("explain"), nullptr);
        EXPECT_EQ(card.findChild<QWidget*>("share"), nullptr);
        auto* sw = dynamic_cast<OfficeSwitch*>(card.findChild<QWidget*>("switch"));
        ASSERT_NE(sw, nullptr);
        sw->click();
        EXPECT_EQ(asked, std::vector<bool>{true}) << "the switch asks for the opposite of what it shows";
    }
    RemoteOfficeCard card(driver->remoteFace(), board(true), hooks);
    EXPECT_NE(card.findChild<QWidget*>("share"), nullptr);
    EXPECT_TRUE(card.findChildren<QWidget*>("device").isEmpty());

    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    info.id = "ABCDEFGHIJ";
    info.blocked = 2;
    info.blockedDevices = std::vector<RmFingerprint>{};
    for (int i = 0; i < 9; ++i) {
        RmDevice d;
        d.fp = {static_cast<std::uint8_t>(i + 1)};
        d.name = "Device <b>" + std::to_string(i) + "</b>";
        info.devices.push_back(d);
    }
    info.blockedDevices->push_back(info.devices[0].fp);
    card.model().keep(info);
    EXPECT_TRUE(card.findChild<QWidget*>("share")->isEnabled()) << "nine devices";
    EXPECT_EQ(card.findChildren<QWidget*>("device").size(), 9);
    auto boxes = card.findChildren<QWidget*>("device");
    EXPECT_EQ(boxes[0]->findChild<QWidget*>("extend"), nullptr) << "a blocked device has no extend";
    EXPECT_NE(boxes[0]->findChild<QWidget*>("unblock"), nullptr);
    EXPECT_NE(boxes[1]->findChild<QWidget*>("block"), nullptr);
    bool plain = false;
    for (auto* label : boxes[1]->findChildren<QLabel*>())
        plain |= label->text() == "Device <b>1</b>" && label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain) << "a device's name is plain text";
    EXPECT_NE(card.findChild<QWidget*>("footer")->findChild<QWidget*>("unblockOld"), nullptr);

    info.devices.push_back(info.devices[1]);
    card.model().keep(info);
    auto* share = card.findChild<QWidget*>("share");
    EXPECT_FALSE(share->isEnabled());
    EXPECT_EQ(share->toolTip().toStdString(), L10n::t("remote.full"));
    EXPECT_NE(card.findChild<QLabel*>("fullNote"), nullptr);
    if (auto* self = card.findChild<QWidget*>("self")) {
        EXPECT_FALSE(self->isEnabled());
    }
}

// The texts of the open message box, walked as it shows; the box is then dismissed. Nothing when
// none opened within 10 s of `open`.
std::optional<ShownAsText> askedWhile(const std::function<void()>& open, const std::string& name) {
    std::optional<ShownAsText> asked;
    int polls = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box && ++polls < 1000)
            return;
        poll.stop();
        if (box) {
            asked = shownAsText({box}, name);
            box->reject();
        }
    });
    poll.start();
    open();
    poll.stop();
    return asked;
}

// A joined device and a printer named like markup show their names as they are: on the card, in
// the Remove and Block questions, on the share sheet once the device took the code, and on the
// join sheet's collision and joined faces.
TEST_F(Widgets, NamesThatLookLikeMarkupShowAsText) {
    RemoteOfficeCard card(driver->remoteFace(), board(true));
    card.show();
    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    info.blockedDevices = std::vector<RmFingerprint>{};
    RmDevice device;
    device.fp = {1};
    device.name = markupName;
    device.until = info.now + 3600;
    info.devices.push_back(device);
    card.model().keep(info);
    const ShownAsText onCard = shownAsText({&card}, markupName);
    EXPECT_EQ(onCard.faults, std::vector<std::string>{});
    EXPECT_GE(onCard.shown, 1);
    for (const char* question : {"remove", "block"}) {
        SCOPED_TRACE(question);
        auto* button = qobject_cast<QAbstractButton*>(card.findChild<QWidget*>(question));
        ASSERT_NE(button, nullptr);
        const auto asked = askedWhile([&] { button->click(); }, markupName);
        ASSERT_TRUE(asked) << "no question";
        EXPECT_EQ(asked->faults, std::vector<std::string>{});
        EXPECT_GE(asked->shown, 1);
    }

    ShareSheet share(driver->remoteFace(), board(true), false);
    share.model().offer(inviteOk(), 2);
    RmJoin join;
    join.seq = 1;
    join.fp = device.fp;
    join.until = info.now + 3600;
    join.code4 = {0x5c, 0x5c, 0x5c, 0x5c};
    info.lastJoins = {join};
    share.model().took(info);
    const ShownAsText onShare = shownAsText({&share}, markupName);
    EXPECT_EQ(onShare.faults, std::vector<std::string>{});
    EXPECT_GE(onShare.shown, 1);

    const RemoteWire::Invite invite{"k7q2m6xw4rabcdef", Bytes(32, 0x21), Bytes(16, 0x5c)};
    RemotePrinter printer;
    printer.id = invite.printerId;
    printer.name = markupName;
    printer.serial = "A1B2C3D4E5F7";
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "joined");
        JoinSheet sheet(driver->remoteFace(), std::optional(invite.webLink()));
        sheet.model().start(std::nullopt);
        Outcome<RemotePrinter> outcome;
        auto end = [&]() -> RemotePrinter {
            if (taken)
                throw RemoteSerialTakenError(printer.serial, printer);
            return printer;
        };
        outcome.capture(end);
        sheet.model().joinEnded(outcome, invite);
        const ShownAsText onSheet = shownAsText({&sheet}, markupName);
        EXPECT_EQ(onSheet.faults, std::vector<std::string>{});
        EXPECT_GE(onSheet.shown, 1);
    }
}

TEST_F(Widgets, TheJoinSheetsReturnAndPictureOnlyFillTheField) {
    const RemoteWire::Invite invite{"k7q2m6xw4rabcdef", Bytes(32, 0x21), Bytes(16, 0x5c)};
    const fs::path picture = dir / "code.png";
    ASSERT_EQ(runProgram({"qrencode", "-s", "6", "-o", picture.string(), invite.webLink()}).status, 0);
    JoinSheet::Hooks hooks;
    hooks.clipboard = [] { return std::optional<std::string>(); };
    hooks.pickFile = [&](QWidget*) { return std::optional<fs::path>(picture); };
    JoinSheet sheet(driver->remoteFace(), std::nullopt, hooks);
    sheet.model().start(std::nullopt);
    auto* field = sheet.findChild<QPlainTextEdit*>("field");
    ASSERT_NE(field, nullptr);
    field->setPlainText("hello");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sheet.model().msg(), "This is not an invitation link");

    sheet.pickImage();
    EXPECT_EQ(field->toPlainText().toStdString(), invite.webLink());
    EXPECT_EQ(sheet.model().msg(), L10n::t("remote.join.confirm"));
    EXPECT_FALSE(sheet.model().joining()) << "a picture never joins by itself";
}

// Each face of the join sheet fits the sheet: the column's parts one below the other in order,
// nothing cut or overlapping, no slack above or below, and a two-line link whole in the field.
TEST_F(Widgets, TheJoinSheetFitsEachFace) {
    const RemoteWire::Invite invite{"k7q2m6xw4rabcdef", Bytes(32, 0x21), Bytes(16, 0x5c)};
    RemotePrinter joined;
    joined.id = invite.printerId;
    joined.name = "Front desk";
    joined.serial = "A1B2C3D4E5F7";
    JoinSheet::Hooks hooks;
    hooks.clipboard = [] { return std::optional<std::string>(); };
    for (const char* face : {"entry", "confirm", "taken", "joined"}) {
        SCOPED_TRACE(face);
        JoinSheet sheet(driver->remoteFace(),
                        std::string(face) == "entry" ? std::nullopt : std::optional(invite.webLink()), hooks);
        sheet.model().start(std::nullopt);
        if (std::string(face) == "taken" || std::string(face) == "joined") {
            Outcome<RemotePrinter> outcome;
            const bool taken = std::string(face) == "taken";
            auto end = [&]() -> RemotePrinter {
                if (taken)
                    throw RemoteSerialTakenError(joined.serial, joined);
                return joined;
            };
            outcome.capture(end);
            sheet.model().joinEnded(outcome, invite);
        }
        sheet.grab(); // lays the sheet out as it shows
        auto bottom = [&](const char* name) {
            auto* w = sheet.findChild<QWidget*>(name);
            return w->mapTo(&sheet, QPoint(0, w->height())).y();
        };
        auto top = [&](const char* name) {
            auto* w = sheet.findChild<QWidget*>(name);
            return w->mapTo(&sheet, QPoint(0, 0)).y();
        };
        if (std::string(face) == "joined") {
            EXPECT_EQ(sheet.height(), bottom("close") + 20);
            EXPECT_GE(top("doneMsg"), 18 + 6 + 16);
            EXPECT_LE(top("doneMsg"), 18 + 6 + 30) << "no slack under the title";
            continue;
        }
        auto* field = sheet.findChild<QPlainTextEdit*>("field");
        EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << "the whole link shows";
        EXPECT_EQ(top("picture"), bottom("field") + 12);
        const bool message = std::string(face) != "entry";
        EXPECT_EQ(sheet.findChild<QWidget*>("msg")->isVisibleTo(&sheet), message);
        if (message) {
            EXPECT_EQ(top("msg"), bottom("picture") + 10);
            EXPECT_EQ(top("add"), bottom("msg") + 16);
        }
        EXPECT_EQ(sheet.height(), bottom("add") + 20);
    }
}

// The card redraws on every answer of the printer (every 5 s while shown): a control that had the
// keyboard focus has it again afterwards, and the page around the card stays where it was. (Deleting
// the focused control would hand the focus to the next one, here the button at the top of the page,
// and the scroll area would jump there under the user's pointer.) The share sheet, redrawn every
// half second while it offers its code, keeps the focus on its Copy link button the same way.
TEST_F(Widgets, TheCardAndTheSheetKeepTheFocusAndThePageWhenTheyRedraw) {
    QScrollArea area;
    auto* card = cardAtTheFoot(area, 2000, true);
    QApplication::setActiveWindow(&area);
    auto* share = card->findChild<QWidget*>("share");
    ASSERT_NE(share, nullptr);
    area.ensureWidgetVisible(share);
    share->setFocus();
    ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == share; }));
    const int scrolled = area.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 1000);

    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    card->model().keep(info); // an answer: the card draws itself anew
    QWidget* again = card->findChild<QWidget*>("share");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, share) << "a new button";
    EXPECT_EQ(QApplication::focusWidget(), again);
    // The window is active again (a sheet over it closed, say): the page has not moved.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(&area);
    EXPECT_EQ(QApplication::focusWidget(), again);
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);

    ShareSheet sheet(driver->remoteFace(), board(), false);
    sheet.model().offer(inviteOk(), 1);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    auto* copy = sheet.findChild<QWidget*>("copy");
    ASSERT_NE(copy, nullptr);
    copy->setFocus();
    ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == copy; }));
    const QString left = sheet.findChild<QLabel*>("countdown")->text();
    step(500); // a tick: the countdown moves, in place
    EXPECT_NE(sheet.findChild<QLabel*>("countdown")->text(), left);
    EXPECT_EQ(sheet.findChild<QWidget*>("copy"), copy);
    EXPECT_EQ(QApplication::focusWidget(), copy);
}

// Scrolled to the foot of the page, where the card's device list ends it, the user aims at a
// device's Block button while the card redraws on the printer's next answer: the button stays
// under the pointer, from the redraw on (a press can come before the event loop's next pass), and
// the page does not move (a card laid out for a moment without its content would pull the page's
// end up and leave it scrolled higher).
TEST_F(Widgets, ARedrawLeavesTheControlsAtTheFootOfThePageWhereTheyWere) {
    QScrollArea area;
    auto* card = cardAtTheFoot(area, 1500);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    info.id = "ABCDEFGHIJ";
    for (int i = 0; i < 3; ++i) {
        RmDevice d;
        d.fp = {static_cast<std::uint8_t>(i + 1)};
        d.name = "Phone " + std::to_string(i);
        d.until = info.now + 3600;
        info.devices.push_back(d);
    }
    card->model().keep(info);
    const auto laidOut = [&] {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    laidOut();
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(bar->maximum());
    laidOut();
    const auto blockAt = [&]() -> std::optional<QPoint> {
        const auto blocks = card->findChildren<QWidget*>("block");
        if (blocks.isEmpty() || !blocks.back()->isVisible())
            return std::nullopt;
        return blocks.back()->mapTo(area.viewport(), blocks.back()->rect().center());
    };
    const int scrolled = bar->value();
    const auto before = blockAt();
    ASSERT_GT(scrolled, 1000);
    ASSERT_TRUE(before && area.viewport()->rect().contains(*before)) << "the last Block button shows";

    for (int answer = 1; answer <= 3; ++answer) {
        info.now += 5;
        card->model().keep(info);
        EXPECT_EQ(blockAt(), before) << "answer " << answer << ", at once (a press may come next)";
        laidOut();
        EXPECT_EQ(bar->value(), scrolled) << "answer " << answer;
        EXPECT_EQ(blockAt(), before) << "answer " << answer;
    }
}

// What the device list's buttons ask of the printer: Extend with the duration chosen in its
// menu, Remove once its question is answered yes (a no sends nothing), Unblock without a question,
// and the footer's Unblock (the devices blocked earlier) with eight zero bytes.
TEST_F(Widgets, EachDeviceRequestReachesThePrinterAsTheViewMakesIt) {
    std::vector<std::string> asked;
    bool yes = false;
    RemoteOfficeCard::Hooks hooks;
    hooks.ask = [&](const QString& message, const QString& text, const QString& go, bool destructive) {
        asked.push_back(message.toStdString() + "|" + text.toStdString() + "|" + go.toStdString() +
                        (destructive ? "|destructive" : ""));
        return yes;
    };
    RemoteOfficeCard card(driver->remoteFace(), board(true), hooks);
    card.show();
    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    info.id = "ABCDEFGHIJ";
    const RmFingerprint phoneFp{1, 2, 3, 4, 5, 6, 7, 8};
    const RmFingerprint tabletFp{9, 9, 9, 9, 9, 9, 9, 9};
    for (const auto& [fp, name] : {std::pair{phoneFp, "Phone"}, std::pair{tabletFp, "Tablet"}}) {
        RmDevice d;
        d.fp = fp;
        d.name = name;
        d.until = info.now + 3600;
        info.devices.push_back(d);
    }
    info.blocked = 2;
    info.blockedDevices = std::vector<RmFingerprint>{tabletFp};
    card.model().keep(info);
    ASSERT_EQ(card.findChildren<QWidget*>("device").size(), 2);
    // Each request redraws the card: every button is looked up afresh.
    auto button = [&](int device, const char* name) {
        QWidget* in = device < 0 ? card.findChild<QWidget*>("footer")
                                 : card.findChildren<QWidget*>("device").value(device);
        auto* b = in ? qobject_cast<QAbstractButton*>(in->findChild<QWidget*>(name)) : nullptr;
        EXPECT_NE(b, nullptr) << name;
        return b;
    };

    button(0, "remove")->click();
    const std::string question =
        "Remove|" + L10n::t("remote.confirm.remove", Bidi::isolate("Phone")) + "|Remove";
    EXPECT_EQ(asked, std::vector<std::string>{question});
    yes = true;
    button(0, "remove")->click();
    button(0, "extend")->click();
    QMenu* menu = nullptr;
    for (auto* box : card.findChildren<QWidget*>("device"))
        if (auto* found = box->findChild<QMenu*>("durations"); found && found->isVisible())
            menu = found;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[2]->text().toStdString(), L10n::t("remote.dur.1month"));
    menu->actions()[2]->trigger();
    menu->close();
    button(1, "unblock")->click();
    button(-1, "unblockOld")->click();
    EXPECT_EQ(asked.size(), 2u) << "unblocking asks nothing";

    ASSERT_TRUE(settle([&] { return office.read(&EmuOffice::deviceOps).size() == 4; }));
    std::vector<std::tuple<int, RmFingerprint, int>> sent;
    const auto ops = office.read(&EmuOffice::deviceOps);
    const auto durations = office.read(&EmuOffice::deviceDurations);
    for (std::size_t i = 0; i < ops.size(); ++i)
        sent.emplace_back(ops[i].first, ops[i].second, durations[i]);
    std::sort(sent.begin(), sent.end());
    const std::vector<std::tuple<int, RmFingerprint, int>> expected = {
        {1, phoneFp, 3}, {2, phoneFp, 0}, {4, tabletFp, 0}, {5, RmFingerprint{}, 0}};
    EXPECT_EQ(sent, expected);
}

// The durations menu of a device's Extend stays open while the printer's next answer comes (the
// redraw would take it away under the pointer); the card redraws once it closes.
TEST_F(Widgets, AnOpenMenuOutlastsAnAnswer) {
    RemoteOfficeCard card(driver->remoteFace(), board(true));
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    RmInfo info;
    info.on = true;
    info.link = 3;
    info.now = 1'800'000'000;
    RmDevice phone;
    phone.fp = {1};
    phone.name = "Phone";
    phone.until = info.now + 3600;
    info.devices.push_back(phone);
    card.model().keep(info);
    auto* extend = qobject_cast<QAbstractButton*>(card.findChild<QWidget*>("extend"));
    ASSERT_NE(extend, nullptr);
    extend->click();
    const QPointer<QMenu> menu = card.findChild<QMenu*>("durations");
    ASSERT_TRUE(menu && menu->isVisible());

    info.now += 5;
    card.model().keep(info);
    ASSERT_TRUE(menu && menu->isVisible());
    EXPECT_EQ(card.findChild<QWidget*>("extend"), extend);
    menu->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.findChild<QWidget*>("extend") != extend; }))
        << "the card draws itself anew once the menu is gone";
}

// The share sheet's countdown moves every half second: the sheet keeps its size and its buttons
// their places throughout (a sheet that shrank for a moment, even between two passes of the event
// loop, asks the window manager for another size, and a click aimed at Copy link falls outside).
TEST_F(Widgets, TheSheetHoldsStillWhileItsCountdownMoves) {
    ShareSheet sheet(driver->remoteFace(), board(), false);
    sheet.model().offer(inviteOk(), 1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const auto copyAt = [&]() -> std::optional<QPoint> {
        auto* copy = sheet.findChild<QWidget*>("copy");
        if (!copy || !copy->isVisible())
            return std::nullopt;
        return copy->mapTo(&sheet, copy->rect().center());
    };
    const QSize size = sheet.size();
    const auto before = copyAt();
    ASSERT_TRUE(before.has_value());
    std::vector<QSize> sizes;
    struct Sizes : QObject {
        std::vector<QSize>& seen;
        explicit Sizes(std::vector<QSize>& s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize)
                seen.push_back(static_cast<QResizeEvent*>(e)->size());
            return false;
        }
    } watch(sizes);
    sheet.installEventFilter(&watch);
    const std::string first = sheet.findChild<QLabel*>("countdown")->text().toStdString();
    for (int tick = 0; tick < 4; ++tick) {
        step(500);
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(copyAt(), before) << "tick " << tick;
    }
    EXPECT_NE(sheet.findChild<QLabel*>("countdown")->text().toStdString(), first) << "the countdown moved";
    for (const QSize& s : sizes)
        EXPECT_EQ(s, size);
    EXPECT_EQ(sheet.size(), size);
}

// A click whose press and release fall on either side of a redraw still reaches its control: the
// countdown moves in place, and a redraw of the whole sheet (here a device takes the code meanwhile)
// waits for the release.
TEST_F(Widgets, AClickAcrossARedrawIsNotLost) {
    ShareSheet sheet(driver->remoteFace(), board(), false);
    sheet.model().offer(inviteOk(), 1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QApplication::clipboard()->clear();
    auto* copy = sheet.findChild<QWidget*>("copy");
    ASSERT_NE(copy, nullptr);
    const std::string link = sheet.model().link();
    QTest::mousePress(copy, Qt::LeftButton);
    step(500); // a tick while the button is down
    EXPECT_EQ(sheet.findChild<QWidget*>("copy"), copy) << "the pressed button stays";
    QTest::mouseRelease(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), link);
    EXPECT_TRUE(sheet.findChild<QLabel*>("countdown")->text().contains("Link copied"));

    RmInfo info;
    info.now = 1'800'000'000;
    RmDevice phone;
    phone.fp = {7};
    phone.name = "Phone";
    info.devices.push_back(phone);
    RmJoin join;
    join.fp = phone.fp;
    join.until = info.now + 3600;
    join.code4.fill(0x5c); // the offered code's
    info.lastJoins.push_back(join);
    QTest::mousePress(copy, Qt::LeftButton);
    sheet.model().took(info);
    ASSERT_TRUE(sheet.model().joined().has_value());
    EXPECT_EQ(sheet.findChild<QWidget*>("copy"), copy) << "the joined face waits for the release";
    QTest::mouseRelease(copy, Qt::LeftButton, {}, QPoint(-20, -20)); // let go beside the button
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.findChild<QWidget*>("joinedTitle") != nullptr; }))
        << "the sheet draws itself anew once the button is up";
    EXPECT_EQ(sheet.findChild<QWidget*>("copy"), nullptr);
}

} // namespace
} // namespace vantrel
