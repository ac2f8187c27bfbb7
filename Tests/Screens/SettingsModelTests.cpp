// The settings screen's rules without a display: where the shift lives, the field texts, what Save
// stores, logs and writes into the printer, the reset, a printer's new calibration and new print
// defaults against unsaved edits, a change the settings file does not take, and the queue card, each
// as a table of cases.
#include "Screens/SettingsModel.h"
#include "Support/FaultyWrites.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vantrel {
namespace {

using test::TempDir;

// The cases build a SettingsFacts by hand, pass it to the model and read back its public fields,
// the stored defaults, the captured log and the returned value. The rule cases call static
// functions and need no state. The fixture cases follow the screen's own order: load fills the
// fields, the test edits them, and save stores them and may return a shift for the printer.
// Nothing is sent to a device: the test plays the caller and reports the outcome through
// shiftWritten, which ends the saving state.
BoardInfo record(const std::string& serial, int proto, std::optional<BoardInfo::Cal> cal = std::nullopt,
                 bool directAp = false) {
    BoardInfo b;
    b.serial = serial;
    b.proto = proto;
    b.cal = cal;
    b.viaDirectAp = directAp;
    return b;
}

// The store is shared: a test writes through defaults what the model then reads through settings.
// Members are destroyed in reverse order, so the folder declared first outlives the store whose
// file lies in it.
struct SettingsModelTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    AppSettings settings{defaults};
    SettingsModel m{settings};
    test::LogCapture log;

    // The cases compare whole English sentences, so the language must be fixed before a status
    // text is made.
    void SetUp() override { L10n::shared().setLanguage("en", {}); }

    // A chosen printer that keeps the shift (x 1.20 mm, y -0.50 mm).
    static SettingsFacts keeping() {
        // The chosen serial is in lower case and the record's in upper case, so the tests that use
        // these facts also need the match to ignore case.
        return {"aabbcc112233", {}, record("AABBCC112233", 3, BoardInfo::Cal{120, -50}), std::nullopt};
    }
};

TEST(SettingsModelRules, WhereTheShiftLives) {
    const auto cal = BoardInfo::Cal{10, 20};
    BoardInfo remote = record("A1", 5, cal);
    remote.viaRemote = true;
    struct Case {
        const char* what;
        // The facts are listed as the chosen serial, the serials on the cable, the record in
        // board, and the record read over USB.
        SettingsFacts facts;
        bool printer;
    };
    // Nearly every refused case still carries a calibration, so its presence alone must not make a
    // printer the keeper. Protocol 3 is the lowest one accepted here, and 2 and 1 are refused with
    // otherwise equal facts.
    const Case cases[] = {
        {"no chosen printer", {"", {}, record("A1", 5, cal), std::nullopt}, false},
        {"protocol 3 on the network", {"a1", {}, record("A1", 3, cal), std::nullopt}, true},
        {"protocol 2", {"A1", {}, record("A1", 2, cal), std::nullopt}, false},
        {"protocol 1", {"A1", {}, record("A1", 1, cal), std::nullopt}, false},
        {"only over its own access point", {"A1", {}, record("A1", 4, cal, true), std::nullopt}, false},
        {"access point but on the cable", {"A1", {"a1"}, record("A1", 4, cal, true), std::nullopt}, true},
        {"the record of another printer, none over USB",
         {"A1", {}, record("B2", 5, cal), std::nullopt},
         false},
        {"the record read over USB", {"A1", {"A1"}, std::nullopt, record("a1", 3)}, true},
        {"a USB record of another printer", {"A1", {}, std::nullopt, record("B2", 5)}, false},
        {"reached only through the relay (Save then fails there)", {"A1", {}, remote, std::nullopt}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsModel::shiftPrinter(c.facts).has_value(), c.printer) << c.what;
        // The key must be empty exactly when no printer keeps the shift, so both functions are
        // held to the same table.
        EXPECT_EQ(SettingsModel::watchKey(c.facts).empty(), !c.printer) << c.what;
    }
    // The key joins serial, x and y, so a new calibration of the same printer gives a different
    // key.
    EXPECT_EQ(SettingsModel::watchKey({"A1", {}, record("A1", 3, cal), std::nullopt}), "A1|10|20");
    // A missing calibration is written as the lowest 64-bit integer on both axes, which keeps it
    // apart from a real calibration of 0|0.
    EXPECT_EQ(SettingsModel::watchKey({"A1", {}, record("A1", 3), std::nullopt}),
              "A1|-9223372036854775808|-9223372036854775808");
}

