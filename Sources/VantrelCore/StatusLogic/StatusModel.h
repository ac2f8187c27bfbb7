// What the status screen and the tray icon show of the chosen printer.
#pragma once

#include "Jobs/JobRecord.h"
#include "Raster/PaperTrack.h"
#include "Text/Palette.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// The state of the status picture and of its accent colour.
enum class HeroMode : std::int64_t { ready = 0, receiving, printing, waiting, attention, error, offline };

// One label and value line under the hero.
struct Fact {
    std::string label;
    std::string value;
    std::optional<Palette::Argb> color; // none: the screen's default value colour

    bool operator==(const Fact&) const = default;
};

// One line of the printer's queue list.
struct QueueLine {
    std::int64_t n = 0; // position from 1
    std::string who;
    std::string name;
    std::int64_t pages = 0;
    std::string tag; // the line's status text
    bool mine = false;
    std::optional<std::string> cancelId; // this computer's job record, when the line is one
    bool canceling = false;

    bool operator==(const QueueLine&) const = default;
};

struct StatusModel {
    HeroMode mode = HeroMode::offline;
    Palette::Argb accent = Palette::gray;
    std::string title;
    std::string sub; // may hold line breaks
    bool wifi = false;
    bool wifiFlow = false;
    bool usb = false;
    bool usbFlow = false;
    bool cloud = false;
    bool cloudJob = false; // the printer is busy with a job from outside
    std::string wifiTip;
    std::string usbTip;
    bool showBar = false;
    double fraction = 0;
    bool indeterminate = false;
    bool barMoving = false;
    std::string pagesText;
    std::optional<std::string> cancelId;
    bool cancelEnabled = true;
    std::optional<std::string> hold;
    std::vector<Fact> factsLeft;
    std::vector<Fact> factsRight;
    std::vector<QueueLine> queue;
    std::int64_t more = 0; // entries of the printer's queue that are not listed
    std::optional<std::string> continueId;
    bool trayGate = false;
    PaperReading paper;

    bool operator==(const StatusModel&) const = default;
};

} // namespace vantrel
