// Renaming end to end: the sheet as the user drives it (typing, Save, Cancel), the driver's
// setOnPrinter over TCP port 9120 of a printer emulator on 127.0.0.x in a network namespace of the
// test's own, and the printer's answers: the name taken (the emulator then reports it, and the
// driver's record shows it after its refresh), refused over its access point, refused as invalid,
// another code with its message, silence, a printer with another serial, a level-2 printer. The
// clock is a ManualClock: the ten seconds of a silent printer pass in steps.
#include "Driver/ChoiceFixture.h"
#include "Kit/KitButton.h"
#include "Printer/CloudRows.h"
#include "Printer/ForgetButton.h"
#include "Printer/PrinterScreen.h"
#include "Printer/RenameSheet.h"
#include "Support/TestKey.h"
#include "Text/L10n.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace vantrel {
namespace {

using test::EmuCursor;
using test::EmuFrame;
using test::EmuPayload;
using test::EmuSession;
using test::EmuType;
using test::PrinterEmulator;

constexpr const char* renameSerial = "AABBCCDDEEFF";
constexpr const char* addressA = "127.0.0.20";

struct RenameFixture : test::ChoiceFixture {
    PrinterEmulator* emu = nullptr;
    std::mutex nameLock;
    std::string name = "Old name";
    int closed = 0;

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        L10n::shared().setLanguage("en");
        test::useTestKey();
    }
    std::string statusJson(const std::string& serial) {
        std::lock_guard guard(nameLock);
        return R"({"sn":")" + std::string(serial) + R"(","fw":"2.4.1","proto":5,"name":")" + name +
               R"(","host":"vt-eeff.local"})";
    }
    // The printer on the network: status page and protocol; SET key 1 stores the name and reports it.
    void startPrinter(int proto = 5, const std::string& helloSerial = renameSerial) {
        emu = &printer(renameSerial, addressA);
        emu->options().key = test::testKey();
        emu->options().proto = proto;
        emu->options().serial = helloSerial;
        emu->setStatusJson(statusJson(renameSerial));
        emu->listen(addressA, VtlProtocol::tcpPort);
        storeNames();
        defaults->set("printerSerial", renameSerial);
        defaults->set("printerIp", addressA);
        start();
        loop->runUntilIdle();
        driver->directory().found(record(renameSerial, addressA));
    }
    void storeNames() {
        emu->on(EmuType::SET, [this](EmuSession& s, const EmuFrame& f) {
            EmuCursor in(f.payload);
            const unsigned key = in.u8();
            if (key != 1)
                return false;
            {
                std::lock_guard guard(nameLock);
                name = in.str();
            }
            emu->setStatusJson(statusJson(renameSerial));
            s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(0).str(""));
            return true;
        });
    }
    void answer(unsigned code, const std::string& message) {
        emu->on(EmuType::SET, [code, message](EmuSession& s, const EmuFrame&) {
            s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(code).str(message));
            return true;
        });
    }
    BoardInfo board() {
        BoardInfo b = record(renameSerial, addressA, "vt-eeff.local");
        b.name = "Old name";
        b.proto = 5;
        return b;
    }
    std::unique_ptr<RenameSheet> sheet(std::optional<BoardInfo> b, RenameSheet::Hooks sheetHooks = {}) {
        return std::make_unique<RenameSheet>(
            driver->printersFace(), renameSerial, std::move(b), false, [this] { ++closed; }, nullptr,
            std::move(sheetHooks));
    }
    // Types `text`, presses Save and runs until the save ended (the clock moving 100 ms a look).
    void saveAs(RenameSheet& s, const std::string& text) {
        s.field()->setText(QString::fromStdString(text));
        ASSERT_TRUE(s.saveButton()->isEnabled());
        QTest::mouseClick(s.saveButton(), Qt::LeftButton);
        ASSERT_TRUE(s.busy());
        EXPECT_EQ(s.saveButton()->text().toStdString(), "Saving\u2026");
        EXPECT_FALSE(s.saveButton()->isEnabled());
        ASSERT_TRUE(pumpUntil([&] {
            clock->advance(100);
            return !s.busy();
        }));
    }
};

TEST_F(RenameFixture, ANameTakenIsWhatThePrinterReportsAfterwards) {
    startPrinter();
    auto s = sheet(board());
    EXPECT_FALSE(s->saveButton()->isEnabled()) << "the present name";
    // Cancel and Escape while the save runs do nothing.
    s->field()->setText("Front desk");
    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(s->busy());
    QTest::mouseClick(s->cancelButton(), Qt::LeftButton);
    s->reject();
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(pumpUntil([&] { return !s->busy(); }));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(s->error());
    {
        std::lock_guard guard(nameLock);
        EXPECT_EQ(name, "Front desk");
    }
    EXPECT_EQ(emu->helloNames().back(), "VANTREL-macOS-set");
    // The driver's picture of the printer follows: a refresh reads the new name.
    ASSERT_TRUE(pumpUntil([&] {
        clock->advance(100);
        return driver->board() && driver->board()->name == "Front desk";
    }));
}