TEST(SettingsModelRules, FieldTextsAndDarkness) {
    // Texts have at most two decimals and no trailing zeros: 1.004 rounds to 1.00 and shows as
    // "1", 29.999 becomes "30". A value that rounds to zero must lose its sign. 1e20 in hundredths
    // does not fit a 64-bit integer, yet must still print in full, and a value that is not finite
    // has no digits to show.
    const std::pair<double, const char*> cases[] = {
        {2, "2"},
        {-3, "-3"},
        {5.8, "5.8"},
        {0.3, "0.3"},
        {-1.25, "-1.25"},
        {1.004, "1"},
        {-0.001, "0"},
        {-0.0, "0"},
        {0.005, "0.01"},
        {29.999, "30"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "?"},
        {std::numeric_limits<double>::infinity(), "?"},
    };
    for (const auto& [mm, text] : cases)
        EXPECT_EQ(SettingsModel::fmt(mm), text) << mm;
    EXPECT_EQ(SettingsModel::darknessText(3), "+3");
    EXPECT_EQ(SettingsModel::darknessText(0), "0");
    EXPECT_EQ(SettingsModel::darknessText(-2), "-2");
    // Halves away from zero, never to even.
    EXPECT_EQ(SettingsModel::hundredths(0.125), 13);
    // 0.125 is exact in binary and gives exactly 12.5 hundredths, so this tests the rounding rule
    // and not a representation error. Rounding to even would give -12.
    EXPECT_EQ(SettingsModel::hundredths(-0.125), -13);
    EXPECT_EQ(SettingsModel::hundredths(-30), -3000);
    EXPECT_EQ(SettingsModel::failureOf({VtlSetKey::cal, VtlSetCode::ok, ""}), std::nullopt);
    // The printer's own words come first. With an empty text the code's number is shown instead,
    // so that the refusal below still differs from success, which is nullopt.
    EXPECT_EQ(SettingsModel::failureOf({VtlSetKey::cal, VtlSetCode::bad, "out of range"}), "out of range");
    EXPECT_EQ(SettingsModel::failureOf({VtlSetKey::cal, VtlSetCode::face, ""}), "1");
}

TEST_F(SettingsModelTest, LoadsTheDefaultsOrTheStoredValues) {
    m.load({});
    // The order of the fields is vertical shift, horizontal shift, white point, left, top and
    // full-bleed margin. The tests below address them by these indexes.
    EXPECT_EQ(m.fields, (std::vector<std::string>{"2", "0", "247", "5.8", "0.3", "5"}));
    EXPECT_TRUE(m.fullBleed);
    EXPECT_EQ(m.darkness, 0);
    EXPECT_TRUE(m.onPrint);
    defaults->set("shiftYMm", 1.5);
    defaults->set("whitePoint", 200);
    defaults->set("darkness", 9);
    defaults->set("fullBleedFit", false);
    defaults->set("showWindowOnPrint", false);
    // The values were set behind the model's back, so they show only after another load.
    m.load({});
    EXPECT_EQ(m.fields[0], "1.5");
    EXPECT_EQ(m.fields[2], "200");
    EXPECT_EQ(m.darkness, 5) << "held to -5...5";
    EXPECT_FALSE(m.fullBleed);
    EXPECT_FALSE(m.onPrint);
    // The printer's calibration, in hundredths, over the local keys.
    m.load(keeping());
    // Cal holds x first, but the y field comes first on the screen: -50 goes to fields[0] as
    // "-0.5" and 120 to fields[1] as "1.2".
    EXPECT_EQ(m.fields[0], "-0.5");
    EXPECT_EQ(m.fields[1], "1.2");
    // A printer that keeps the shift but reports none: the local values.
    auto silent = keeping();
    // The record keeps protocol 3, so the printer still counts as the keeper and just the value is
    // missing. y then falls back to the stored 1.5, and x, which was not stored, to 0.
    silent.board->cal.reset();
    m.load(silent);
    EXPECT_EQ(m.fields[0], "1.5");
    EXPECT_EQ(m.fields[1], "0");
}

