// Invariants over all nine text tables: same keys in the same order, the placeholders of English,
// valid UTF-8, nothing empty, nothing left in English, and every key the code uses is present.
#include "Base/Utf8.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "TextTables.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

using namespace vantrel;
using vantrel::test::allTables;

namespace {

std::set<std::string> placeholders(std::string_view text) {
    std::set<std::string> found;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + 1 && end < text.size() && text[end] == '}')
            found.insert(std::string(text.substr(at, end - at + 1)));
    }
    return found;
}

// Lower-case words of letters and digits joined by dots, at least two words.
bool isKeyForm(std::string_view key) {
    if (key.empty() || key.front() == '.' || key.back() == '.' || key.find("..") != std::string_view::npos)
        return false;
    bool dot = false;
    for (char c : key) {
        if (c == '.')
            dot = true;
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return dot;
}

// The text for any number of a counted text's form: "jobs.count.n" for "jobs.count.few".
std::string_view anyCount(std::span<const TextEntry> en, std::string_view form) {
    const std::string key = std::string(form.substr(0, form.rfind('.') + 1)) + "n";
    const auto* text = Strings::find(en, key);
    return text ? *text : std::string_view();
}

// The form of one of a counted text ("jobs.count.one").
bool isOneForm(std::string_view key) {
    for (std::string_view stem : Counts::stems)
        if (key.starts_with(stem) && key.substr(stem.size()) == "one")
            return true;
    return false;
}

} // namespace

TEST(Strings, EnglishKeysAreUniqueSortedDottedAndComplete) {
    auto en = Strings::en();
    ASSERT_EQ(en.size(), 641u); // 636 keys of the screens and five of the job and firmware results
    for (std::size_t i = 0; i < en.size(); ++i) {
        EXPECT_TRUE(isKeyForm(en[i].key)) << en[i].key;
        if (i > 0) {
            EXPECT_LT(en[i - 1].key, en[i].key) << "order or duplicate at " << en[i].key;
        }
    }
    for (const char* key :
         {"job.damaged", "job.interrupted", "fw.err.canceled", "fw.err.otherver", "fw.err.unconfirmed"})
        EXPECT_NE(Strings::find(en, key), nullptr) << key;
}

TEST(Strings, EveryTableHasTheEnglishKeysAndPlaceholders) {
    auto en = Strings::en();
    for (const auto& table : allTables()) {
        SCOPED_TRACE(std::string(table.code));
        ASSERT_EQ(table.entries.size(), en.size());
        for (std::size_t i = 0; i < en.size(); ++i) {
            const auto& entry = table.entries[i];
            ASSERT_EQ(entry.key, en[i].key);
            EXPECT_FALSE(entry.text.empty()) << entry.key;
            EXPECT_TRUE(isValidUtf8(entry.text)) << entry.key;
            if (isOneForm(entry.key)) {
                // A language that counts more than the number 1 as one ("0 पेज") writes the number.
                for (const auto& p : placeholders(entry.text))
                    EXPECT_TRUE(placeholders(anyCount(en, entry.key)).contains(p)) << entry.key;
            } else {
                EXPECT_EQ(placeholders(entry.text), placeholders(en[i].text))
                    << entry.key << ": " << entry.text;
            }
            for (const auto& p : placeholders(entry.text))
                EXPECT_LE(p, "{2}") << entry.key;
            EXPECT_EQ(entry.text.find("\\n"), std::string_view::npos) << entry.key;
        }
    }
}

TEST(Strings, ProductNamesStayAsTheyAre) {
    auto en = Strings::en();
    for (const auto& table : allTables()) {
        for (std::size_t i = 0; i < en.size(); ++i) {
            for (std::string_view name : {"KEL VANTREL", "KEL Cloud"}) {
                if (en[i].text.find(name) != std::string_view::npos) {
                    EXPECT_NE(table.entries[i].text.find(name), std::string_view::npos)
                        << table.code << " " << en[i].key << " lost " << name;
                }
            }
        }
    }
}

TEST(Strings, NoTextIsLeftInEnglish) {
    // Texts that may read as in English: names, units, symbols, two lengths of time side by side,
    // and "Firmware", which Vietnamese printer screens use as it is.
    static const std::set<std::string_view> same = {
        "check.net.ethernet", "check.net.wifi", "common.ok",      "dur.dh",           "dur.hmin",
        "fact.firmware",      "fact.wifi",      "fw.via.wifi",    "printer.firmware", "printer.today.fmt",
        "spec.link.direct",   "spec.link.lan",  "spec.pages.fmt", "spec.wifi",
    };
    auto en = Strings::en();
    for (const auto& table : allTables()) {
        if (table.code == "en")
            continue;
        for (std::size_t i = 0; i < en.size(); ++i) {
            if (!same.contains(en[i].key)) {
                EXPECT_NE(table.entries[i].text, en[i].text) << table.code << " " << en[i].key;
            }
        }
    }
}