TEST_F(RenameFixture, EachAnswerAndFailureEndsInItsText) {
    struct Row {
        const char* what;
        std::function<void(RenameFixture&)> script;
        std::string text;
        bool warned;
    };
    const std::vector<Row> rows = {
        {"SET_DONE 1: the printer's own access point", [](RenameFixture& f) { f.answer(1, ""); },
         "The name cannot be changed over Wi-Fi Direct \u2013 use the network or the USB cable.", false},
        {"SET_DONE 2: an invalid name", [](RenameFixture& f) { f.answer(2, ""); },
         "The name may have up to 32 characters, with no special control characters.", false},
        {"SET_DONE 7 with the printer's words", [](RenameFixture& f) { f.answer(7, "memory full"); },
         "The printer did not take the name: \u2068memory full\u2069", false},
        {"silence",
         [](RenameFixture& f) { f.emu->on(EmuType::SET, [](EmuSession&, const EmuFrame&) { return true; }); },
         "The printer cannot be reached right now.", true},
    };
    startPrinter();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::LogCapture log;
        row.script(*this);
        auto s = sheet(board());
        saveAs(*s, "Front desk");
        EXPECT_EQ(s->error(), row.text);
        EXPECT_EQ(s->statusLabel()->text().toStdString(), row.text);
        EXPECT_EQ(s->field()->text().toStdString(), "Front desk") << "the typed text stays";
        EXPECT_TRUE(s->saveButton()->isEnabled()) << "and may be sent again";
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(log.starting("W rename " + std::string(renameSerial) + ": ").size(), row.warned ? 1u : 0u);
        std::lock_guard guard(nameLock);
        EXPECT_EQ(name, "Old name") << "nothing stored";
    }
}

TEST_F(RenameFixture, APrinterWithAnotherSerialIsNotRenamed) {
    startPrinter(5, "112233445566");
    test::LogCapture log;
    auto s = sheet(board());
    saveAs(*s, "Front desk");
    EXPECT_EQ(s->error(), "The printer cannot be reached right now.");
    EXPECT_EQ(log.starting("W rename AABBCCDDEEFF: ").size(), 1u);
    std::lock_guard guard(nameLock);
    EXPECT_EQ(name, "Old name");
}

TEST_F(RenameFixture, ALevelTwoPrinterAsksForNewFirmware) {
    startPrinter(2);
    auto b = board();
    b.proto = 0; // not reported: the sheet lets the printer tell
    auto s = sheet(b);
    saveAs(*s, "Front desk");
    EXPECT_EQ(s->error(), "Update the printer's firmware to give it a name.");
    const auto received = emu->receivedTypes();
    EXPECT_EQ(std::find(received.begin(), received.end(), EmuType::SET), received.end());
    // With the level known the sheet says so at once, in amber, and Save stays off.
    b.proto = 2;
    auto known = sheet(b);
    known->field()->setText("Front desk");
    EXPECT_EQ(known->statusLabel()->text().toStdString(), "Update the printer's firmware to give it a name.");
    EXPECT_FALSE(known->saveButton()->isEnabled());
}

TEST_F(RenameFixture, OverItsOwnAccessPointTheSheetSaysSoFirst) {
    startPrinter();
    auto b = board();
    b.viaDirectAp = true;
    b.directNet = "VANTREL-EEFF Direct";
    auto s = sheet(b);
    s->field()->setText("Front desk");
    EXPECT_FALSE(s->saveButton()->isEnabled());
    EXPECT_EQ(s->statusLabel()->text().toStdString(),
              "The name cannot be changed over Wi-Fi Direct \u2013 use the network or the USB cable.");
}

TEST_F(RenameFixture, AnAnswerAfterTheSheetWentIsDropped) {
    startPrinter();
    std::atomic<bool> release{false};
    emu->on(EmuType::SET, [&](EmuSession& s, const EmuFrame&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(0).str(""));
        return true;
    });
    std::optional<TaskHandle<void>> task;
    RenameSheet::Hooks saveHooks;
    saveHooks.spawn = [&](std::function<void()> fn) { task = driver->spawn(std::move(fn)); };
    auto s = sheet(board(), saveHooks);
    s->field()->setText("Front desk");
    QTest::mouseClick(s->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(emu->waitForType(EmuType::SET));
    ASSERT_TRUE(task);
    s.reset(); // the screen dropped the sheet while the printer thinks
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return task->isFinished(); })); // its answer is posted by now
    loop->runUntilIdle();
    EXPECT_EQ(closed, 0);
}

TEST_F(RenameFixture, TheFieldCutsAPasteToTwoHundredCharacters) {
    startPrinter();
    auto s = sheet(board());
    s->field()->setText(QString(300, QChar('x')));
    EXPECT_EQ(s->field()->text().size(), 200);
    EXPECT_EQ(s->counterLabel()->text().toStdString(), "200/32");
    EXPECT_FALSE(s->saveButton()->isEnabled());
}

// The app's pieces as the Printer tab gets them: the rename sheet over the driver saves for real.
TEST_F(RenameFixture, TheAppPiecesAreThese) {
    startPrinter();
    const auto pieces = PrinterScreen::appPieces(driver->printersFace(), driver->remoteFace(),
                                                 [] { return static_cast<FwManager*>(nullptr); });
    QWidget parent;
    EXPECT_NE(dynamic_cast<RenameButton*>(pieces.renameButton([] {}, &parent)), nullptr);
    EXPECT_NE(dynamic_cast<ForgetButton*>(pieces.forgetButton([] {}, &parent)), nullptr);
    EXPECT_NE(dynamic_cast<CloudRows*>(pieces.cloudRows(&parent)), nullptr);
    EXPECT_EQ(pieces.firmwareLine({}, &parent), nullptr) << "no line before the firmware manager runs";
    PrinterPage::RenameTarget target{renameSerial, board(), false};
    auto* sheet = dynamic_cast<RenameSheet*>(pieces.renameSheet(
        target, [this] { ++closed; }, &parent));
    ASSERT_NE(sheet, nullptr);
    saveAs(*sheet, "Front desk");
    EXPECT_EQ(closed, 1);
    std::lock_guard guard(nameLock);
    EXPECT_EQ(name, "Front desk");
}

} // namespace
} // namespace vantrel