TEST_F(SettingsModelTest, SaveRefusesBadFieldsAndStoresNothing) {
    // Each entry spoils one field by index. The shifts end at 30 either way, the white point must
    // be a whole number from 128 with 256 already too high, and the margin may not be negative.
    // Text that is empty or not wholly a number is refused too.
    const std::pair<std::size_t, const char*> bad[] = {
        {0, "30.01"}, {1, "-30.5"}, {0, "abc"}, {5, "-1"},   {2, "127"},
        {2, "256"},   {2, "247.5"}, {3, ""},    {4, "1..2"},
    };
    for (const auto& [field, text] : bad) {
        // Loading again restores the other fields, so the refusal can come just from the one
        // spoiled below.
        m.load({});
        m.fields[field] = text;
        EXPECT_EQ(m.save({}), std::nullopt);
        // A save without a printer also returns nullopt when it succeeds, so the status text is
        // what tells a refusal apart.
        EXPECT_EQ(m.saved, "?") << text;
        // The white point is a good probe: a successful save stores it, so its absence shows that
        // one bad field holds back the valid ones too.
        EXPECT_FALSE(defaults->has("whitePoint")) << text;
        EXPECT_TRUE(log.lines().empty()) << text;
    }
    // Commas, spaces and the ends of the ranges are taken.
    m.load({});
    m.fields = {" 1,5 ", "-30", "128", "30", "-30", "0"};
    m.darkness = -2;
    EXPECT_EQ(m.save({}), std::nullopt) << "no printer keeps the shift";
    EXPECT_EQ(m.saved, "Saved");
    EXPECT_EQ(defaults->doubleValue("shiftYMm"), 1.5);
    EXPECT_EQ(defaults->doubleValue("shiftXMm"), -30);
    EXPECT_EQ(defaults->integer("whitePoint"), 128);
    EXPECT_EQ(defaults->integer("darkness"), -2);
    EXPECT_TRUE(defaults->boolean("fullBleedFit"));
    ASSERT_EQ(log.lines().size(), 1u);
    // The log line has its own order, with left and top before the white point, and prints
    // millimetres with one decimal.
    EXPECT_EQ(log.lines()[0], "I settings: shiftY=1.5 shiftX=-30.0 left=30.0 top=-30.0 white=128 darkness=-2 "
                              "fullbleed=true/0.0mm");
}

TEST_F(SettingsModelTest, SaveWritesAChangedShiftIntoThePrinterOnly) {
    const auto facts = keeping();
    // Loading also sets shownX to 1.2 and shownY to -0.5, the values that save compares the typed
    // shift with.
    m.load(facts);
    // Within 0.004 mm on both axes: nothing for the printer.
    m.fields[0] = "-0.497";
    // Both edits differ from the shown values by 0.003 mm, which is under the tolerance, so no
    // write is due.
    m.fields[1] = "1.203";
    EXPECT_EQ(m.save(facts), std::nullopt);
    EXPECT_EQ(m.saved, "Saved");
    EXPECT_FALSE(defaults->has("shiftYMm")) << "the printer keeps the shift";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(" (shift: printer AABBCC112233)"), std::string::npos) << log.lines()[0];

    m.fields[0] = "-0.125";
    m.fields[1] = "1,205";
    // The model hands the write back and does not perform it. x differs by 0.005 mm, just over the
    // tolerance, and 1.205 becomes 121 hundredths, while -0.125 becomes -13.
    const auto write = m.save(facts);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->serial, "AABBCC112233");
    EXPECT_EQ(write->x, 121);
    EXPECT_EQ(write->y, -13);
    EXPECT_TRUE(m.savingShift);
    EXPECT_EQ(m.saved, "Saving in the printer…");
    EXPECT_FALSE(defaults->has("shiftXMm"));
    // Save while the write runs does nothing at all.
    m.fields[2] = "200";
    EXPECT_EQ(m.save(facts), std::nullopt);
    // 247 was stored by the first save, and the 200 typed since must not reach the store during
    // the write.
    EXPECT_EQ(defaults->integer("whitePoint"), 247);
    EXPECT_EQ(m.saved, "Saving in the printer…");

    // A refusal keeps the shown values, so the next Save tries again.
    m.shiftWritten(*write, "value out of range");
    EXPECT_EQ(m.saved, "The printer did not save the shift: value out of range");
    EXPECT_FALSE(m.savingShift);
    EXPECT_DOUBLE_EQ(m.shownY, -0.5);
    // shownY is still -0.5 after the refusal, so the typed -0.125 counts as a change again and a
    // second write is returned.
    ASSERT_TRUE(m.save(facts));
    m.shiftWritten(*write, std::nullopt);
    EXPECT_EQ(m.saved, "Saved");
    // Success moves the shown values to the typed millimetres and not to the rounded hundredths
    // that were sent: -0.125, not -0.13. Saving the same text again then finds no difference.
    EXPECT_DOUBLE_EQ(m.shownY, -0.125);
    EXPECT_DOUBLE_EQ(m.shownX, 1.205);
}

