// Turns the printer's sheet counters into the sheet movements of the animated printer
// picture: one sheet is drawn in, waits inside and comes out; sheets the printer reports
// while none was shown moving are caught up, at most two of them, one after another.
//
// Times are seconds on any steady clock the caller chooses (the picture passes its frame
// time), so the track itself never reads a clock. Used from the user-interface thread only.
#pragma once

#include "Status/MachineState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

// One reading of the printer.
struct PaperReading {
    std::string job;            // the job being printed; empty when there is none
    std::int64_t sheetsOut = 0; // sheets of this job that have come out so far
    std::int64_t sheets = 0;    // sheets the job will print; 0 when the printer does not say
    bool running = false;       // the job is printing
    MachineFault fault = MachineFault::none;

    static PaperReading none() { return {}; }

    friend bool operator==(const PaperReading&, const PaperReading&) = default;
};

// What the picture draws at one moment.
struct PaperScene {
    std::optional<double> feed; // progress of the sheet being drawn in, 0 to below 1
    std::optional<double> out;  // seconds since the last sheet began to come out, below outSeconds
    bool stuck = false;         // a paper jam
    bool trayEmpty = false;     // out of paper

    bool moving() const { return feed.has_value() || out.has_value(); }

    friend bool operator==(const PaperScene&, const PaperScene&) = default;
};

class PaperTrack {
public:
    static constexpr double feedSeconds = 1.2;   // drawing a sheet in
    static constexpr double insideSeconds = 0.4; // a drawn-in sheet waits inside
    static constexpr double exitSeconds = 1.2;   // a sheet coming out
    static constexpr double outSeconds = 2.6;    // a sheet shown coming out and lying in the tray
    static constexpr double nextAfter = 0.4;     // from a sheet coming out to the next drawn in
    static constexpr std::int64_t maxOwed = 2;   // sheets caught up at most

    // Takes a reading at time t into account. A new job's count counts as already shown.
    void read(const PaperReading& reading, double t);
    // The scene at time t.
    PaperScene at(double t);

    const std::optional<std::string>& job() const { return job_; }
    std::int64_t seen() const { return seen_; }
    std::int64_t owed() const { return owed_; }
    bool inside() const { return inside_; }

private:
    void step(double t);

    std::optional<std::string> job_;
    std::int64_t seen_ = 0;
    bool inside_ = false;
    double feedAt_ = 0;
    std::int64_t owed_ = 0;
    std::optional<double> outAt_;
    PaperReading r_;
};

} // namespace vantrel
