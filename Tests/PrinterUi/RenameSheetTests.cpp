// The rename sheet's rules without a display: what may be saved (limits in scalars and bytes after
// NFC and trimming, control and format characters, the present name, other printers of that name,
// what the printer can take), the 200-character cut of the field, the reference name, and the text
// each answer or failure ends in. Unicode's own test data checks the counting: every vector of
// NormalizationTest counts alike in its equivalent forms, and every Cc and Cf code point of
// UnicodeData is refused (unicode-data, the version ICU here implements).
#include "Discovery/PrinterSet.h"
#include "Printer/RenameSheetModel.h"
#include "Support/LogCapture.h"
#include "Support/TestProcess.h"
#include "Text/L10n.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vantrel {
namespace {

namespace M = RenameSheetModel;

// The reference expected for the cable case, VANTREL-E5F7, ends one above the last digits of this
// serial, so changing the serial means changing the expected text as well.
constexpr const char* sheetSerial = "A1B2C3D4E5F6";

// Encodes one scalar by hand, so that a code point read from a data file can go into a name. Each
// continuation byte takes six bits: 0x1F5A8 gives F0 9F 96 A8. Nothing is rejected here: a
// surrogate would come out as three bytes that are not valid UTF-8, so callers have to leave
// surrogates out.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        // U+0000 lands here too and becomes a real NUL byte inside the string; the control
        // character test relies on std::string carrying it.
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes, for example U+00E9: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give
        // A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// `n` counts copies, not bytes or characters: 24 copies of a four-byte scalar are 96 bytes. Zero
// or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A printer whose name can be changed: reachable, protocol level 5, with a host that the reference
// name is built from. Tests spoil one field at a time, so a refusal can be traced to that field.
BoardInfo namedBoard(const std::string& name) {
    BoardInfo b;
    b.serial = sheetSerial;
    b.name = name;
    b.host = "vt-e5f7.local";
    b.proto = 5;
    return b;
}

// What the sheet knows about the printer. No board and no cable stands for an unreachable printer;
// no board but a cable still allows a name to be sent. The board is taken by value, so rows can
// share one without affecting each other.
M::Facts facts(std::optional<BoardInfo> b, bool onCable = false) {
    M::Facts f;
    f.serial = sheetSerial;
    f.board = std::move(b);
    f.onCable = onCable;
    // Stands in for the lookup of other printers by name. It answers for exactly "Front desk" and
    // looks at the name alone, so the rest of the names in these tests are free.
    f.sameName = [](const std::string& name, const std::string&) {
        return name == "Front desk" ? std::vector<std::string>{"0000000000AA", "0000000000BB"}
                                    : std::vector<std::string>{};
    };
    // The second serial gets the same name in another case, which lets the status test tell names
    // fetched through this hook from the text that was typed.
    f.nameOf = [](const std::string& s) { return s == "0000000000AA" ? "Front desk" : "FRONT DESK"; };
    return f;
}

// The expected texts are English and the language sits in a shared object, so it is set before
// each test instead of relying on what ran earlier.
struct Rename : ::testing::Test {
    void SetUp() override { L10n::shared().setLanguage("en"); }
};

TEST_F(Rename, WhatMayBeSaved) {
    const std::string fourBytes = utf8Of(0x1F5A8); // a printer emoji, 4 UTF-8 bytes
    // `fieldBad` marks text that is itself at fault: too long, bad characters, or another
    // printer's name. Save can be refused while it stays false, as for the present name or an
    // unreachable printer.
    struct Row {
        const char* what;
        M::Facts f;
        std::string text;
        bool allowed;
        std::string counter;
        bool tooLong;
        bool bad;
        bool fieldBad;
        std::string cleaned;
    };
    // The rows come in pairs around each limit. 32 scalars pass and 33 fail; 96 bytes pass and 100
    // fail although the counter reads only 25/32, so the byte limit works on its own. The counter
    // shows the cleaned text: "  Office  " counts 6, while a tab is not trimmed and makes
    // "\tOffice" count 7.
    const std::vector<Row> rows = {
        {"32 scalars", facts(namedBoard("Old")), repeat("a", 32), true, "32/32", false, false, false,
         repeat("a", 32)},
        {"33 scalars", facts(namedBoard("Old")), repeat("a", 33), false, "33/32", true, false, true,
         repeat("a", 33)},
        {"24 four-byte scalars (96 bytes)", facts(namedBoard("Old")), repeat(fourBytes, 24), true, "24/32",
         false, false, false, repeat(fourBytes, 24)},
        {"25 four-byte scalars (100 bytes)", facts(namedBoard("Old")), repeat(fourBytes, 25), false, "25/32",
         true, false, true, repeat(fourBytes, 25)},
        {"base letter and combining accent count as one", facts(namedBoard("Old")),
         "Caf" + std::string("e\u0301"), true, "4/32", false, false, false, "Caf\u00E9"},
        {"spaces around are ignored", facts(namedBoard("Old")), "  Office  ", true, "6/32", false, false,
         false, "Office"},
        {"a leading tab is kept and bad", facts(namedBoard("Old")), "\tOffice", false, "7/32", false, true,
         true, "\tOffice"},
        {"a zero-width joiner is bad", facts(namedBoard("Old")), "Off\u200Dice", false, "7/32", false, true,
         true, "Off\u200Dice"},
        {"a bidi mark is bad", facts(namedBoard("Old")), "\u200FOffice", false, "7/32", false, true, true,
         "\u200FOffice"},
        {"the present name", facts(namedBoard("Office")), "Office", false, "6/32", false, false, false,
         "Office"},
        {"the present name with spaces", facts(namedBoard("Office")), " Office ", false, "6/32", false, false,
         false, "Office"},
        {"the present name decomposed", facts(namedBoard("Caf\u00E9")), "Cafe\u0301", false, "4/32", false,
         false, false, "Caf\u00E9"},
        {"another case is another name", facts(namedBoard("Office")), "office", true, "6/32", false, false,
         false, "office"},
        {"cleared when it had a name", facts(namedBoard("Office")), "", true, "0/32", false, false, false,
         ""},
        {"cleared when it had none", facts(namedBoard("")), "   ", false, "0/32", false, false, false, ""},
        {"another printer has it", facts(namedBoard("Old")), "Front desk", false, "10/32", false, false, true,
         "Front desk"},
        {"on the cable without a record", facts(std::nullopt, true), "Desk", true, "4/32", false, false,
         false, "Desk"},
        {"on the cable without a record, empty", facts(std::nullopt, true), "", false, "0/32", false, false,
         false, ""},
        {"unreachable", facts(std::nullopt, false), "Desk", false, "4/32", false, false, false, "Desk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto v = M::view(row.f, row.text, false, std::nullopt);
        EXPECT_EQ(v.saveAllowed, row.allowed);
        EXPECT_EQ(v.counter, row.counter);
        EXPECT_EQ(v.tooLong, row.tooLong);
        EXPECT_EQ(v.badCharacters, row.bad);
        EXPECT_EQ(v.fieldBad, row.fieldBad);
        EXPECT_EQ(v.cleaned, row.cleaned);
        // Repeats the row with busy set, so that rows which may be saved are refused as well.
        EXPECT_FALSE(M::view(row.f, row.text, true, std::nullopt).saveAllowed) << "never while busy";
    }
    // No same-name check for the empty name.
    int asked = 0;
    auto f = facts(namedBoard("Office"));
    f.sameName = [&](const std::string&, const std::string&) {
        ++asked;
        return std::vector<std::string>{};
    };
    // The returned view is dropped on purpose: only the number of lookups matters. Clearing the
    // name is a valid save here, so the lookup is not skipped merely because Save is off.
    M::view(f, "", false, std::nullopt);
    EXPECT_EQ(asked, 0);
}

TEST_F(Rename, StatusLineNotesAndReference) {
    // U+2068 and U+2069 isolate an inserted name, so that a right-to-left name cannot reorder the
    // sentence around it. They are part of the expected text, and comparing without them would
    // fail.
    const std::string isolateOpen = "\u2068", isolateClose = "\u2069";
    struct Row {
        const char* what;
        M::Facts f;
        std::string text;
        std::optional<std::string> error;
        std::string status;
        Palette::Argb color;
    };
    // Used in two rows: off the cable the access point blocks renaming, on the cable the same
    // board has nothing to report.
    auto direct = namedBoard("Old");
    direct.viaDirectAp = true;
    auto old = namedBoard("Old");
    old.proto = 2;
    const std::vector<Row> rows = {
        {"nothing to say", facts(namedBoard("Old")), "New", std::nullopt, "", 0},
        {"unreachable", facts(std::nullopt), "New", std::nullopt, "The printer cannot be reached right now.",
         Palette::amberText},
        {"over its own access point", facts(direct), "New", std::nullopt,
         "The name cannot be changed over Wi-Fi Direct \u2013 use the network or the USB cable.",
         Palette::amberText},
        {"its own access point, but on the cable", facts(direct, true), "New", std::nullopt, "", 0},
        {"protocol level 2", facts(old), "New", std::nullopt,
         "Update the printer's firmware to give it a name.", Palette::amberText},
        {"same name", facts(namedBoard("Old")), "Front desk", std::nullopt,
         isolateOpen + "Front desk" + isolateClose + ", " + isolateOpen + "FRONT DESK" + isolateClose +
             " already has this name \u2013 choose another.",
         Palette::bad},
        {"an error wins", facts(old), "Front desk", std::string("boom"), "boom", Palette::bad},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto v = M::view(row.f, row.text, false, row.error);
        EXPECT_EQ(v.status, row.status);
        // Rows with no status carry 0 as a filler colour, which is not compared.
        if (!row.status.empty()) {
            EXPECT_EQ(v.statusColor, row.color);
        }
    }

    // The reference name: short host, serial, the book's name, the cable's name, the serial.
    auto f = facts(namedBoard("Old"));
    // Each step below takes away the source just used, so the order of these lines matters. The
    // host "vt-e5f7.local" loses its suffix and is put in upper case; the present name "Old" is
    // not used as the reference.
    EXPECT_EQ(M::reference(f), "VT-E5F7");
    f.board->host.clear();
    EXPECT_EQ(M::reference(f), sheetSerial);
    f = facts(std::nullopt, true);
    f.bookName = "Kitchen";
    EXPECT_EQ(M::reference(f), "Kitchen");
    f.bookName.reset();
    EXPECT_EQ(M::reference(f), "VANTREL-E5F7");
    // A serial that is not hexadecimal yields no cable name and comes back unchanged.
    f.serial = "NOT-HEX-SERIAL";
    EXPECT_EQ(M::reference(f), "NOT-HEX-SERIAL");

    // An empty field still gets the subtitle and the hint, and both use the same reference name,
    // the one the printer goes back to when its name is cleared.
    const auto v = M::view(facts(namedBoard("Old")), "", false, std::nullopt);
    EXPECT_EQ(v.subtitle, isolateOpen + "VT-E5F7" + isolateClose + "  \u00B7  " + sheetSerial);
    EXPECT_EQ(v.hint,
              "The name is kept in the printer: every computer and phone shows it. Leave it empty to go back "
              "to " +
                  isolateOpen + "VT-E5F7" + isolateClose + ".");
    EXPECT_FALSE(v.wifiNote);
    auto withDirect = namedBoard("Old");
    // The Wi-Fi note depends on this network name: the board without it, checked just above, gets
    // no note.
    withDirect.directNet = "VANTREL-E5F7 Direct";
    EXPECT_TRUE(M::view(facts(withDirect), "", false, std::nullopt).wifiNote);
}

// The cut counts grapheme clusters, unlike the counter, which counts scalars. 200 families are
// 1000 scalars, and a cut by scalars would keep only 40 of them. The accented letters come back
// still decomposed, so cutting does not normalize.
TEST_F(Rename, TheFieldKeepsTwoHundredCharacters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one cluster of five scalars
    EXPECT_EQ(M::firstGraphemes(repeat("x", 300), 200), repeat("x", 200));
    EXPECT_EQ(M::firstGraphemes(repeat("x", 200), 200), repeat("x", 200));
    EXPECT_EQ(M::firstGraphemes(repeat(family, 201), 200), repeat(family, 200));
    EXPECT_EQ(M::firstGraphemes(repeat("e\u0301", 250), 200), repeat("e\u0301", 200));
    // 300 pasted characters: 200 kept, and they are too long.
    EXPECT_TRUE(
        M::view(facts(namedBoard("Old")), M::firstGraphemes(repeat("x", 300), 200), false, std::nullopt)
            .tooLong);
}

TEST_F(Rename, AnswersAndFailures) {
    EXPECT_EQ(M::answerError({VtlSetKey::name, VtlSetCode::ok, ""}), std::nullopt);
    // The printer's message "no" must not show up: this code has a fixed text, whereas the code 9
    // below passes the printer's words on inside isolates.
    EXPECT_EQ(M::answerError({VtlSetKey::name, VtlSetCode::face, "no"}),
              "The name cannot be changed over Wi-Fi Direct \u2013 use the network or the USB cable.");
    EXPECT_EQ(M::answerError({VtlSetKey::name, VtlSetCode::bad, ""}),
              "The name may have up to 32 characters, with no special control characters.");
    EXPECT_EQ(M::answerError({VtlSetKey::name, static_cast<VtlSetCode>(9), "disk full"}),
              "The printer did not take the name: \u2068disk full\u2069");
    // One capture covers both failures, so the order counts: the unsupported printer must leave it
    // empty before the transport error adds its single line.
    test::LogCapture log;
    EXPECT_EQ(M::failureError(std::make_exception_ptr(PrinterSet::NotSupported("old")), sheetSerial),
              "Update the printer's firmware to give it a name.");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(M::failureError(std::make_exception_ptr(TransportError("printer X not found\n")), sheetSerial),
              "The printer cannot be reached right now.");
    // The newline in the exception's message is logged as a backslash and an n, which keeps a
    // message from breaking the log into extra lines.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("W rename ") + sheetSerial + ": printer X not found\\n"});
}

// Reads one column of hexadecimal numbers parted by spaces: "0044 0307" becomes two scalars. An
// empty column gives an empty list, and a word that is not a number makes std::stoul throw.
std::vector<char32_t> scalarsOf(const std::string& field) {
    std::vector<char32_t> out;
    std::istringstream in(field);
    std::string hex;
    while (in >> hex)
        out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

// Joins the scalars without normalizing, so each form reaches the model exactly as the data file
// spells it.
std::string textOf(const std::vector<char32_t>& scalars) {
    std::string out;
    for (char32_t c : scalars)
        out += utf8Of(c);
    return out;
}

// c1 to c3 of every line are canonically equivalent: they clean to c2 and count the same.
TEST_F(Rename, NormalizationTestVectorsCountAlike) {
    // The data is unpacked by an external program, so the test needs bzcat as well as the file; a
    // failure of either stops it here.
    const auto data = test::runProgram({"bzcat", "/usr/share/unicode/NormalizationTest.txt.bz2"});
    ASSERT_EQ(data.status, 0) << "unicode-data is missing";
    std::istringstream in(data.out);
    std::string line;
    int vectors = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        std::vector<std::string> fields;
        std::istringstream cols(line);
        std::string col;
        // Only the first three columns are read; the later ones hold compatibility forms, which
        // are not expected to be equal under NFC.
        for (int i = 0; i < 3 && std::getline(cols, col, ';'); ++i)
            fields.push_back(col);
        ASSERT_EQ(fields.size(), 3u) << line;
        const std::string c1 = textOf(scalarsOf(fields[0]));
        const std::string c2 = textOf(scalarsOf(fields[1]));
        const std::string c3 = textOf(scalarsOf(fields[2]));
        // The count all forms must reach. With 1E0A as c2 and 0044 0307 as c3, the two scalars of
        // c3 compose into one, so both count 1.
        const std::size_t want = M::scalars(M::nfc(c2));
        EXPECT_EQ(M::nfc(c1), c2) << line;
        EXPECT_EQ(M::scalars(M::nfc(c1)), want) << line;
        EXPECT_EQ(M::scalars(M::nfc(c3)), want) << line;
        EXPECT_TRUE(M::sameName(c1, c3)) << line;
        ++vectors;
    }
    // A floor on the vectors read: with an empty or truncated file the loop would check little or
    // nothing and still pass.
    EXPECT_GT(vectors, 18000);
}

// Every code point UnicodeData files under Cc or Cf makes a name bad; no other one does.
TEST_F(Rename, EveryControlAndFormatCodePointIsBad) {
    std::ifstream file("/usr/share/unicode/UnicodeData.txt");
    ASSERT_TRUE(file) << "unicode-data is missing";
    std::string line;
    int bad = 0;
    int others = 0;
    while (std::getline(file, line)) {
        std::istringstream cols(line);
        std::string code, name, category;
        std::getline(cols, code, ';');
        std::getline(cols, name, ';');
        std::getline(cols, category, ';');
        const auto c = static_cast<char32_t>(std::stoul(code, nullptr, 16));
        const bool want = category == "Cc" || category == "Cf";
        // Has to come before utf8Of, which would turn a surrogate into invalid UTF-8. Surrogates
        // count neither as bad nor as others.
        if (category == "Cs")
            continue; // surrogates are no scalars
        // Large blocks appear in UnicodeData as a first and a last line, so for those only the two
        // ends are checked.
        EXPECT_EQ(M::isControlOrFormat(c), want) << code << " " << category;
        if (want) {
            ++bad;
            // The character is placed inside the word so that trimming cannot remove it before the
            // check.
            const auto v = M::view(facts(namedBoard("Old")), "Of" + utf8Of(c) + "fice", false, std::nullopt);
            EXPECT_TRUE(v.badCharacters) << code;
            EXPECT_FALSE(v.saveAllowed) << code;
        } else {
            ++others;
        }
    }
    // Both floors guard against a shortened file, and the second also shows that the refusal was
    // tested against plenty of characters that must pass.
    EXPECT_GT(bad, 200);
    EXPECT_GT(others, 30000);
}

} // namespace
} // namespace vantrel
