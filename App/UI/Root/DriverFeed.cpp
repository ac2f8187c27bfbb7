/*
 * Connects the app's driver to the root view: driver signals become one `changed`, state is read
 * out as models, and actions go back as closures. Nothing is cached here, so after `changed` the
 * view calls status() and groups() again and gets them built from the driver's current state. The
 * closures of ports() refer to the driver directly, so the driver has to outlive both the feed and
 * them.
 */
#include "Root/DriverFeed.h"

#include "Base/Ascii.h"
#include "Status/CloudStatus.h"
#include "Text/L10n.h"

#include <QTimer>
#include <chrono>

namespace vantrel {

DriverFeed::DriverFeed(Driver& driver, Shell& shell) : driver_(driver), shell_(shell) {
    // The new value each signal carries is dropped, because the view reads everything afresh. The
    // closures capture this feed, and `bag_` holds their connections for as long as it lives.
    auto tell = [this] { changed.emit(); };
    bag_.push_back(driver_.revObservable().connect([tell](const std::int64_t&) { tell(); }));
    bag_.push_back(driver_.dirRevObservable().connect([tell](const std::int64_t&) { tell(); }));
    bag_.push_back(driver_.boardObservable().connect([tell](const std::optional<BoardInfo>&) { tell(); }));
    bag_.push_back(driver_.stateObservable().connect([tell](const MachineState&) { tell(); }));
    bag_.push_back(driver_.usbObservable().connect([tell](const UsbState&) { tell(); }));
    bag_.push_back(driver_.printPortHeldObservable().connect([tell](const bool&) { tell(); }));
    bag_.push_back(driver_.onJobChanged.connect([tell](const std::shared_ptr<JobRecord>&) { tell(); }));
}

std::string DriverFeed::chosenSerial() const {
    return driver_.settings().printerSerial();
}

// The board at hand, or the one seen over USB when there is none, helps to name only the chosen
// printer. Any other serial is looked up without it, so a printer is not named after a different
// one's board.
std::string DriverFeed::nameOf(const std::string& serial) const {
    const auto& board = driver_.board();
    const std::optional<BoardInfo> forNaming = board ? board : driver_.usb().board;
    return driver_.directory().nameOf(serial, serial == chosenSerial() ? forNaming : std::nullopt);
}

StatusModel DriverFeed::status() const {
    // An empty serial means no printer is chosen: `hasPrinter` becomes false and the name stays
    // empty without a lookup.
    const std::string serial = chosenSerial();
    StatusLogic::Input in;
    in.hasPrinter = !serial.empty();
    in.host = driver_.settings().printerHost();
    in.ip = driver_.settings().printerIp();
    in.serial = serial;
    in.b = driver_.board();
    in.s = driver_.state();
    in.usb = driver_.usb();
    in.jobs = driver_.jobs();
    in.me = driver_.userName();
    in.waitMinutes = driver_.settings().waitForPrinterMinutes();
    in.printPortHeld = driver_.printPortHeld();
    in.printerName = serial.empty() ? std::string() : nameOf(serial);
    const auto looks = driver_.remote();
    // The lookups are passed as functions, with `looks` copied into those that use it. The time is
    // wall clock milliseconds since 1970, not a steady clock.
    in.cloud = CloudStatus::of(driver_.board(),
                               CloudStatus::Inputs{
                                   .cloudOnly = driver_.cloudOnly(),
                                   .serial = serial,
                                   .bySerial = [](const std::string& s) { return RemoteBook::bySerial(s); },
                                   .last = [looks](const std::string& id) { return looks->last(id); },
                                   .link = [looks](const std::string& id) { return looks->link(id); },
                                   .nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count(),
                               });
    return StatusLogic::build(in);
}

// The chosen serial is upper-cased here, unlike in status(). Names come from the directory alone,
// even for the chosen printer, so they can differ from what nameOf() gives when a board is known.
std::vector<JobGroup> DriverFeed::groups() const {
    return JobGroups::build(
        driver_.jobs(), asciiUpper(chosenSerial()),
        [this](const std::string& serial) { return driver_.directory().nameOf(serial, std::nullopt); },
        L10n::locale());
}

// An empty stored language stands for automatic. The `pickLanguage` port writes the same setting,
// so picking "ar" makes this false and picking an empty code makes it true again.
bool DriverFeed::languageAuto() const {
    return driver_.settings().d->string("language").empty();
}

std::optional<std::string> DriverFeed::flipJob() const {
    const auto job = driver_.flipJob();
    return job ? std::optional<std::string>(job->id()) : std::nullopt;
}

bool DriverFeed::continueDuplex(const std::string& id) {
    return driver_.continueDuplex(id);
}

RootController::Ports
DriverFeed::ports(std::function<void(const std::string&, RootController::Ports::PickDone)> fromJob) {
    // Capturing this reference by reference binds to the Driver itself, so the closures stay valid
    // after ports() returns and do not need the feed.
    Driver& d = driver_;
    return RootController::Ports{
        .markAllSeen = [&d] { d.notices().markAllSeen(); },
        .markAllRead = [&d] { d.notices().markAllRead(); },
        .watchDirectory = [&d]() -> std::shared_ptr<void> {
            // The type is erased: the caller can only hold or drop the handle, and the real type's
            // deleter still runs.
            return std::shared_ptr<void>(d.directory().watch());
        },
        .setWatched =
            [&d](const std::set<std::string>& serials) {
                // The whole set is replaced, not merged, under the lock that guards it.
                auto& box = d.watchBox();
                std::lock_guard guard(box.lock);
                box.v = serials;
            },
        .cancel = [&d](const std::string& id) { d.cancel(id); },
        .printAgain = [&d](const std::string& id) { return d.printAgain(id); },
        .retry = [&d](const std::string& id) { d.retry(id); },
        .dismiss = [&d](const std::string& id) { d.dismiss(id, true); },
        .printLostSheets = [&d](const std::string& id) { return d.printLostSheets(id); },
        .continueDuplex = [&d](const std::string& id) { return d.continueDuplex(id); },
        .fromJob = std::move(fromJob),
        .trayOk =
            [&d](const std::string& serial, std::function<void(std::exception_ptr)> done) {
                d.trayOkSoon(serial, std::move(done));
            },
        .pickLanguage =
            [&d](const std::string& code) {
                // Stored before the switch, so whatever redraws because of the new language
                // already finds languageAuto() right.
                d.settings().d->set("language", code);
                L10n::shared().setLanguage(code);
            },
        .after =
            [](std::int64_t ms, std::function<void()> fn) {
                // The call comes from the event loop, even for a delay of 0, and never from inside
                // `after` itself. The timer takes an int, so the delay has to stay below about
                // 24.8 days.
                QTimer::singleShot(static_cast<int>(ms), [fn = std::move(fn)] { fn(); });
            },
    };
}

} // namespace vantrel
