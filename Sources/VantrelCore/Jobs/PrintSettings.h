// The app-wide print settings the job runner asks for when a job starts.
#pragma once

#include "Base/Json.h"
#include "Raster/PlacementSettings.h"

#include <cstdint>

namespace vantrel {

struct PrintSettings {
    PlacementSettings placement;
    std::int64_t whitePoint = 247; // the halftone's white point (black point 0), 1...255
    bool fullBleedFit = true;
    double fullBleedMarginMm = 5.0;
    std::int64_t waitForPrinterMinutes = 10;
    std::int64_t darkness = 0; // -5...5
    bool duplex = false;

    // The seven fields under their own names; "placement" holds the placement's record.
    Json toJson() const;
    // Strict: all seven keys with values of the right type, else JsonError; no default
    // fills a gap. A white point outside 1...255 is held to the nearest end (and logged):
    // 0 would print blank pages, above 255 puts dots on white paper.
    static PrintSettings fromJson(const Json& json);

    bool operator==(const PrintSettings&) const = default;
};

} // namespace vantrel
