/*
 * Reads typed settings from the defaults store, filling in a default where a key is absent and
 * holding some values to a range. The three "Or" helpers do the lookup, and printSettings gathers
 * their results into one record for a job. Writing goes the other way: resetPrintSettings removes
 * keys in a single change, while saveDefaultPrintOptions sets four of them one after another.
 */
#include "Driver/AppSettings.h"

#include "Base/FormatDouble.h"
#include "Base/Log.h"
#include "Jobs/JobRecord.h"

#include <algorithm>

namespace vantrel {

double AppSettings::doubleOr(const char* key, double fallback) const {
    // has is asked first because a stored 0 is a real choice: shiftYMm stored as 0 stays 0 and
    // does not become 2.0.
    return d->has(key) ? d->doubleValue(key) : fallback;
}

std::int64_t AppSettings::integerOr(const char* key, std::int64_t fallback) const {
    return d->has(key) ? d->integer(key) : fallback;
}

bool AppSettings::boolOr(const char* key, bool fallback) const {
    return d->has(key) ? d->boolean(key) : fallback;
}

double AppSettings::fullBleedMarginMm() const {
    return doubleOr("fullBleedMarginMm", 5);
}

bool AppSettings::showWindowOnPrint() const {
    return boolOr("showWindowOnPrint", true);
}

std::int64_t AppSettings::waitForPrinterMinutes() const {
    // A stored 600000 comes back as 525600, and -600000 as -525600.
    return std::clamp<std::int64_t>(integerOr("waitForPrinterMinutes", 10), -maxWaitForPrinterMinutes,
                                    maxWaitForPrinterMinutes);
}

std::uint32_t AppSettings::queueSource() const {
    // Keeps the low 32 bits of whatever is stored: -1 becomes 4294967295, and 4294967296 becomes
    // 0, which counts as no source.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(d->integer("queueSource")) & 0xffffffffu);
}

std::uint32_t AppSettings::ensureQueueSource() const {
    if (queueSource() == 0)
        d->set("queueSource", JobRecord::newTag());
    // Read back from the store, so the caller gets the value in the same 32-bit form as later
    // reads.
    return queueSource();
}

PrintSettings AppSettings::printSettings() const {
    PrintSettings settings;
    settings.placement.printableLeftMm = doubleOr("printableLeftMm", 5.8);
    settings.placement.printableTopMm = doubleOr("printableTopMm", 0.3);
    settings.placement.shiftYMm = doubleOr("shiftYMm", 2.0);
    settings.placement.shiftXMm = doubleOr("shiftXMm", 0);
    // Fixed here and not read from the store, so no setting changes it.
    settings.placement.pageRows = 7015;
    settings.whitePoint = integerOr("whitePoint", 247);
    settings.fullBleedFit = boolOr("fullBleedFit", true);
    settings.fullBleedMarginMm = fullBleedMarginMm();
    settings.waitForPrinterMinutes = waitForPrinterMinutes();
    // Out-of-range values move to the nearest end: 9 becomes 5 and -8 becomes -5.
    settings.darkness = std::clamp<std::int64_t>(integerOr("darkness", 0), -5, 5);
    settings.duplex = boolOr("duplex", false);
    return settings;
}

bool AppSettings::resetPrintSettings() const {
    std::vector<Defaults::Change> removals;
    // A print setting added to printSettings needs its key here too, or a reset leaves its stored
    // value in force.
    for (const char* key : {"printableLeftMm", "printableTopMm", "shiftXMm", "shiftYMm", "whitePoint",
                            "fullBleedFit", "fullBleedMarginMm", "darkness", "duplex"}) {
        // An empty value in a change stands for removing the key, which is what lets the default
        // apply again.
        removals.emplace_back(key, std::nullopt);
    }
    return d->change(removals);
}

void AppSettings::saveDefaultPrintOptions(const JobPrintOptions& options) const {
    // The same normalised copy feeds the store and the log line, so the log shows the values
    // handed to the store, not the raw ones passed in.
    auto normal = options.normal();
    d->set("darkness", normal.darkness);
    d->set("fullBleedFit", normal.fullBleedFit);
    d->set("fullBleedMarginMm", normal.fullBleedMarginMm);
    d->set("duplex", normal.duplex);
    Log::info("settings: darkness=" + std::to_string(normal.darkness) + " fullbleed=" +
              (normal.fullBleedFit ? "true" : "false") + "/" + formatDouble(normal.fullBleedMarginMm) +
              "mm 2-sided=" + (normal.duplex ? "true" : "false") + " (saved as default in Print a file)");
}

} // namespace vantrel
