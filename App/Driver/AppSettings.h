// The app's settings: the print settings of every job, whether the status window may come
// up when printing starts, this computer's identity in a printer's waiting line, and the
// remembered chosen printer. A thin typed layer over the defaults store that keeps nothing
// itself: every read goes to the store, so a value written elsewhere is seen at once.
// A key's default applies only while nothing at all is stored under it.
//
// Safe from any thread (the defaults store guards itself).
#pragma once

#include "Discovery/PrinterMemory.h"
#include "Jobs/JobPrintOptions.h"
#include "Jobs/PrintSettings.h"
#include "Platform/Defaults.h"
#include "Vtl/TcpSocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class AppSettings final : public PrinterMemory {
public:
    explicit AppSettings(std::shared_ptr<Defaults> defaults) : d(std::move(defaults)) {}

    // A year: the longest a job waits for its printer, either sign (the settings file is
    // outside input; its milliseconds must not overflow).
    static constexpr std::int64_t maxWaitForPrinterMinutes = 525'600;

    double fullBleedMarginMm() const;
    bool showWindowOnPrint() const;
    // Held to -maxWaitForPrinterMinutes...maxWaitForPrinterMinutes.
    std::int64_t waitForPrinterMinutes() const;
    // 0 until a job run makes one (`ensureQueueSource`).
    std::uint32_t queueSource() const;
    // The stored source, after storing a fresh nonzero one when there is none yet.
    std::uint32_t ensureQueueSource() const;

    // A fresh record from the stored values; darkness held to -5...5, nothing else checked.
    PrintSettings printSettings() const;
    // Removes the print keys, so their defaults apply again; the waiting time, the window
    // switch, the source and the printer keys stay. All or nothing: false (logged) when the
    // file could not be written, every key then as it was.
    bool resetPrintSettings() const;
    // Stores the options of the print-a-file window as the new defaults (normal form) and
    // logs them.
    void saveDefaultPrintOptions(const JobPrintOptions& options) const;

    // The chosen printer: empty when none is stored; an empty text is stored as such.
    // The address is a dotted IPv4 literal or empty, whatever the file holds: print jobs
    // and probes connect to it, and no name is ever looked up for them.
    std::string printerSerial() const override { return d->string("printerSerial"); }
    std::string printerIp() const override { return ipv4(d->string("printerIp")); }
    std::string printerHost() const override { return d->string("printerHost"); }
    void setPrinterSerial(const std::string& value) override { d->set("printerSerial", value); }
    void setPrinterIp(const std::string& value) override { d->set("printerIp", ipv4(value)); }
    void setPrinterHost(const std::string& value) override { d->set("printerHost", value); }

    const std::shared_ptr<Defaults> d;

private:
    static std::string ipv4(const std::string& text) {
        return TcpSocket::isAddress(text) ? text : std::string();
    }
    double doubleOr(const char* key, double fallback) const;
    std::int64_t integerOr(const char* key, std::int64_t fallback) const;
    bool boolOr(const char* key, bool fallback) const;
};

} // namespace vantrel