TEST(Strings, StateTextsKeepTheTitleAdviceForm) {
    auto en = Strings::en();
    for (const auto& table : allTables()) {
        for (std::size_t i = 0; i < en.size(); ++i) {
            if (!en[i].key.starts_with("state."))
                continue;
            bool english = en[i].text.find(" \u2013 ") != std::string_view::npos;
            bool here = table.entries[i].text.find(" \u2013 ") != std::string_view::npos;
            EXPECT_EQ(here, english) << table.code << " " << en[i].key;
        }
    }
}

TEST(Strings, EveryKeyTheCodeUsesExists) {
    // Key literals: an area word of the tables, a dot, more dotted words, in double quotes. Keys that the
    // code completes itself end with a dot ("remote.h.why." + cause) and are checked by their users.
    namespace fs = std::filesystem;
    std::set<std::string> areas;
    for (const auto& entry : Strings::en())
        areas.insert(std::string(entry.key.substr(0, entry.key.find('.'))));
    std::size_t scanned = 0;
    for (const char* folder : {"Sources", "App"}) {
        fs::path root = fs::path(VANTREL_SOURCE_DIR) / folder;
        if (!fs::exists(root))
            continue;
        for (const auto& file : fs::recursive_directory_iterator(root)) {
            auto ext = file.path().extension();
            auto name = file.path().filename().string();
            if ((ext != ".cpp" && ext != ".h") || name.starts_with("Strings"))
                continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            ++scanned;
            for (std::size_t open = s.find('"'); open != std::string::npos;) {
                std::size_t close = s.find('"', open + 1);
                if (close == std::string::npos)
                    break;
                std::string_view literal(s.data() + open + 1, close - open - 1);
                if (isKeyForm(literal) && areas.contains(std::string(literal.substr(0, literal.find('.'))))) {
                    EXPECT_NE(Strings::find(Strings::en(), literal), nullptr)
                        << literal << " in " << file.path();
                }
                open = s.find('"', close + 1);
            }
        }
    }
    EXPECT_GT(scanned, 0u);
}

TEST(Strings, HintsQuoteTheButtonsTheyNameWordForWord) {
    // Four hints tell the user to press a button by its label, in straight double quotes.
    const std::pair<std::string_view, std::string_view> quotes[] = {
        {"hint.flip", "dup.go"},
        {"hint.job.duplex.gate", "job.retry"},
        {"hint.job.duplex.reprint", "job.reprint"},
        {"hint.tray", "tray.ok"},
    };
    for (const auto& table : allTables()) {
        for (const auto& [hint, button] : quotes) {
            std::string label = "\"" + std::string(*Strings::find(table.entries, button)) + "\"";
            EXPECT_NE(Strings::find(table.entries, hint)->find(label), std::string_view::npos)
                << table.code << " " << hint << " should quote " << label;
        }
    }
}

TEST(Strings, EveryLanguageKeepsTheMarksOfTheEnglishText) {
    // Work in progress ends with the ellipsis character, success opens with "✔", " · " joins parts.
    auto en = Strings::en();
    for (const auto& table : allTables()) {
        for (std::size_t i = 0; i < en.size(); ++i) {
            std::string_view english = en[i].text, text = table.entries[i].text;
            EXPECT_EQ(text.ends_with("\u2026"), english.ends_with("\u2026"))
                << table.code << " " << en[i].key;
            EXPECT_EQ(text.starts_with("\u2714"), english.starts_with("\u2714"))
                << table.code << " " << en[i].key;
            EXPECT_EQ(text.find(" \u00b7 ") != text.npos, english.find(" \u00b7 ") != english.npos)
                << table.code << " " << en[i].key;
        }
    }
}

TEST(Strings, PluralFormsAreTheLanguagesOwnAndShowTheirNumber) {
    auto en = Strings::en();
    std::size_t forms = 0;
    for (const auto& table : allTables()) {
        SCOPED_TRACE(std::string(table.code));
        // The whole table, its own forms included, stays sorted for the binary search.
        auto whole = Strings::table(table.code);
        for (std::size_t i = 1; i < whole.size(); ++i)
            EXPECT_LT(whole[i - 1].key, whole[i].key);
        // How many of the numbers 0 to 1000 fall in each of the language's categories.
        std::map<std::string, int> members;
        for (std::int64_t n = 0; n <= 1000; ++n)
            ++members[Counts::category(table.code, n)];
        std::vector<TextEntry> counted = table.forms;
        // Every table holds the form of one; a language without that category never reads it.
        for (const auto& entry : table.entries)
            if (isOneForm(entry.key) && members.contains("one"))
                counted.push_back(entry);
        for (const auto& entry : counted) {
            ++forms;
            const std::string category(entry.key.substr(entry.key.rfind('.') + 1));
            EXPECT_TRUE(category == "zero" || category == "one" || category == "two" || category == "few" ||
                        category == "many")
                << entry.key;
            ASSERT_FALSE(anyCount(en, entry.key).empty()) << entry.key << " counts nothing";
            EXPECT_TRUE(std::any_of(Counts::stems.begin(), Counts::stems.end(),
                                    [&](std::string_view stem) { return entry.key.starts_with(stem); }))
                << entry.key << " is no counted text";
            ASSERT_TRUE(members.contains(category)) << entry.key << ": the language has no such form";
            const auto own = placeholders(entry.text);
            for (const auto& p : own) {
                EXPECT_TRUE(placeholders(anyCount(en, entry.key)).contains(p)) << entry.key;
            }
            // Only a form of exactly one number may leave the number out ("صفحتان").
            if (!own.contains("{0}")) {
                EXPECT_EQ(members[category], 1) << entry.key << ": " << entry.text;
            }
        }
    }
    EXPECT_GT(forms, 9u);
}

