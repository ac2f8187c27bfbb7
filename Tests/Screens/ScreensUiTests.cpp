// The settings and about screens offscreen: the darkness slider's thumb and ticks as drawn and a
// wheel step over it, Save end to end into a printer emulator that keeps the shift (its refusal,
// Save while saving, the fields following the printer), the About screen's update line over every
// phase, the live log's slot, and the support archive saved and revealed through a private D-Bus
// where python3-dbusmock plays the file manager; answers that come after a screen is gone are
// dropped.
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/RadioRow.h"
#include "Kit/TickSlider.h"
#include "Screens/AboutScreen.h"
#include "Screens/SettingsScreen.h"
#include "ScreensFixture.h"
#include "Support/FaultyWrites.h"
#include "Support/TestProcess.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

// Queue tools whose lpstat finds nothing (the machine's printing system is never asked).
PrinterSetup noQueues(const fs::path& folder) {
    PrinterSetup::Programs programs;
    programs.lpstat = (folder / "lpstat").string();
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(programs.lpstat) << "#!/bin/sh\nexit 1\n";
    ::chmod(programs.lpstat.c_str(), 0755);
    // Both tools are the same failing script, so neither query reaches a real queue.
    programs.lpoptions = programs.lpstat;
    return PrinterSetup(programs);
}

// Draws the whole widget into an image for one pixel. `at` counts image pixels, which equal widget
// coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}

// The settings screen over the base fixture's driver, with its dialogs replaced: a question is
// counted in `asked` and answered with `yes`, and a message is kept in `alerts` as "title: text".
struct SettingsUi : ScreensFixture {
    std::unique_ptr<SettingsScreen> screen;
    int asked = 0;
    bool yes = false;
    std::vector<std::string> alerts;

    void SetUp() override {
        ScreensFixture::SetUp();
        SettingsScreen::Options options{noQueues(dir.path()),
                                        [this](QWidget*) {
                                            ++asked;
                                            return yes;
                                        },
                                        [this](QWidget*, const std::string& title, const std::string& text) {
                                            alerts.push_back(title + ": " + text);
                                        }};
        screen = std::make_unique<SettingsScreen>(driver->settingsFace(), options);
        screen->resize(720, 900);
        screen->show();
        // The queue check ends after the screen is shown. Waiting for its result here keeps it
        // from landing in the middle of a test.
        ASSERT_TRUE(settle([&] { return screen->model().queuesOk.has_value(); }));
    }
    void TearDown() override {
        // The screen works through the driver's settings face, so it goes before the base class
        // destroys the driver.
        screen.reset();
        ScreensFixture::TearDown();
    }

