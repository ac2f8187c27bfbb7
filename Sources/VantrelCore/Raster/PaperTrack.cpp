/*
 * Keeps a small simulation of one sheet inside the printer and a queue of sheets still to be shown
 * coming out. read feeds it the counters, and both read and at advance it through step, so asking
 * for a scene also moves the state on. Times passed in should therefore not run backwards.
 */
#include "Raster/PaperTrack.h"

#include <algorithm>

namespace vantrel {

namespace {

// Faults that stop the printer drawing paper: the sheet being drawn in leaves the picture.
bool dropsSheet(MachineFault fault) {
    switch (fault) {
    case MachineFault::service:
    case MachineFault::noPath:
    case MachineFault::jam:
    case MachineFault::door:
    case MachineFault::toner:
    case MachineFault::paper:
    case MachineFault::noModel:
        return true;
    case MachineFault::none:
    case MachineFault::resuming:
    case MachineFault::warmup:
        break;
    }
    return false;
}

bool feeds(MachineFault fault) {
    return fault == MachineFault::none || fault == MachineFault::resuming || fault == MachineFault::warmup;
}

} // namespace

void PaperTrack::read(const PaperReading& reading, double t) {
    // A new job drops the inside sheet and the queue but keeps outAt_, so a sheet already coming
    // out finishes its movement.
    if (!job_ || *job_ != reading.job) {
        job_ = reading.job;
        seen_ = reading.sheetsOut;
        inside_ = false;
        owed_ = 0;
    } else if (reading.sheetsOut > seen_) {
        // The surplus over the cap is dropped for good because seen_ still takes the full count:
        // with 1 owed and a count going from 3 to 10, 2 are owed and seen_ is 10. A count that
        // falls within a job changes nothing.
        owed_ = std::min(owed_ + (reading.sheetsOut - seen_), maxOwed);
        seen_ = reading.sheetsOut;
    }
    if (dropsSheet(reading.fault)) {
        inside_ = false;
    }
    // Must be stored before step, which decides from r_ whether another sheet may be drawn in.
    r_ = reading;
    step(t);
}

void PaperTrack::step(double t) {
    if (owed_ > 0) {
        // At most one sheet leaves per call. A sheet drawn in at 10.0 and counted at 10.5 comes
        // out from 11.6 on, and a second owed one 1.2 seconds after that. With no sheet inside,
        // only the exit has to be free.
        const bool exitFree = !outAt_ || t >= *outAt_ + exitSeconds;
        const bool insideReady = !inside_ || t >= feedAt_ + feedSeconds + insideSeconds;
        if (!exitFree || !insideReady) {
            return;
        }
        --owed_;
        inside_ = false;
        outAt_ = t;
    }
    if (owed_ > 0 || inside_) {
        return;
    }
    // A total of 0 means unknown, so sheets keep being drawn in while the job runs.
    const bool sheetsToCome = r_.sheets == 0 || seen_ < r_.sheets;
    const bool exitSettled = !outAt_ || t >= *outAt_ + nextAfter;
    if (feeds(r_.fault) && r_.running && !r_.job.empty() && sheetsToCome && exitSettled) {
        inside_ = true;
        feedAt_ = t;
    }
}

PaperScene PaperTrack::at(double t) {
    step(t);
    PaperScene scene;
    // Once the feed time is over the sheet stays inside with no progress shown, until the counter
    // reports it out or it is dropped.
    if (inside_ && t - feedAt_ < feedSeconds) {
        scene.feed = std::max(0.0, t - feedAt_) / feedSeconds;
    }
    if (outAt_ && t - *outAt_ < outSeconds) {
        scene.out = std::max(0.0, t - *outAt_);
    }
    scene.stuck = r_.fault == MachineFault::jam;
    scene.trayEmpty = r_.fault == MachineFault::paper;
    return scene;
}

} // namespace vantrel