namespace {

// The form names a counted text's keys end with.
constexpr std::string_view kForms[] = {"n", "one", "zero", "two", "few", "many"};

// Whether `key` is a form of a counted text ("jobs.count.few").
bool isCountedForm(std::string_view key) {
    for (std::string_view stem : Counts::stems)
        for (std::string_view form : kForms)
            if (key.size() == stem.size() + form.size() && key.starts_with(stem) && key.ends_with(form))
                return true;
    return false;
}

// The word right after each placeholder of `text`, up to a space or a mark.
std::vector<std::string> wordsAfterPlaceholders(std::string_view text) {
    std::vector<std::string> words;
    for (const auto& p : placeholders(text)) {
        for (auto at = text.find(p); at != std::string_view::npos; at = text.find(p, at + 1)) {
            auto start = at + p.size();
            while (start < text.size() && text[start] == ' ')
                ++start;
            auto end = start;
            while (end < text.size() &&
                   std::string_view(" ,.:;()").find(text[end]) == std::string_view::npos &&
                   !text.substr(end).starts_with("\u060C") && !text.substr(end).starts_with("\u00B7"))
                ++end;
            words.emplace_back(text.substr(start, end - start));
        }
    }
    return words;
}

// Nouns whose form changes with their number in the languages that have plural forms.
const std::map<std::string_view, std::set<std::string_view>> kCountedNouns = {
    {"en",
     {"page",   "pages",   "copy",  "copies", "sheet",   "sheets",   "job",  "jobs",  "printer", "printers",
      "device", "devices", "photo", "photos", "picture", "pictures", "file", "files", "minute",  "minutes",
      "hour",   "hours",   "day",   "days",   "second",  "seconds",  "byte", "bytes", "time",    "times"}},
    {"hi",
     {"पेज", "प्रति", "प्रतियाँ", "शीट", "शीटों", "जॉब", "प्रिंटर", "डिवाइस", "फ़ोटो", "फ़ाइल", "फ़ाइलें", "मिनट", "घंटा",
      "घंटे", "दिन", "सेकंड"}},
    {"ar", {"صفحة",   "صفحات", "نسخة",  "نسخ",   "ورقة", "أوراق", "مهمة",  "مهام",  "طابعة",
            "طابعات", "جهاز",  "جهازًا", "أجهزة", "صورة", "صور",   "ملف",   "ملفات", "دقيقة",
            "دقائق",  "ساعة",  "ساعات", "يوم",   "يومًا", "أيام",  "ثانية", "ثوانٍ"}},
};

} // namespace

TEST(Strings, EveryCountedTextIsOneOfTheStems) {
    // A number beside a noun whose form changes with it belongs in a counted text: a text outside
    // them reads one form for every count ("3 صفحة"). Units of measure (ms, mm, %) read as symbols.
    const auto english = wordsAfterPlaceholders("Print {0} pages · Page {1} of {2}");
    EXPECT_EQ(english, (std::vector<std::string>{"pages", "of", ""}));
    for (const auto& table : allTables()) {
        const auto nouns = kCountedNouns.find(table.code);
        if (nouns == kCountedNouns.end())
            continue;
        for (const auto& entry : table.entries) {
            if (isCountedForm(entry.key))
                continue;
            for (const auto& word : wordsAfterPlaceholders(entry.text))
                EXPECT_FALSE(nouns->second.contains(word))
                    << table.code << " " << entry.key << " counts \"" << word
                    << "\" outside the counted texts: " << entry.text;
        }
    }
    // Every English key of a form is one of the stems', and every stem has its two English forms.
    auto en = Strings::en();
    for (const auto& entry : en) {
        if (entry.key.ends_with(".n") || entry.key.ends_with(".one")) {
            const std::string_view stem = entry.key.substr(0, entry.key.rfind('.') + 1);
            if (Strings::find(en, std::string(stem) + "n") && Strings::find(en, std::string(stem) + "one")) {
                EXPECT_NE(std::find(Counts::stems.begin(), Counts::stems.end(), stem), Counts::stems.end())
                    << stem << " has forms but is not among Counts::stems";
            }
        }
    }
    for (std::string_view stem : Counts::stems) {
        EXPECT_NE(Strings::find(en, std::string(stem) + "n"), nullptr) << stem;
        EXPECT_NE(Strings::find(en, std::string(stem) + "one"), nullptr) << stem;
    }
}
