// A change of language reaches every text of the main window: the window is built as the app builds
// it, over a real driver (a chosen printer, a joined printer from outside), and with each tab and
// each header panel open the language is switched; then one walk over the visible widgets finds no
// text, tooltip or accessible name of the language before.
#include "../Driver/ChoiceFixture.h"
#include "Printer/FirmwareLine.h"
#include "Printer/PrinterScreen.h"
#include "Root/DriverFeed.h"
#include "Root/RootView.h"
#include "Screens/AboutScreen.h"
#include "Screens/SettingsScreen.h"
#include "Shell/MainWindow.h"
#include "ShellModel/Shell.h"
#include "Text/L10n.h"
#include "Text/Strings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <set>

namespace vantrel {
namespace {

using test::ChoiceFixture;

constexpr const char* chosenSerial = "AABBCCDDEEFF";

// Every text a person may read or hear of a widget.
std::vector<QString> textsOf(const QWidget* w) {
    std::vector<QString> out{w->toolTip(), w->accessibleName()};
    if (const auto* label = qobject_cast<const QLabel*>(w))
        out.push_back(label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        out.push_back(button->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        out.push_back(edit->placeholderText());
    return out;
}

// The English texts that Arabic words differently, whole and as their title before " – ", and the
// words before the first placeholder of the longer ones (a line made from them starts so).
struct English {
    std::set<QString> whole;
    std::vector<QString> starts;

    English() {
        for (const auto& entry : Strings::en()) {
            const auto* arabic = Strings::find(Strings::ar(), entry.key);
            if (!arabic || *arabic == entry.text)
                continue;
            const QString text =
                QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
            whole.insert(text);
            const auto title = L10n::headline(entry.text);
            whole.insert(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
            const QString start = text.left(text.indexOf(QLatin1Char('{'))).trimmed();
            if (start.size() >= 12 && start.contains(QLatin1Char(' ')))
                starts.push_back(start);
        }
    }

    bool holds(const QString& text) const {
        if (whole.contains(text))
            return true;
        for (const auto& start : starts)
            if (text.startsWith(start))
                return true;
        return false;
    }
};

// Arabic words, other than the language's own name (the language panel lists every language so).
bool arabicLetters(const QString& text) {
    for (const auto& language : L10n::languages)
        if (text ==
            QString::fromUtf8(language.nativeName.data(), static_cast<qsizetype>(language.nativeName.size())))
            return false;
    for (QChar c : text)
        if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF)
            return true;
    return false;
}

struct LanguageSwitch : ChoiceFixture {
    Shell shell;
    std::unique_ptr<DriverFeed> feed;
    std::unique_ptr<RootView> view;
    PrinterScreen* printerScreen = nullptr;

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        L10n::shared().setLanguage("en", {});
        hooks.cableSerials = [] { return std::vector<std::string>{}; };
    }
    void TearDown() override {
        view.reset();
        feed.reset();
        L10n::shared().setLanguage("en", {});
        if (driver)
            EXPECT_TRUE(pumpUntil([&] { return !driver->directory().sweeping(); }));
        ChoiceFixture::TearDown();
    }

    void build() {
        RootView::Slots slots;
        slots.printerScreen = [this](QWidget* parent) -> QWidget* {
            auto pieces = PrinterScreen::appPieces(driver->printersFace(), driver->remoteFace(), {});
            // The firmware line over facts of its own (the app's comes from the firmware manager).
            pieces.firmwareLine = [this](const PrinterScreen::FirmwareCalls&, QWidget* into) -> QWidget* {
                FirmwareLine::Ports ports;
                ports.facts = [this] {
                    FirmwareLineModel::Facts facts;
                    facts.serial = chosenSerial;
                    facts.b = record(chosenSerial, "127.0.0.20");
                    return facts;
                };
                return new FirmwareLine(std::move(ports), {}, into);
            };
            printerScreen =
                PrinterScreen::forApp(driver->printersFace(), {}, shell, std::move(pieces), parent);
            return printerScreen;
        };
        slots.settingsScreen = [this](QWidget* parent) -> QWidget* {
            return new SettingsScreen(driver->settingsFace(), SettingsScreen::Options{}, parent);
        };
        slots.aboutScreen = [this](QWidget* parent) -> QWidget* {
            return new AboutScreen(driver->settingsFace(), AboutScreen::Options{}, parent);
        };
        feed = std::make_unique<DriverFeed>(*driver, shell);
        view = std::make_unique<RootView>(shell, *feed, feed->ports(),
                                          RootView::Options{.startPanel = Panel::none,
                                                            .startDuplex = {},
                                                            .clock = [] { return 978307200.0; },
                                                            .slots = std::move(slots)});
        view->resize(MainWindow::width, MainWindow::height);
        shell.visible.set(true);
        view->show();
        settle();
    }

    // Lets every refresh that the last change asked for run.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            loop->runUntilIdle();
            QApplication::processEvents();
        }
    }

    void switchTo(const char* code) {
        L10n::shared().setLanguage(code, {});
        view->setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        settle();
    }

    // The texts of the visible widgets that `old` finds, with where they are.
    std::vector<std::string> leftOver(const std::function<bool(const QString&)>& old) const {
        std::vector<std::string> found;
        for (const QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(view.get()))
                continue;
            for (const QString& text : textsOf(w))
                if (!text.isEmpty() && old(text))
                    found.push_back(std::string(w->metaObject()->className()) + ": " + text.toStdString());
        }
        return found;
    }
};

TEST_F(LanguageSwitch, EveryTabAndPanelRelabelsAtOnce) {
    start();
    RemoteBook::put(ChoiceFixture::joined("far-1", "B1B2C3D4E5F6"));
    driver->choose(record(chosenSerial, "127.0.0.20"));
    build();
    const English english;

    struct Place {
        const char* name;
        long long tab;
        Panel panel;
    } places[] = {
        {"status", 0, Panel::none},         {"printer", 1, Panel::none},    {"settings", 2, Panel::none},
        {"about", 3, Panel::none},          {"jobs panel", 0, Panel::jobs}, {"bell panel", 0, Panel::bell},
        {"language panel", 0, Panel::lang},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        switchTo("en");
        shell.tab.set(place.tab);
        view->controller().open(place.panel);
        settle();
        if (place.tab == 1) {
            ASSERT_TRUE(printerScreen);
            printerScreen->setPickerOpen(true);
            settle();
            ASSERT_TRUE(printerScreen->view().picker);
            ASSERT_EQ(printerScreen->view().picker->cloud.size(), 1u) << "the joined printer's row";
        }
        ASSERT_TRUE(leftOver(arabicLetters).empty());

        switchTo("ar");
        for (const auto& text : leftOver([&](const QString& t) { return english.holds(t); }))
            ADD_FAILURE() << "English after the switch to Arabic: " << text;

        switchTo("en");
        for (const auto& text : leftOver(arabicLetters))
            ADD_FAILURE() << "Arabic after the switch to English: " << text;
        view->controller().open(Panel::none);
        if (printerScreen)
            printerScreen->setPickerOpen(false);
    }
}

} // namespace
} // namespace vantrel
