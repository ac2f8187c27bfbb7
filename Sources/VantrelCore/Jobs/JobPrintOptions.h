// The print options that travel with one job's document.
#pragma once

#include "Base/Json.h"

#include <cstdint>
#include <optional>

namespace vantrel {

struct PrintSettings;

struct JobPrintOptions {
    std::int64_t darkness = 0;      // -5 (lightest) ... 5 (darkest) in normal form
    bool fullBleedFit = true;       // fit full-bleed pages inside the margin
    double fullBleedMarginMm = 5.0; // rounded to 0.1 mm and never negative in normal form
    bool duplex = false;            // two-sided by hand

    // Darkness held to -5...5; the margin rounded to 0.1 mm, halves to even, and
    // never negative (a margin that is no number becomes 0).
    JobPrintOptions normal() const;
    // Whether two option sets print the same: margins are compared (within 0.05 mm)
    // only when both fit full-bleed pages.
    bool sameAs(const JobPrintOptions& other) const;
    static JobPrintOptions of(const PrintSettings& settings);

    // {"darkness", "fit", "margin"} always, "duplex": true only when set; as they are.
    Json toJson() const;
    // Lenient: an object with a number "darkness" (fraction cut), a boolean "fit" and
    // a finite number "margin", else nothing; "duplex" only when a boolean. Normal form.
    static std::optional<JobPrintOptions> fromJson(const Json* value);

    bool operator==(const JobPrintOptions&) const = default;
};

} // namespace vantrel