    // Replaces the text with real key presses, so the field sees an edit by the user; `setText`
    // would not emit `textEdited`.
    void type(std::size_t field, const QString& text) {
        QLineEdit* edit = screen->field(field);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void clickSave() { QTest::mouseClick(screen->saveButton(), Qt::LeftButton); }
    // Returns a copy made under the lock, because the emulator's SET handler appends to `writes`
    // under the same one.
    std::vector<std::pair<int, int>> written() {
        std::lock_guard guard(lock);
        return writes;
    }
};

TEST_F(SettingsUi, TheDarknessSliderDrawsItsThumbAtTheMiddleForZeroOverElevenTicks) {
    TickSlider* slider = screen->darknessSlider();
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(screen->darknessValue()->text(), "0");
    const QImage image = slider->grab().toImage();
    // The scale is inset by 6 pixels at either side. With a slider 212 wide, `w` is 200, the
    // middle is at 106 and the ticks stand at 6, 26, 46 and so on up to 206.
    const double w = slider->width() - 12.0;
    const int middle = static_cast<int>(std::lround(6 + w / 2));
    EXPECT_EQ(image.pixelColor(middle, 8), QColor(0xF0, 0xF0, 0xF0)) << "the thumb's body";
    EXPECT_EQ(image.pixelColor(middle - 12, 10), QColor(0xE7, 0xEA, 0xEA)) << "the track beside it";
    int ticks = 0;
    for (int i = 0; i <= 10; ++i) {
        const int x = static_cast<int>(std::floor(6 + i * w / 10));
        // The limit lies just under the track's red of 0xE7 (231) and the thumb's 0xF0 (240), so
        // neither of them passes for a tick.
        if (image.pixelColor(x, 21).red() < 230)
            ++ticks;
    }
    EXPECT_EQ(ticks, 11);
    // Moving it shows the value and empties the status.
    screen->model().saved = "Saved";
    // Three single steps from 0 give 3, which the label shows with a plus sign; zero has none.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(screen->darknessValue()->text(), "+3");
    EXPECT_FALSE(screen->savedLine()->isVisible());
    EXPECT_EQ(screen->model().darkness, 3);
    EXPECT_FALSE(defaults->has("darkness")) << "stored only by Save";
}

// A wheel step over the slider (easy while scrolling the page) moves the value the label shows
// and Save stores, not the thumb alone.
TEST_F(SettingsUi, AWheelStepOverTheDarknessSliderIsAMoveLikeAnyOther) {
    TickSlider* slider = screen->darknessSlider();
    screen->model().saved = "Saved";
    const QPointF over(slider->width() / 2.0, slider->height() / 2.0);
    // The value goes 1, 2, 1, 2, so a step down is covered as well and the end differs from the
    // sum of the steps taken upwards.
    for (const int notches : {1, 1, -1, 1}) {
        // An angle delta of 120 is one notch of an ordinary wheel; the pixel delta stays empty, as
        // such a wheel reports none.
        QWheelEvent wheel(over, slider->mapToGlobal(over), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
    }
    EXPECT_EQ(slider->value(), 2);
    EXPECT_EQ(screen->darknessValue()->text(), "+2");
    EXPECT_EQ(screen->model().darkness, 2);
    EXPECT_FALSE(screen->savedLine()->isVisible());
    // Save must store what the wheel chose, which shows that the model moved along with the thumb.
    clickSave();
    EXPECT_EQ(defaults->integer("darkness"), 2);
}

TEST_F(SettingsUi, SaveWritesTheShiftIntoThePrinterAndTheFieldsFollowIt) {
    // Field 0 shows the second number of the pair and field 1 the first: the printer's {120, -50}
    // reads as -0.5 and 1.2 millimetres.
    EXPECT_EQ(screen->field(0)->text(), "-0.5");
    EXPECT_EQ(screen->field(1)->text(), "1.2");
    EXPECT_EQ(screen->shiftPlace()->text().toStdString(), "The shift is kept in the printer " +
                                                              driver->directory().nameOf(calSerial, board()) +
                                                              " – every computer prints with it.");
    type(0, "2.5");
    type(1, "-1.25");
    clickSave();
    clickSave(); // while the write runs: nothing
    EXPECT_EQ(screen->savedLine()->text(), "Saving in the printer…");
    // The answer comes back through the run loop, so the status cannot change from "Saving" until
    // `settle` runs it.
    ASSERT_TRUE(settle([&] { return !screen->model().savingShift; }));
    EXPECT_EQ(screen->savedLine()->text(), "Saved");
    // The fields land in the pair crosswise, in hundredths: -1.25 from field 1 becomes x = -125
    // and 2.5 from field 0 becomes y = 250. The single entry also proves that the second click
    // sent nothing.
    EXPECT_EQ(written(), (std::vector<std::pair<int, int>>{{-125, 250}}));
    EXPECT_FALSE(defaults->has("shiftYMm")) << "the printer keeps the shift";
    // Save stores the white point too, although nobody typed in its field.
    EXPECT_EQ(defaults->integer("whitePoint"), 247);

    // Another computer moves the shift: the unedited fields follow the next status.
    {
        // The lock has to be released before the next step, because `statusJson` takes the same
        // mutex and it is not recursive.
        std::lock_guard guard(lock);
        cal = {300, -75};
    }
    // The emulator and the driver are both given the new record, so a later read of the printer
    // would agree with the published one.
    printer->setStatusJson(statusJson());
    driver->publish(board());
    // -75 hundredths show as -0.75, and 300 show as 3 without decimals.
    ASSERT_TRUE(settle([&] { return screen->field(0)->text() == "-0.75"; }));
    EXPECT_EQ(screen->field(1)->text(), "3");
}

TEST_F(SettingsUi, APrinterThatRefusesTheShiftIsNamedWithItsMessageOrCode) {
    // The first of a pair is the message the printer sends, the second what the screen shows: with
    // an empty message the code 2 stands in for it.
    const std::pair<std::string, std::string> cases[] = {{"", "2"},
                                                         {"value out of range", "value out of range"}};
    int n = 0;
    for (const auto& [message, shown] : cases) {
        {
            // The code and the message change under one lock, so the SET handler cannot pair a new
            // code with an old message.
            std::lock_guard guard(lock);
            refuseCode = 2;
            refuseMessage = message;
        }
        // Types 2 in the first round and 3 in the second, which is why the field holds 3 at the
        // end.
        type(0, QString::number(1 + ++n));
        clickSave();
        ASSERT_TRUE(settle([&] { return !screen->model().savingShift; }));
        EXPECT_EQ(screen->savedLine()->text().toStdString(), "The printer did not save the shift: " + shown);
    }
    // The emulator records a write before it refuses it, so both tries count although its stored
    // shift never changed.
    EXPECT_EQ(written().size(), 2u);
    EXPECT_EQ(screen->field(0)->text(), "3") << "the typed text stays for the next try";
}

TEST_F(SettingsUi, TheResetAsksFirstAndKeepsThePrintersShift) {
    type(2, "200");
    QTest::mouseClick(screen->onErrorRow(), Qt::LeftButton);
    clickSave();
    // One step left of 0 makes -1, a stored value that differs from the default, so the reset has
    // something to remove.
    QTest::keyClick(screen->darknessSlider(), Qt::Key_Left);
    clickSave();
    ASSERT_EQ(defaults->integer("darkness"), -1);
    // `yes` is still false here, so the question is asked and the reset must stop at the answer.
    QTest::mouseClick(screen->resetButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(defaults->integer("whitePoint"), 200) << "no: nothing changes";
    yes = true;
    QTest::mouseClick(screen->resetButton(), Qt::LeftButton);
    // The reset removes the keys instead of storing the defaults; the 247 in the field below comes
    // from the default.
    EXPECT_FALSE(defaults->has("whitePoint"));
    EXPECT_FALSE(defaults->has("darkness"));
    EXPECT_EQ(screen->field(2)->text(), "247");
    EXPECT_EQ(screen->field(0)->text(), "-0.5") << "the printer's shift";
    EXPECT_EQ(screen->darknessValue()->text(), "0");
    EXPECT_EQ(screen->savedLine()->text(), "Factory settings restored");
    EXPECT_FALSE(defaults->boolean("showWindowOnPrint")) << "the window choice stays";
    EXPECT_TRUE(screen->onErrorRow()->on());
    // Two Saves and a reset sent no SET at all, since the shift fields were not edited.
    EXPECT_TRUE(written().empty());
}

// On a full disk the screen says so where the change was made: beside Save in the colour of a
// fault, in a message for a switch, which stays as it was; the typed fields stay for the next try.
TEST_F(SettingsUi, ASettingTheFileDoesNotTakeIsToldWhereItWasMade) {
    const QString unsaved = "The settings could not be saved – the disk may be full. Nothing was changed.";
    {
        // The write fault lasts for this block; once `full` is destroyed the same Save can
        // succeed.
        WriteFaults full(dir.path(), WriteFaults::Kind::full, 0);
        type(2, "200");
        clickSave();
        // Nothing needs settling here: the shift is unedited, so no printer is involved and the
        // result is known when the click returns.
        EXPECT_EQ(screen->savedLine()->text(), unsaved);
        EXPECT_EQ(screen->savedLine()->palette().color(QPalette::WindowText), Kel::bad());
        EXPECT_EQ(screen->field(2)->text(), "200");
        EXPECT_FALSE(defaults->has("whitePoint"));
        // The switch is stored by the click itself, without Save, so its failure has to be told at
        // once.
        QTest::mouseClick(screen->onErrorRow(), Qt::LeftButton);
        EXPECT_TRUE(screen->onPrintRow()->on());
        EXPECT_FALSE(screen->onErrorRow()->on());
        EXPECT_FALSE(defaults->has("showWindowOnPrint"));
        // Exactly one message: the failed Save before it spoke beside the button and raised none.
        EXPECT_EQ(alerts, std::vector<std::string>{"KEL VANTREL: " + unsaved.toStdString()});
    }
    // Nothing is typed again, so the 200 stored below is the text that outlived the failure.
    clickSave();
    EXPECT_EQ(screen->savedLine()->text(), "Saved");
    EXPECT_EQ(screen->savedLine()->palette().color(QPalette::WindowText), Kel::muted());
    EXPECT_EQ(defaults->integer("whitePoint"), 200);
}

TEST_F(SettingsUi, AWriteThatEndsAfterTheScreenIsGoneIsDropped) {
    type(0, "4");
    clickSave();
    screen.reset();
    // The model went with the screen, so the wait looks at the emulator's record instead. A write
    // is recorded before its SET_DONE is sent, and an answer still under way then is run by the
    // drain in TearDown.
    ASSERT_TRUE(settle([&] { return written().size() == 1; }));
    loop->runUntilIdle(); // the answer finds no screen
}

// --- About ---

struct AboutUi : ScreensFixture {
    // The screen reads `facts` through a callback and `updaterChanged` tells it to look again, so
    // a test changes the facts first and emits afterwards.
    UpdateFacts facts;
    Signal<> updaterChanged;
    int installs = 0;
    int logViews = 0;
    int logViewsGone = 0;
    fs::path desktop = dir / "Desktop";
    std::unique_ptr<AboutScreen> screen;

    AboutScreen::Options options() {
        AboutScreen::Options o;
        o.version = "1.3.0";
        o.updater.facts = [this] { return facts; };
        o.updater.installNow = [this] { ++installs; };
        // Connects the screen's listener to the test's own signal and hands the connection back to
        // the caller.
        o.updater.watch = [this](std::function<void()> listener) {
            std::vector<Connection> connections;
            connections.push_back(updaterChanged.connect(std::move(listener)));
            return connections;
        };
        // A plain widget takes the place of the log view. Its `destroyed` signal counts the end of
        // each one, and since that writes to this fixture, the screen must go first.
        o.logView = [this](QWidget* parent) {
            ++logViews;
            auto* view = new QWidget(parent);
            QObject::connect(view, &QObject::destroyed, [this] { ++logViewsGone; });
            return view;
        };
        o.desktop = desktop;
        o.home = dir / "home";
        o.temp = dir / "tmp";
        o.os = "Debian GNU/Linux 12 (bookworm)";
        // This path has no file unless a test writes one, so the other tests cannot open a real
        // file manager by it.
        o.reveal.xdgOpen = (dir / "xdg-open").string();
        return o;
    }
    void SetUp() override {
        ScreensFixture::SetUp();
        for (const auto& d : {desktop, dir / "home", dir / "tmp"})
            fs::create_directories(d);
        fs::create_directories(driver->log().folder());
        // The day in the name has to be that of the fixture's manual clock, so that this is the
        // file taken for today's log.
        std::ofstream(driver->log().folder() / "vantrel-20270115.log") << "today\n";
    }
    // Kept out of SetUp so that a test can first change the language or the options; the tests
    // with a D-Bus address build the screen themselves.
    void make() {
        screen = std::make_unique<AboutScreen>(driver->settingsFace(), options());
        screen->resize(720, 1400);
        screen->show();
    }
    void TearDown() override {
        screen.reset();
        ScreensFixture::TearDown();
    }
};

TEST_F(AboutUi, TheUpdateLineFollowsTheUpdaterThroughEveryPhase) {
    make();
    EXPECT_EQ(screen->titleLine()->text(), "KEL VANTREL Driver for Linux — version 1.3.0");
    facts.offered = "1.4.0";
    facts.percent = 37;
    facts.error = "v1.4.0";
    // The cast walks the phases by number, which needs the values of UpdatePhase to run from 0 to
    // `updatePhaseCount` - 1 without gaps.
    for (int p = 0; p < updatePhaseCount; ++p) {
        facts.phase = static_cast<UpdatePhase>(p);
        updaterChanged.emit();
        // The expected words and colour come from the model, so this checks that the screen shows
        // them, not what they say.
        const auto line = AboutModel::updateLine(facts);
        EXPECT_EQ(screen->updateText()->text().toStdString(), line.text) << p;
        EXPECT_EQ(pixel(screen->updateDot(), {4, 4}), Kel::colorFromHex(line.colour)) << p;
        EXPECT_EQ(screen->installButton()->isVisible(), facts.phase == UpdatePhase::needsAdmin) << p;
    }
    // The loop ends on the last phase, so the one that offers the button is set again before the
    // click.
    facts.phase = UpdatePhase::needsAdmin;
    updaterChanged.emit();
    QTest::mouseClick(screen->installButton(), Qt::LeftButton);
    EXPECT_EQ(installs, 1);
}

TEST_F(AboutUi, ShowingTheLogMakesOneViewAndHidingItEndsIt) {
    make();
    EXPECT_FALSE(screen->logFrame()->isVisible());
    EXPECT_EQ(screen->logButton()->text(), "Show the log");
    QTest::mouseClick(screen->logButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->logFrame()->isVisible());
    EXPECT_EQ(screen->logFrame()->height(), AboutScreen::logHeight + 10);
    EXPECT_EQ(screen->logButton()->text(), "Hide the log");
    QTest::mouseClick(screen->logButton(), Qt::LeftButton);
    // Show, hide, show: two views are made, and one has ended while the second is still on screen.
    QTest::mouseClick(screen->logButton(), Qt::LeftButton);
    EXPECT_EQ(logViews, 2);
    EXPECT_EQ(logViewsGone, 1) << "a hidden log is gone, one view at a time";
}

TEST_F(AboutUi, WrappedTextStaysInsideItsCardRightToLeft) {
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    make();
    screen->resize(760, 1180);
    // Lets the new size and the wrapping take effect before the label is drawn into an image.
    QApplication::processEvents();
    QLabel* note = nullptr;
    for (auto* label : screen->findChildren<QLabel*>())
        if (label->text().toStdString() == L10n::t("about.lights.note"))
            note = label;
    ASSERT_NE(note, nullptr);
    const QImage image = note->grab().toImage();
    int inkAtEnd = 0;
    // Any pixel darker than 200 in the two leftmost columns counts as ink, so even one cut letter
    // fails the test.
    for (int y = 0; y < image.height(); ++y)
        for (int x : {0, 1}) // where right-to-left lines end
            inkAtEnd += image.pixelColor(x, y).lightness() < 200;
    EXPECT_EQ(inkAtEnd, 0) << "a line drawn past the label is cut";
    // The direction and the language belong to the whole process and would carry over into the
    // tests that follow.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    L10n::shared().setLanguage("en", {});
}

// A private session bus with the file manager played by python3-dbusmock.
class FileManagerBus {
public:
    explicit FileManagerBus(const fs::path& folder) : folder_(folder) {}
    // The mock is a client of the bus, so it is stopped before the daemon.
    ~FileManagerBus() {
        mock_.stop();
        bus_.stop();
    }
    // Brings the two programs up in the order they depend on each other and returns true once the
    // file manager's name is on the bus. A false means that a program did not start or was not
    // ready in time.
    bool start() {
        address_ = "unix:path=" + (folder_ / "bus").string();
        if (!bus_.start({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                         "--nopidfile", "--address=" + address_},
                        (folder_ / "bus.out").string()))
            return false;
        // The daemon runs before it listens; its socket file shows that clients can be started.
        if (!eventually([&] { return fs::exists(folder_ / "bus"); }))
            return false;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs alone in its process
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        // With `--session` the mock finds the bus through the environment variable, so that has to
        // be set before this start.
        if (!mock_.start({"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log().string(), "-t",
                          std::string(VANTREL_SCREENS_DATA) + "/file_manager.py"},
                         (folder_ / "mock.out").string()))
            return false;
        // A running Python process has not necessarily claimed its name yet, so the bus itself is
        // asked until it answers "boolean true".
        return eventually([&] {
            return runProgram({"dbus-send", "--bus=" + address_, "--print-reply",
                               "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                               "string:org.freedesktop.FileManager1"})
                       .out.find("boolean true") != std::string::npos;
        });
    }
    QString address() const { return QString::fromStdString(address_); }
    fs::path log() const { return folder_ / "mock.log"; }
    std::string calls() const { return contentOf(log()); }

private:
    // A file that does not exist yet reads as an empty string, so `calls` can be polled before the
    // first call is logged.
    static std::string contentOf(const fs::path& file) {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Polls every 50 ms for up to 30 seconds of real time, because other processes do not follow
    // the manual clock. The condition is tried before the deadline is looked at, so it is tested
    // at least once.
    static bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    fs::path folder_;
    std::string address_;
    BackgroundProgram bus_;
    BackgroundProgram mock_;
};

TEST_F(AboutUi, TheSupportArchiveIsSavedOnTheDesktopAndRevealedInTheFileManager) {
    FileManagerBus bus(dir.path());
    ASSERT_TRUE(bus.start()) << "dbus-daemon and python3-dbusmock";
    auto o = options();
    o.reveal.busAddress = bus.address();
    screen = std::make_unique<AboutScreen>(driver->settingsFace(), o);
    screen->resize(720, 1400);
    screen->show();
    screen->saveLog();
    ASSERT_TRUE(settle([&] { return screen->savesDone() == 1; }));
    ASSERT_TRUE(screen->saveNote() && screen->saveNote()->ok) << screen->noteLine()->text().toStdString();
    // The manual clock stands still, so the name worked out here is the one the screen used when
    // it saved.
    const std::string name = SupportArchive::name(clock->wallMs());
    EXPECT_EQ(screen->noteLine()->text().toStdString(), "Saved on the Desktop: " + name);
    EXPECT_EQ(pixel(screen->noteLine(), {1, 1}).name(),
              screen->noteLine()->palette().color(QPalette::Window).name())
        << "plain label";
    EXPECT_EQ(screen->noteLine()->palette().color(QPalette::WindowText), QColor(0x1F, 0x7A, 0x34));
    EXPECT_TRUE(fs::exists(desktop / name));
    const std::string uri = "file://" + (desktop / name).string();
    // The archive is revealed by a call to another process, which writes its log in its own time,
    // so a finished save does not mean the call is there.
    ASSERT_TRUE(settle([&] { return bus.calls().find(uri) != std::string::npos; })) << bus.calls();
    EXPECT_NE(bus.calls().find("ShowItems"), std::string::npos);

    // Today's log file, revealed by the button.
    QTest::mouseClick(screen->findChildren<SmallButton*>().back(), Qt::LeftButton);
    const std::string today = "file://" + driver->log().fileFor(clock->wallMs()).string();
    ASSERT_TRUE(settle([&] { return bus.calls().find(today) != std::string::npos; })) << bus.calls();
}

TEST_F(AboutUi, WithoutAFileManagerTheFolderOpensAndAFailedSaveShowsZipsWords) {
    // No bus at that address: xdg-open (a stand-in that writes down its arguments) gets the folder.
    const fs::path opened = dir / "opened";
    // The script appends its arguments to `opened`, one line for each run.
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    ::chmod((dir / "xdg-open").c_str(), 0755);
    auto o = options();
    o.reveal.busAddress = QString::fromStdString("unix:path=" + (dir / "nobus").string());
    o.zip = "/usr/bin/zip";
    screen = std::make_unique<AboutScreen>(driver->settingsFace(), o);
    screen->show();
    screen->revealToday();
    // The stand-in's shell makes the file before it writes the line.
    std::string line;
    // A line counts once its newline is there: a half-written one makes `getline` reach the end of
    // the file, `eof` is set and the wait goes on.
    ASSERT_TRUE(settle([&] {
        std::ifstream in(opened);
        return std::getline(in, line) && !in.eof();
    }));
    EXPECT_EQ(line, driver->log().folder().string());

    fs::remove_all(desktop);
    fs::remove_all(dir / "home"); // nowhere to write the archive
    screen->saveLog();
    ASSERT_TRUE(settle([&] { return screen->savesDone() == 1; }));
    ASSERT_TRUE(screen->saveNote());
    EXPECT_FALSE(screen->saveNote()->ok);
    // The text after the colon is the program's own output, which begins with its name.
    EXPECT_TRUE(screen->noteLine()->text().startsWith("Could not save the log: zip"))
        << screen->noteLine()->text().toStdString();
    // Such output ends in a newline, which must not reach the label.
    EXPECT_FALSE(screen->noteLine()->text().endsWith("\n"));
    EXPECT_EQ(screen->noteLine()->palette().color(QPalette::WindowText), Kel::bad());
}

TEST_F(AboutUi, AnArchiveThatEndsAfterTheScreenIsGoneIsDropped) {
    make();
    screen->saveLog();
    screen.reset();
    // With no screen left to count finished saves, the file on the Desktop is the sign. The
    // `error_code` form keeps a failed look from throwing inside the wait.
    ASSERT_TRUE(settle([&] {
        std::error_code error;
        return fs::exists(desktop / SupportArchive::name(clock->wallMs()), error);
    }));
    loop->runUntilIdle();
}

} // namespace
} // namespace vantrel