TEST_F(SettingsModelTest, TheResetKeepsTheWindowChoiceAndThePrinterShift) {
    defaults->set("showWindowOnPrint", false);
    defaults->set("darkness", 4);
    defaults->set("fullBleedFit", false);
    defaults->set("shiftYMm", 9.0);
    // Duplex is not among the six fields, so its removal shows that the reset reaches stored print
    // settings beyond them.
    defaults->set("duplex", true);
    m.load({});
    m.reset({});
    // The model shows the new state without another load: the stored 9 for the vertical shift has
    // given way to the default 2.
    EXPECT_EQ(m.fields, (std::vector<std::string>{"2", "0", "247", "5.8", "0.3", "5"}));
    EXPECT_EQ(m.darkness, 0);
    EXPECT_TRUE(m.fullBleed);
    EXPECT_FALSE(m.onPrint);
    EXPECT_FALSE(defaults->has("duplex"));
    EXPECT_EQ(m.saved, "Factory settings restored");
    EXPECT_EQ(log.lines().back(), "I settings: print settings reset to factory values");
    m.reset(keeping());
    EXPECT_EQ(m.fields[0], "-0.5") << "the printer's shift shows again";
}

TEST_F(SettingsModelTest, UneditedShiftFieldsFollowThePrinter) {
    auto facts = keeping();
    m.load(facts);
    facts.board->cal = BoardInfo::Cal{-300, 250};
    m.calChanged(facts);
    EXPECT_EQ(m.fields[0], "2.5");
    EXPECT_EQ(m.fields[1], "-3");
    // One edited shift field holds both back. Only x is typed here, yet y keeps "2.5" when the
    // printer reports 0, so the pair is not mixed from two sources.
    m.fields[1] = "7";
    facts.board->cal = BoardInfo::Cal{0, 0};
    m.calChanged(facts);
    EXPECT_EQ(m.fields[0], "2.5") << "typed text stays";
    EXPECT_EQ(m.fields[1], "7");
    // The shown value follows the printer even when the text does not, so the next save compares
    // the typed 7 with what the printer holds now.
    EXPECT_DOUBLE_EQ(m.shownX, 0);
}

TEST_F(SettingsModelTest, NewPrintDefaultsReachTheirFieldsOnly) {
    m.load({});
    // This edit is not saved. It must survive defaultsChanged, because its stored value did not
    // change.
    m.fields[3] = "4";
    m.darknessMoved(2);
    m.saved = "Saved";
    m.darknessMoved(3);
    EXPECT_EQ(m.saved, "") << "moving the slider empties the status";
    defaults->set("darkness", -4);
    defaults->set("fullBleedFit", false);
    defaults->set("fullBleedMarginMm", 7.5);
    // The darkness moved to 3 was unsaved too, but its stored value changed, so the new -4
    // replaces it.
    m.defaultsChanged();
    EXPECT_EQ(m.darkness, -4);
    EXPECT_FALSE(m.fullBleed);
    EXPECT_EQ(m.fields[5], "7.5");
    EXPECT_EQ(m.fields[3], "4");
    m.toggleFullBleed();
    EXPECT_TRUE(defaults->boolean("fullBleedFit")) << "stored at once";
    m.setOnPrint(false);
    EXPECT_FALSE(defaults->boolean("showWindowOnPrint"));
}

// A change the settings file does not take (a full disk) is not kept: Save and the reset say so
// beside Save and keep the fields as typed, the switches stay as they were and say so in a message,
// and nothing is written into the printer.
TEST_F(SettingsModelTest, AChangeTheFileDoesNotTakeIsToldAndNotKept) {
    const std::string unsaved =
        "The settings could not be saved – the disk may be full. Nothing was changed.";
    // Stored before the fault begins, so there is a value that the failed reset must leave in
    // place.
    defaults->set("darkness", 4);
    const auto facts = keeping();
    m.load(facts);
    {
        // Writes in the folder fail until this block ends, and the same model must then work
        // again.
        test::WriteFaults full(dir.path(), test::WriteFaults::Kind::full, 0);
        m.fields[0] = "1"; // a changed shift the printer keeps
        m.fields[2] = "200";
        // The settings are stored before a write for the printer is returned, so a failed store
        // leaves both sides as they were.
        EXPECT_EQ(m.save(facts), std::nullopt) << "nothing for the printer either";
        EXPECT_EQ(m.saved, unsaved);
        EXPECT_TRUE(m.savedFailed);
        EXPECT_FALSE(m.savingShift);
        // The store in memory must drop the value as well, or the app would run on a setting that
        // the file does not hold.
        EXPECT_FALSE(defaults->has("whitePoint"));
        EXPECT_EQ(m.fields[2], "200") << "the typed text stays for the next try";

        m.reset(facts);
        EXPECT_EQ(m.saved, unsaved);
        EXPECT_EQ(defaults->integer("darkness"), 4);
        EXPECT_EQ(m.fields[2], "200");

        m.toggleFullBleed();
        // Full bleed was on by default, so a toggle that was kept would read false here.
        EXPECT_TRUE(m.fullBleed);
        m.setOnPrint(false);
        EXPECT_TRUE(m.onPrint);
        EXPECT_FALSE(defaults->has("fullBleedFit"));
        EXPECT_FALSE(defaults->has("showWindowOnPrint"));
        EXPECT_EQ(m.message, (std::pair<std::string, std::string>{"KEL VANTREL", unsaved}));
    }
    EXPECT_EQ(log.starting("I settings"), std::vector<std::string>{}) << "nothing said as saved";
    // The old message is cleared so that the check below shows that a successful switch raises
    // none.
    m.message.reset();
    m.setOnPrint(false);
    EXPECT_FALSE(m.onPrint);
    EXPECT_FALSE(m.message);
    // The fields still hold the texts typed before the failure, so the same save now succeeds
    // without retyping.
    ASSERT_TRUE(m.save(facts));
    EXPECT_EQ(m.saved, "Saving in the printer…");
    EXPECT_FALSE(m.savedFailed);
    EXPECT_EQ(defaults->integer("whitePoint"), 200);
}

