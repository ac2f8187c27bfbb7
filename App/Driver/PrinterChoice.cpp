// The chosen printer: choosing and forgetting it, finding it again on the local network,
// publishing its status, and the lists of printers to choose from and to print to.
#include "Base/Ascii.h"
#include "Base/Config.h"
#include "Base/Log.h"
#include "Discovery/BoardProbe.h"
#include "Discovery/Forget.h"
#include "Discovery/SubnetScanner.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Runtime/MainActor.h"
#include "Runtime/Task.h"
#include "Status/PrinterRestarts.h"
#include "Status/UsbState.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace vantrel {

namespace {

constexpr int resolveProbeMs = 2000;

std::vector<NetInterface> interfacesOf(const std::function<std::vector<NetInterface>()>& interfaces) {
    // The hook may be unset, and calling an empty std::function throws, so the system's own
    // interfaces are the fallback.
    return interfaces ? interfaces() : NetInterfaces::system();
}

} // namespace

void Driver::Options::configure(const Config& config) {
    // A setting missing from the configuration leaves the option's present value alone.
    if (const auto port = config.printerPort())
        printerPort = *port;
    if (const auto port = config.probePort())
        probePort = *port;
    if (const auto subnet = config.sweep()) {
        const NetInterface sweep{"sweep", subnet->address, subnet->prefix, true, false};
        // Takes the place of the system's interfaces, so sweeps cover this one subnet. The
        // interface is captured by value because the hook is called long after this function has
        // returned.
        hooks.interfaces = [sweep] { return std::vector<NetInterface>{sweep}; };
    }
}

void Driver::makeDirectory() {
    // The callbacks below capture this store, the port and the hooks as copies and never `this`,
    // so directory work still running on another thread does not reach into the driver.
    const auto defaults = settings_.d;
    // The book is read from and written back to the same key, the whole map each time, so encode
    // and decode have to stay a matching pair.
    book_ = std::make_shared<PrinterBook>(PrinterBook::decode(defaults->string("knownPrinters")),
                                          [defaults](const PrinterBook::Map& map) {
                                              defaults->set("knownPrinters", PrinterBook::encode(map));
                                          });
    directory_ = PrinterDirectory::make(
        book_,
        [port = probePort_](const std::string& host) {
            return BoardProbe::probe(host, resolveProbeMs, port);
        },
        [interfaces = hooks_.interfaces,
         port = probePort_](const std::function<void(const BoardInfo&)>& found) {
            // The targets are worked out at each sweep, so a network joined since the last one is
            // included.
            SubnetScanner::scan(scanTargets(interfacesOf(interfaces)), port, found);
        },
        [defaults] { return defaults->string("printerSerial"); }, hooks_.cableSerials,
        [](const std::string& serial) {
            std::string name = UsbState::nameFor(serial);
            return name.empty() ? serial : name;
        });
}

void Driver::hookDirectory() {
    directory_->seen = [notices = notices_, clock = clock_](const BoardInfo& record) {
        const std::chrono::system_clock::time_point now{std::chrono::milliseconds(clock->wallMs())};
        PrinterRestarts::observe(record.serial, record.uptimeSeconds, now);
        notices->onBoard(record);
    };
    // The token is tested inside the posted work, not when posting, because the driver can go in
    // between. The weak pointer keeps the callback from prolonging the driver's token.
    directory_->changed = [alive = std::weak_ptr<bool>(alive_), this] {
        MainActor::tryPost([alive, this] {
            if (alive.lock())
                bump(dirRev_);
        });
    };
}

// --- finding the printer again ---

std::vector<std::string> Driver::scanTargets(const std::vector<NetInterface>& interfaces) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& host : SubnetScanner::hostsOf(interfaces)) {
        // Two interfaces on one subnet, such as cable and Wi-Fi, list the same hosts; each is kept
        // once, at its first place. insert copies the string, so moving it out afterwards leaves
        // the set intact.
        if (seen.insert(host).second)
            out.push_back(std::move(host));
    }
    return out;
}

std::vector<std::string> Driver::scanTargets() const {
    return scanTargets(interfacesOf(hooks_.interfaces));
}

std::optional<BoardInfo> Driver::resolve(std::optional<std::string> serial) {
    const std::string chosen = asciiUpper(settings_.printerSerial());
    // No serial means the chosen printer. Both sides are upper case from here on, as the
    // comparisons below are exact.
    const std::string wanted = serial ? asciiUpper(*serial) : chosen;
    if (wanted.empty())
        return std::nullopt;
    std::string address;
    // Addresses are tried from freshest to oldest: what the directory sees now, then the one saved
    // in the settings for the chosen printer or in the book for another. A live entry with an
    // empty address also falls through to the saved one.
    if (const auto live = directory_->net(wanted))
        address = live->ip;
    if (address.empty()) {
        if (wanted == chosen)
            address = settings_.printerIp();
        else if (const auto known = book_->known(wanted))
            address = known->ip;
    }
    if (!address.empty()) {
        if (const auto answer = BoardProbe::probe(address, resolveProbeMs, probePort_)) {
            // An address alone proves nothing, since the network may have given it to another
            // printer; only a matching serial ends the search without a sweep.
            if (answer->serial == wanted)
                return remember(*answer);
            Log::warn("resolver: " + Log::escaped(address) + " now answers as " +
                      Log::escaped(answer->serial) + ", expected " + Log::escaped(wanted) + " - rescanning");
        }
    }
    // A cancelled search says nothing about the printer: no sweep, no line.
    if (Task::isCancelled())
        return std::nullopt;
    for (const BoardInfo& record : SubnetScanner::scan(scanTargets(), probePort_)) {
        if (record.serial == wanted)
            return remember(record);
    }
    // Asked again because the sweep takes time and may have been cut short; a printer missing from
    // a partial list is not known to be absent.
    if (!Task::isCancelled())
        Log::warn("resolver: serial " + Log::escaped(wanted) + " not on the network");
    return std::nullopt;
}

const BoardInfo& Driver::remember(const BoardInfo& record) {
    // The settings are written and logged only for the chosen printer and only when its address or
    // host name moved; the book below is updated each time. The serial is compared as it stands,
    // so it must already be upper case, as resolve() ensures by its match.
    if (record.serial == asciiUpper(settings_.printerSerial()) &&
        (record.ip != settings_.printerIp() || record.host != settings_.printerHost())) {
        settings_.setPrinterIp(record.ip);
        settings_.setPrinterHost(record.host);
        Log::info("resolver: " + Log::escaped(record.serial) + " is at " + Log::escaped(record.ip) + " (" +
                  Log::escaped(record.host) + ")");
    }
    book_->remember(record.serial, record.ip, record.host, record.name);
    // Hands back the caller's own object, not a stored copy, so the reference lasts only as long
    // as the argument does.
    return record;
}

// --- publishing ---

void Driver::publish(const std::optional<BoardInfo>& record) {
    // Without a chosen printer the state is offline whatever the record says, and ota_ is not
    // asked.
    MachineState state = chosenSerial().empty() ? MachineState::offline() : ota_.publish(record);
    if (record)
        directory_->found(*record);
    // Record and state are both set before onPublish goes out, so a listener that reads them back
    // finds the new pair.
    board_.set(record);
    state_.set(std::move(state));
    onPublish.emit(record);
}

// --- choosing ---

void Driver::choose(const BoardInfo& record) {
    const std::string serial = asciiUpper(record.serial);
    // Saved before publish(), which reads the chosen serial and would report offline if none had
    // been chosen before.
    settings_.setPrinterSerial(serial);
    settings_.setPrinterIp(record.ip);
    settings_.setPrinterHost(record.host);
    Log::info("printer: using " + Log::escaped(serial) + " (" + Log::escaped(record.host) + ", " +
              Log::escaped(record.ip) + ")");
    book_->remember(serial, record.ip, record.host, record.name);
    // Cleared before publish() passes the new record to ota_, so nothing held for the previous
    // printer colours the new one's state.
    ota_.reset();
    publish(record);
    jobChanged();
    usbWatch_->soon();
}

void Driver::chooseCable(const std::string& serial) {
    const std::string wanted = asciiUpper(serial);
    // Compared before the settings are overwritten; afterwards the two would be equal at every
    // call.
    const bool changed = wanted != asciiUpper(chosenSerial());
    const auto known = book_->known(wanted);
    settings_.setPrinterSerial(wanted);
    // An unknown address is cleared, not kept: resolve() would otherwise try the previous
    // printer's address for this serial.
    settings_.setPrinterIp(known ? known->ip : "");
    settings_.setPrinterHost(known ? known->host : "");
    Log::info("printer: using " + Log::escaped(wanted) + " (USB)");
    if (changed)
        jobChanged();
    ota_.reset();
    // Choosing by cable brings no record, so the old printer's is withdrawn at once and the
    // refresh asked for below can supply a new one.
    publish(std::nullopt);
    usbWatch_->soon();
    refreshSoon(true);
}

void Driver::forget() {
    // Logged before Forget::apply is given the settings, while they still name the printer.
    Log::info("printer forgotten: " + Log::escaped(chosenSerial()));
    Forget::apply(settings_, store_->all(), [this](const std::string& id) { cancel(id); });
    ota_.reset();
    publish(std::nullopt);
    usbWatch_->soon();
}

bool Driver::cloudOnly() const {
    const std::string chosen = chosenSerial();
    if (chosen.empty())
        return false;
    // A published record settles the question by how it was reached. Until there is one, being in
    // the remote book is enough to count as cloud only.
    if (board())
        return board()->viaRemote;
    return RemoteBook::bySerial(chosen).has_value();
}

std::vector<PrinterDirectory::Entry> Driver::printTargets() {
    std::vector<PrinterDirectory::Entry> out;
    for (auto& entry : directory_->entries()) {
        if (entry.online())
            out.push_back(std::move(entry));
    }
    for (const RemotePrinter& printer : RemoteBook::all()) {
        // Serials of another length are left out, the same length test printAgain() uses.
        if (printer.serial.size() != 12)
            continue;
        const std::string serial = asciiUpper(printer.serial);
        // Directory entries were added first, so a printer reachable both ways appears once, with
        // its directory entry.
        if (std::any_of(out.begin(), out.end(), [&](const auto& entry) { return entry.serial == serial; }))
            continue;
        const auto look = remote()->last(printer.id);
        // A remote printer is offered only if its last look brought a record; one not yet looked
        // at stays off the list.
        if (!look || !look->info)
            continue;
        out.push_back({serial, look->info, false, directory_->nameOf(serial, look->info)});
    }
    return out;
}

} // namespace vantrel