TEST_F(SettingsModelTest, TheQueueCard) {
    using B = SettingsModel::QueueButtons;
    // Until queuesRead is called the state is unknown, so there is no line, but the install button
    // can already be used.
    EXPECT_EQ(m.queueLine(), std::nullopt);
    // The values after the label are whether install is the primary button, whether it is enabled,
    // and whether remove is enabled.
    EXPECT_EQ(m.queueButtons(), (B{"Install printer (administrator password)", false, true, false}));
    m.queuesRead(false, false);
    EXPECT_EQ(m.queueLine()->colour, Palette::bad);
    EXPECT_EQ(m.queueLine()->text, L10n::t("settings.queue.missing"));
    EXPECT_EQ(m.queueButtons(), (B{"Install printer (administrator password)", true, true, false}));
    // The first argument says that the queue is there, the second that an update is due. Both
    // states with something to do make install the primary button.
    m.queuesRead(true, true);
    EXPECT_EQ(m.queueLine()->colour, Palette::amberText);
    EXPECT_EQ(m.queueButtons(), (B{"Update printers (administrator)", true, true, true}));
    m.queuesRead(true, false);
    EXPECT_EQ(m.queueLine()->colour, Palette::muted);
    EXPECT_EQ(m.queueButtons(), (B{"Install printer (administrator password)", false, true, true}));

    // startSetup marks the model busy, which disables both buttons and refuses a second start
    // until setupDone.
    ASSERT_TRUE(m.startSetup());
    EXPECT_FALSE(m.startSetup()) << "one at a time";
    EXPECT_EQ(m.queueButtons(), (B{"Install printer (administrator password)", false, false, false}));
    // The second argument is the outcome: nullopt for success, an empty string for a cancelled
    // prompt, and other text for a failure. The last two give the queue state as read afterwards.
    m.setupDone(PrinterSetup::Action::uninstall, std::nullopt, false, false);
    EXPECT_EQ(m.message, (std::pair<std::string, std::string>{"KEL VANTREL", L10n::t("setup.removed")}));
    m.message.reset();
    m.startSetup();
    m.setupDone(PrinterSetup::Action::install, std::string(), false, false);
    EXPECT_EQ(m.message, std::nullopt) << "the user's cancel shows nothing";
    m.startSetup();
    m.setupDone(PrinterSetup::Action::install, "lpadmin: failed", true, false);
    EXPECT_EQ(m.message, (std::pair<std::string, std::string>{"Setup failed", "lpadmin: failed"}));
    // The queue state is taken over even when the setup failed.
    EXPECT_EQ(m.queuesOk, true);
}

TEST_F(SettingsModelTest, TheShiftPlaceLine) {
    // The naming is passed in, so the sentence can be tested with a made-up name.
    auto nameOf = [](const std::string& serial, const std::optional<BoardInfo>&) {
        return "Office " + serial;
    };
    EXPECT_EQ(m.shiftPlace({}, nameOf), std::nullopt);
    EXPECT_EQ(m.shiftPlace({"A1", {}, record("A1", 2), std::nullopt}, nameOf),
              "The shift is kept on this computer.");
    // The name is asked for with the serial as the record spells it, not with the lower-case
    // chosen one.
    EXPECT_EQ(m.shiftPlace(keeping(), nameOf),
              "The shift is kept in the printer Office AABBCC112233 – every computer prints with it.");
}

} // namespace
} // namespace vantrel
