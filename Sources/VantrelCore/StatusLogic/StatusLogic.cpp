/*
 * Builds the picture of the status window from one snapshot: the network and cable status records,
 * the cable state, the machine state and this computer's job records. The entry point is build,
 * which picks the current job, lets liveJob merge it with the printer's own report, and then
 * chooses the hero's mode and texts. The queue, the progress values and the paper reading all
 * start from that same live job, so it must be settled before them. The code keeps no state
 * between calls; what it shows depends on the input and the loaded texts.
 */
#include "StatusLogic/StatusLogic.h"

#include "Base/Ascii.h"
#include "Base/Utf8.h"
#include "Remote/RemoteWire.h"
#include "Text/Bidi.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <algorithm>

namespace vantrel::StatusLogic {

namespace {

// The spaces and the dot are part of the mark, because it is appended straight to a document name.
constexpr std::string_view usbMark = "  \u00B7  USB";
// The printer keeps a user name in 63 bytes.
constexpr std::size_t printerNameBytes = 63;

std::string outsideMark(const std::string& text) {
    return "  \u00B7  " + text;
}

std::string headlineOf(std::string_view key) {
    return std::string(L10n::headline(L10n::t(key)));
}

std::string stateText(const MachineState& s) {
    return s.arg ? L10n::t(s.key(), *s.arg) : L10n::t(s.key());
}

// A line about a live job: this computer's own job has a sentence of its own ("Printing your job"),
// under the key with ".you" added; another's names whose it is.
std::string liveText(const std::string& key, bool mine, const std::string& who) {
    // The name is not used for one's own job, so the ".you" texts need no placeholder for it.
    return mine ? L10n::t(key + ".you") : L10n::t(key, who);
}

// Gives the owner line, then a dash and the document if one is known. The hero puts it under a
// fault's hint, so the user still sees whose job is stopped.
std::string jobLine(const std::optional<Live>& live) {
    if (!live) {
        return {};
    }
    auto line = liveText("status.job.of", live->mine, live->who);
    if (!live->doc.empty()) {
        line += " \u2014 " + live->doc;
    }
    return line;
}

// The non-empty ones of the two, joined by a line break.
std::string lines(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    return b.empty() ? a : a + "\n" + b;
}

// A serial that is not 12 characters of hexadecimal has no derived name and is shown as it is.
std::string nameOrSerial(const std::string& serial) {
    auto name = UsbState::nameFor(serial);
    return name.empty() ? serial : name;
}

// Ignores ASCII case, since the same serial may be written in either case.
bool sameSerial(const std::string& a, const std::string& b) {
    return asciiUpper(a) == asciiUpper(b);
}

// A held job counts as running, so it stays the current job while it waits for somebody. A queued
// one does not; it appears in the queue lines instead.
bool running(JobState s) {
    return s == JobState::rendering || s == JobState::sending || s == JobState::printing ||
           s == JobState::held;
}

// Callers pass attention or error here; whatever is not an error becomes attention.
HeroMode modeOfSeverity(Severity severity) {
    return severity == Severity::error ? HeroMode::error : HeroMode::attention;
}

// Negative counts become 0. A total of 0 later means "length unknown" and makes the progress bar
// indeterminate.
void ownNumbers(Live& live, const JobRecord& job) {
    live.done = std::max<std::int64_t>(job.pagesPrinted(), 0);
    live.total = std::max<std::int64_t>(job.pages(), 0);
}

} // namespace

// Maps a state key to its hint by swapping the prefix: "state.paper" looks up "hint.paper". Other
// keys, such as "usb.inuse", and states without a hint text give no value, which callers turn into
// an empty line. The minutes in n fill the text's placeholder, if it has one.
std::optional<std::string> hint(std::string_view key, std::int64_t n) {
    if (!key.starts_with("state.")) {
        return std::nullopt;
    }
    auto text = L10n::tryT("hint." + std::string(key.substr(6)));
    if (!text) {
        return std::nullopt;
    }
    return L10n::fill(*text, {Counts::waitMinutes(n)});
}

Palette::Argb accentOf(HeroMode mode) {
    switch (mode) {
    case HeroMode::ready:
        return Palette::good;
    case HeroMode::receiving:
    case HeroMode::waiting:
        return Palette::info;
    case HeroMode::printing:
        return Palette::purple;
    case HeroMode::attention:
        return Palette::busy;
    case HeroMode::error:
        return Palette::bad;
    case HeroMode::offline:
        return Palette::gray;
    }
    // Reached when the value is none of the listed modes; the cases above have no default.
    return Palette::gray;
}

// Compares a name reported by the printer with this user's name in the forms it may come back in:
// unchanged, cut to the printer's limit, or as RemoteWire::deviceName writes it. An empty name
// matches nobody, even if `me` is empty too, so an unnamed job is not claimed by accident.
bool isMe(std::string_view who, std::string_view me) {
    if (who.empty()) {
        return false;
    }
    if (who == me) {
        return true;
    }
    // A long name comes back cut to what the printer keeps, on a character boundary.
    if (me.size() > printerNameBytes && who == cutUtf8(me, printerNameBytes)) {
        return true;
    }
    return who == RemoteWire::deviceName(me);
}

// Only the user name is tested against `me`; the fallback is shown as given. With both empty the
// result is "?", so a line is not left without an owner.
std::string whoOf(std::string_view user, std::string_view fallback, std::string_view me) {
    if (!user.empty()) {
        return isMe(user, me) ? L10n::t("status.you") : std::string(user);
    }
    return fallback.empty() ? "?" : std::string(fallback);
}

// Finds the one job to show as under way, trying three sources in order: A, this computer's cable
// job; B, the job the printer reports; C, this computer's network job when the printer reports
// none. The first that fits wins, and no value means that nothing is live. `cancelable` is set
// just when a local job record stands behind the result; build takes the cancel and continue
// targets from it.
std::optional<Live> liveJob(const std::optional<BoardInfo>& board, const std::shared_ptr<JobRecord>& job,
                            std::string_view me, std::int64_t waitMinutes) {
    const auto you = L10n::t("status.you");
    // An id of 0 means the job has no printer id yet. Without that test, a job without an id would
    // match a record that also reports 0.
    const bool boardJobIsThis = job && job->boardId() != 0 && board && board->jobId == job->boardId();

    // A cable job speaks for itself once it has printed pages, is held, or the printer reports
    // nothing else. If it has printed nothing while the printer is busy with a different job, this
    // test fails and B shows that other job; queueLines then lists the cable job as waiting.
    if (job && job->route() == "usb" &&
        (job->pagesPrinted() != 0 || job->state() == JobState::held || !board ||
         board->jobPhase == BoardJobPhase::idle || boardJobIsThis)) {
        // A: this computer's job on the cable.
        Live live;
        live.who = you;
        live.mine = true;
        live.doc = job->name() + std::string(usbMark);
        ownNumbers(live, *job);
        live.cancelable = job;
        // The key names the job across updates: "L:" with the local id for a job from the store,
        // "B:" with the printer's own details otherwise. paperOf hands it on as the job of the
        // reading.
        live.key = "L:" + job->id();
        auto stateKey = job->stateKey();
        // Flipping is tested before held, so a job that waits for its second side asks for the
        // paper to be turned and does not show the general held text.
        if (job->flipping()) {
            live.title = L10n::t("status.live.flip.you");
            live.mode = HeroMode::attention;
            live.hold = L10n::t("hint.flip");
        } else if (job->state() == JobState::held) {
            live.title = stateKey.empty() ? L10n::t("status.live.held.you") : headlineOf(stateKey);
            // A service fault is the one held state shown as an error; the others ask for
            // attention.
            live.mode = stateKey == "state.service" ? HeroMode::error : HeroMode::attention;
            auto h = stateKey.empty() ? std::nullopt : hint(stateKey, waitMinutes);
            // The job's own message stands in when the state has no hint. It may be empty, which
            // build treats like no hold text.
            live.hold = h ? *h : job->message();
        } else if (!stateKey.empty()) {
            // The job is not held, but the printer is in a named state, so it is shown as waiting
            // under that state's headline.
            live.title = headlineOf(stateKey);
            live.mode = HeroMode::waiting;
            live.hold = hint(stateKey, waitMinutes);
        } else {
            live.title = L10n::t("status.live.printing.you");
            live.mode = HeroMode::printing;
            // While the job is still being rendered or sent the title already says printing, but
            // the engine counts as stopped.
            live.engine = job->state() == JobState::printing;
        }
        return live;
    }

    if (board && board->jobPhase != BoardJobPhase::idle) {
        // B: the printer's own report of its current job.
        const bool mine = boardJobIsThis || isMe(board->jobUser, me) ||
                          (job && board->jobUser.empty() && job->route() != "usb" &&
                           (job->state() == JobState::sending || job->state() == JobState::printing ||
                            job->state() == JobState::held));
        Live live;
        live.who = mine ? you : whoOf(board->jobUser, board->jobOwner, me);
        live.mine = mine;
        auto phase = boardJobPhaseOf(board->jobPhase);
        switch (phase) {
        case BoardJobPhase::receiving:
        case BoardJobPhase::printing:
            live.title = liveText("status.live.printing", mine, live.who);
            live.mode = HeroMode::printing;
            break;
        case BoardJobPhase::waiting:
            live.title = liveText("status.live.waiting", mine, live.who);
            live.mode = HeroMode::waiting;
            break;
        case BoardJobPhase::held:
            live.title = liveText("status.live.held", mine, live.who);
            live.mode = HeroMode::attention;
            break;
        case BoardJobPhase::flip:
            live.title = liveText("status.live.flip", mine, live.who);
            live.mode = HeroMode::attention;
            break;
        // A phase without a case of its own is shown as not ready, so the hero still has a title.
        default:
            live.title = liveText("status.live.notready", mine, live.who);
            live.mode = HeroMode::waiting;
            break;
        }
        // The printer's own job name comes first; the local name fills the gap only for a job of
        // ours.
        if (!board->jobName.empty()) {
            live.doc = board->jobName;
        } else if (mine && job) {
            live.doc = job->name();
        }
        if (board->jobVia == "usb") {
            live.doc += usbMark;
        }
        // A record that itself came through the relay gets no mark, because there the relay is the
        // normal route and not a remark about the job.
        if (board->jobVia == "remote" && !board->viaRemote) {
            auto remote = L10n::t("spec.link.remote");
            // With no document name the mark stands alone, without the leading dot.
            live.doc = live.doc.empty() ? remote : live.doc + outsideMark(remote);
        }
        // When the printer gives no page count, our job's own count is used: 0 from the printer
        // and 12 from the job give 12. For a job of someone else a missing count stays 0.
        live.total = (mine && job && board->jobPages <= 0) ? std::max<std::int64_t>(job->pages(), 0)
                                                           : std::max<std::int64_t>(board->jobPages, 0);
        live.done = board->jobPage;
        if (mine && job && boardJobIsThis) {
            // With matching ids both counts describe the same job, so the larger is taken: page 3
            // in the record and 4 in the job give 4. This keeps the progress from falling back
            // when one source lags.
            live.done = std::max({board->jobPage, job->pagesPrinted(), std::int64_t{0}});
        }
        // During warm-up or while resuming, the phase may already say printing, yet no sheet
        // moves, so the engine is reported as stopped.
        live.engine = phase == BoardJobPhase::printing && board->machineFault != MachineFault::resuming &&
                      board->machineFault != MachineFault::warmup;
        if (phase == BoardJobPhase::flip) {
            live.hold = L10n::t("hint.flip");
        } else if (mine && job) {
            live.hold = job->message();
        }
        // A job recognised as ours by name alone, with no local record, takes the other branch and
        // cannot be cancelled from here.
        if (mine && job) {
            live.cancelable = job;
            live.key = "L:" + job->id();
        } else {
            // The serial, job id, owner and user together tell apart jobs of other people, for
            // which no local id exists.
            live.key = "B:" + board->serial + "/" + std::to_string(board->jobId) + "/" + board->jobOwner +
                       "/" + board->jobUser;
        }
        return live;
    }

    // C: this computer's job on the network, with no report from the printer.
    if (!job) {
        return std::nullopt;
    }
    Live live;
    live.who = you;
    live.mine = true;
    live.doc = job->name();
    ownNumbers(live, *job);
    live.cancelable = job;
    live.key = "L:" + job->id();
    auto state = job->state();
    // Rendering and sending are tested before flipping here, the other way round from the cable
    // case: while data is still being prepared or sent, the job shows as printing.
    if (state == JobState::rendering || state == JobState::sending) {
        live.title = L10n::t("status.live.printing.you");
        live.mode = HeroMode::printing;
    } else if (job->flipping()) {
        live.title = L10n::t("status.live.flip.you");
        live.mode = HeroMode::attention;
        live.hold = L10n::t("hint.flip");
    } else if (state == JobState::printing || state == JobState::held) {
        bool held = state == JobState::held;
        live.title = L10n::t(held ? "status.live.held.you" : "status.live.printing.you");
        live.mode = held ? HeroMode::attention : HeroMode::printing;
        auto message = job->message();
        // An empty message leaves `hold` unset, and build may then add the general held hint for a
        // held job.
        if (!message.empty()) {
            live.hold = message;
        }
        live.engine = !held;
    } else {
        // A job that is queued or finished is not live.
        return std::nullopt;
    }
    return live;
}

// Lists the printer's queue first, then the local jobs that the printer does not list. `seen`
// holds the ids already shown, starting with the live job, so a local job gets one line at most.
// The second result is how many further jobs the printer has beyond those it listed.
std::pair<std::vector<QueueLine>, std::int64_t> queueLines(const std::optional<BoardInfo>& board,
                                                           const Jobs& jobs, const std::optional<Live>& live,
                                                           std::string_view me) {
    std::vector<std::string> seen;
    if (live && live->cancelable) {
        seen.push_back(live->cancelable->id());
    }
    auto isSeen = [&](const std::string& id) {
        return std::find(seen.begin(), seen.end(), id) != seen.end();
    };
    Jobs active;
    for (const auto& job : jobs) {
        // Finished jobs are dropped before matching, so a queue entry cannot take over the name or
        // cancel id of one that is over.
        if (!job->isTerminal()) {
            active.push_back(job);
        }
    }

    std::vector<QueueLine> out;
    if (board) {
        for (std::size_t i = 0; i < board->queue.size(); ++i) {
            const auto& entry = board->queue[i];
            std::shared_ptr<JobRecord> match;
            for (const auto& job : active) {
                // Once a job is matched it is skipped. A second entry with the same id or tag is
                // then described by its own user and name.
                if (isSeen(job->id())) {
                    continue;
                }
                // Either number is enough for a match, but 0 means "none"; without the tests for
                // it, jobs that have no number yet would match entries that have none.
                if ((entry.id != 0 && entry.id == job->boardId()) ||
                    (entry.tag != 0 && entry.tag == job->tag())) {
                    match = job;
                    break;
                }
            }
            QueueLine line;
            line.n = static_cast<std::int64_t>(i) + 1;
            std::string key;
            if (match) {
                seen.push_back(match->id());
                line.mine = true;
                line.name = match->name();
                if (match->route() == "usb") {
                    line.name += usbMark;
                } else if (match->remote()) {
                    line.name += outsideMark(L10n::t("route.remote.short"));
                }
                key = match->messageKey();
                line.cancelId = match->id();
            } else {
                // Ours by name but with no local record: the line is marked as ours, yet has no
                // cancel id.
                line.mine = isMe(entry.user(), me);
                line.name = entry.name();
            }
            // The two excluded keys show the plain queued text. Cancelling is passed on through
            // the flag below instead of the tag.
            line.tag = (!key.empty() && key != "job.inline" && key != "job.canceling")
                           ? L10n::t(key)
                           : L10n::t("job.queued");
            if (line.mine) {
                line.who = L10n::t("status.job.of.you");
            } else {
                // The fallback is empty, so an entry without a user shows "?". Jobs from the relay
                // have that name put into the remote text.
                auto w = whoOf(entry.user(), "", me);
                line.who = entry.remote ? L10n::t("queue.remote", w) : w;
            }
            line.pages = entry.pages();
            line.canceling = key == "job.canceling";
            out.push_back(std::move(line));
        }
    }
    std::int64_t more = 0;
    if (board) {
        // With 9 jobs in total and 5 listed, 4 are left over. The lower bound covers a total that
        // is smaller than the list.
        more = std::max<std::int64_t>(board->queueTotal - static_cast<std::int64_t>(board->queue.size()), 0);
    }

    Jobs local;
    for (const auto& job : active) {
        auto state = job->state();
        bool usb = job->route() == "usb";
        // Queued and rendering jobs are listed for any route. Sending and printing count for cable
        // jobs alone: such a job can be in that state while the printer works on someone else's,
        // and would otherwise appear nowhere.
        if (!isSeen(job->id()) && (state == JobState::queued || state == JobState::rendering ||
                                   (usb && (state == JobState::sending || state == JobState::printing)))) {
            local.push_back(job);
        }
    }
    // Oldest first; jobs created at the same moment keep their order from the store.
    std::stable_sort(local.begin(), local.end(),
                     [](const auto& a, const auto& b) { return a->created() < b->created(); });
    auto printerLines = static_cast<std::int64_t>(out.size());
    for (std::size_t k = 0; k < local.size(); ++k) {
        const auto& job = local[k];
        QueueLine line;
        // Numbering goes on after the printer's lines: with 3 of them, the first local job is
        // number 4.
        line.n = printerLines + 1 + static_cast<std::int64_t>(k);
        line.who = L10n::t("status.job.of.you");
        line.name = job->name() + (job->route() == "usb" ? std::string(usbMark) : std::string());
        line.pages = std::max<std::int64_t>(job->pages(), 0);
        auto state = job->state();
        auto key = job->messageKey();
        // Only cable jobs get here in these states, after the live view went to another job, so
        // they are shown as waiting and not as printing.
        if (state == JobState::sending || state == JobState::printing) {
            line.tag = L10n::t("state.waiting");
        } else {
            line.tag = key.empty() ? L10n::t("status.local") : L10n::t(key);
        }
        line.mine = true;
        line.cancelId = job->id();
        line.canceling = key == "job.canceling";
        out.push_back(std::move(line));
    }
    return {std::move(out), more};
}

// Makes the two fact columns: the printer itself on the left, its connections on the right. `b` is
// the network record; the cable's record can supply pages and firmware but does not count as a
// Wi-Fi connection. Both columns are empty without a printer.
std::pair<std::vector<Fact>, std::vector<Fact>>
facts(bool hasPrinter, const std::string& host, const std::string& serial, const std::optional<BoardInfo>& b,
      const UsbState& usb, const std::string& printerName, const std::optional<Cloud>& cloud) {
    constexpr Palette::Argb connectedGreen = Palette::Argb{0xFF1F7A34};
    constexpr Palette::Argb warningOrange = Palette::Argb{0xFFE88A1A};
    if (!hasPrinter) {
        return {};
    }
    Fact cable{L10n::t("fact.usb"), "", std::nullopt};
    // The busy port is tested first, because a printer whose port is taken is also connected and
    // would otherwise show as fine.
    if (usb.connected && usb.portBusy) {
        cable.value = L10n::t("usb.inuse");
        cable.color = warningOrange;
    } else if (usb.connected) {
        cable.value = L10n::t("spec.usb.connected");
        cable.color = connectedGreen;
    } else if (!usb.other.empty()) {
        cable.value = L10n::t("spec.usb.other", nameOrSerial(usb.other));
        cable.color = warningOrange;
    } else {
        cable.value = L10n::t("usb.notconnected");
        cable.color = Palette::factLabel;
    }

    std::string name = printerName;
    // Without a given name the first available source is used: the record's host, the known host,
    // the name made from the serial, then the raw serial. shortHost is applied to whichever was
    // chosen.
    if (name.empty()) {
        std::string from;
        if (b) {
            from = b->host;
        } else if (!host.empty()) {
            from = host;
        } else if (!UsbState::nameFor(serial).empty()) {
            from = UsbState::nameFor(serial);
        } else {
            from = serial;
        }
        name = BoardInfo::shortHost(from);
    }
    std::vector<Fact> left{{L10n::t("fact.printer"), name, Palette::deep}};
    // The pointer refers into the arguments and is valid only during this call.
    const BoardInfo* record = b ? &*b : (usb.board ? &*usb.board : nullptr);
    if (record) {
        left.push_back({L10n::t("fact.pages"), Counts::pages(record->pagesPrinted), std::nullopt});
        if (!record->firmware.empty()) {
            left.push_back({L10n::t("fact.firmware"), "v" + record->firmware, std::nullopt});
        }
    }

    std::vector<Fact> right;
    // Over the relay the link facts replace both the Wi-Fi and the cable row, so `cable` is not
    // used.
    if (cloud) {
        right.push_back({L10n::t("fact.link"), cloud->link, cloud->linkColor});
        if (cloud->left) {
            right.push_back({L10n::t("fact.left"), cloud->left->first, cloud->left->second});
        }
    } else {
        if (b) {
            right.push_back({L10n::t("fact.wifi"), b->ip, connectedGreen});
        } else {
            right.push_back({L10n::t("fact.wifi"), L10n::t("wifi.notconnected"), Palette::factLabel});
        }
        right.push_back(std::move(cable));
    }
    return {std::move(left), std::move(right)};
}

// Describes the hero from the cable alone, as mode, title and sub line. build uses it when the
// printer cannot be reached over the network but is on the cable.
std::tuple<HeroMode, std::string, std::string>
usbHero(const UsbState& usb, std::optional<std::string_view> readyKey, std::int64_t n) {
    if (usb.ready()) {
        return {HeroMode::ready, L10n::t("hero.ready.usb"), readyKey ? L10n::t(*readyKey) : std::string()};
    }
    auto title = headlineOf(usb.key());
    // Tested before the faults because it has a mode of its own and gets no hint.
    if (usb.condition == PrinterCondition::unsupported) {
        return {HeroMode::error, title, ""};
    }
    auto c = usb.condition;
    if (usb.connected &&
        (c == PrinterCondition::paperOut || c == PrinterCondition::jam || c == PrinterCondition::coverOpen ||
         c == PrinterCondition::noCartridge || c == PrinterCondition::serviceError)) {
        // The hint follows key(), not the condition. While the port is busy the key is
        // "usb.inuse", which has no hint, so the sub line stays empty.
        return {c == PrinterCondition::serviceError ? HeroMode::error : HeroMode::attention, title,
                hint(usb.key(), n).value_or("")};
    }
    // What remains, such as an update or a busy port, counts as waiting.
    bool printing = c == PrinterCondition::printing || usb.printing;
    return {printing ? HeroMode::printing : HeroMode::waiting, title, ""};
}

// Translates a state key back into a fault, for cable jobs, which carry their state as a key. Keys
// that are not faults, the empty one included, give none.
MachineFault faultOf(std::string_view key) {
    if (key == "state.jam")
        return MachineFault::jam;
    if (key == "state.paper")
        return MachineFault::paper;
    if (key == "state.door")
        return MachineFault::door;
    if (key == "state.toner")
        return MachineFault::toner;
    if (key == "state.service")
        return MachineFault::service;
    if (key == "state.resuming")
        return MachineFault::resuming;
    if (key == "state.warmup")
        return MachineFault::warmup;
    if (key == "state.nomodel")
        return MachineFault::noModel;
    return MachineFault::none;
}

// Collects what the paper display needs. Offline gives an empty reading, so old counts are not
// shown as current. Without a live job only the fault is filled in.
PaperReading paperOf(const std::optional<Live>& live, HeroMode mode, const std::optional<BoardInfo>& record) {
    if (mode == HeroMode::offline) {
        return PaperReading::none();
    }
    auto recordFault = [&] { return record ? machineFaultOf(record->machineFault) : MachineFault::none; };
    PaperReading reading;
    if (!live) {
        reading.fault = recordFault();
        return reading;
    }
    reading.job = live->key;
    reading.sheetsOut = live->done;
    reading.sheets = live->total;
    reading.running = live->engine;
    // A cable job carries the fresher word on its own faults, so its state key is used in place of
    // the record.
    if (live->cancelable && live->cancelable->route() == "usb") {
        reading.fault = faultOf(live->cancelable->stateKey());
    } else {
        reading.fault = recordFault();
    }
    return reading;
}

// Runs in fixed steps, each using results of those before: the jobs choose the current one, that
// and the record give the live job, and the live job feeds the hero, queue and progress. The paper
// reading and the accent come last because they need the final mode.
StatusModel build(const Input& in) {
    StatusModel m;
    // 1. The printer's jobs: those bound to another printer are left out.
    Jobs printerJobs;
    for (const auto& job : in.jobs) {
        auto serial = job->printerSerial();
        // A job is dropped only if its 12-character serial differs from this printer's. Jobs with
        // no such serial stay in, and so do all jobs while this printer's serial is unknown.
        if (!in.serial.empty() && serial.size() == 12 && !sameSerial(serial, in.serial)) {
            continue;
        }
        printerJobs.push_back(job);
    }
    // 2. The current job.
    std::shared_ptr<JobRecord> current;
    for (const auto& job : printerJobs) {
        // The first running job in the store's order wins.
        if (running(job->state())) {
            current = job;
            break;
        }
    }
    // 3. The status record.
    const std::optional<BoardInfo>& record = in.b ? in.b : in.usb.board;
    // 4. The live board: this computer's relayed job is shown from the job store instead.
    std::optional<BoardInfo> liveBoard = record;
    // Clears only the copy given to liveJob; `record` keeps the report for the queue, the lights
    // and the paper.
    if (record && record->viaRemote && record->jobPhase != BoardJobPhase::idle &&
        record->jobVia == "remote" && isMe(record->jobUser, in.me)) {
        // Known means a job is current, or a finished relay job has the reported id. The second
        // case keeps a job that is over here from coming back as live while the printer's record
        // still names it.
        bool known = current != nullptr || std::any_of(in.jobs.begin(), in.jobs.end(), [&](const auto& job) {
                         return job->remote() && job->isTerminal() && job->boardId() != 0 &&
                                job->boardId() == record->jobId;
                     });
        if (known) {
            liveBoard.reset();
        }
    }
    // 5. The live job.
    std::optional<Live> live;
    // Without a printer set up, a job is shown as live only while a cable job is current.
    if (in.hasPrinter || (current && current->route() == "usb")) {
        live = liveJob(liveBoard, current, in.me, in.waitMinutes);
    }

    // 6. The hero.
    const auto& s = in.s;
    const bool offline = s.key() == "state.offline";
    // Set when the hero shows a machine fault. It later stops the bar's movement and keeps the
    // job's hold text out, as the hero already explains the stop.
    bool fault = false;
    // Reads `live` without a test, so it may be called only in branches where a live job exists.
    auto fromLive = [&] {
        m.mode = live->mode;
        m.title = live->title;
        m.sub = live->doc;
    };
    std::optional<MachineState> cableState;
    if (in.usb.board) {
        cableState = MachineState::from(*in.usb.board);
    }
    // The first matching branch decides the hero. Our own cable job comes first, since it can run
    // whatever the network says.
    if (live && live->cancelable && live->cancelable->route() == "usb") {
        fromLive();
    } else if (offline && in.usb.connected) {
        // The cable's record can name a fault that the cable condition does not flag as needing a
        // person. That fault is shown here; the flagged ones go to usbHero.
        if (cableState && !in.usb.needsHand() &&
            (cableState->severity() == Severity::attention || cableState->severity() == Severity::error) &&
            cableState->fault() != MachineFault::none) {
            m.mode = modeOfSeverity(cableState->severity());
            m.title = std::string(L10n::headline(stateText(*cableState)));
            m.sub = lines(hint(cableState->key(), in.waitMinutes).value_or(""), jobLine(live));
            fault = true;
        } else if (in.usb.needsHand() || !live) {
            std::tie(m.mode, m.title, m.sub) = usbHero(in.usb, "hero.ready.usb.nowifi", in.waitMinutes);
        } else {
            fromLive();
        }
    } else if (!in.hasPrinter) {
        m.mode = HeroMode::offline;
        m.title = L10n::t("job.noprinter");
    } else if (s.key() == MachineState::otaKey || s.key() == MachineState::otaRestartKey) {
        m.mode = HeroMode::waiting;
        m.title = stateText(s);
        m.sub = hint(s.key(), in.waitMinutes).value_or("");
    } else if (offline) {
        m.mode = HeroMode::offline;
        if (in.cloud && in.cloud->whyKey) {
            auto text = L10n::t(*in.cloud->whyKey);
            // A reason written as "title – detail" is split at the first such dash, and the detail
            // goes to the sub line. Without a dash, or with one at the very start, the whole text
            // is the title.
            auto split = text.find(" \u2013 ");
            if (split != std::string::npos && split > 0) {
                m.title = text.substr(0, split);
                m.sub = RemoteText::cap(
                    std::string_view(text).substr(split + std::string_view(" \u2013 ").size()));
            } else {
                m.title = text;
            }
        } else {
            m.title = stateText(s);
            // With the wrong printer on the cable, naming it helps more than the general offline
            // hint.
            if (!in.usb.connected && !in.usb.other.empty()) {
                m.sub = L10n::t("hint.offline.otherusb", nameOrSerial(in.usb.other));
            } else {
                m.sub = hint(s.key(), in.waitMinutes).value_or("");
            }
        }
    } else if ((s.severity() == Severity::attention || s.severity() == Severity::error) &&
               s.fault() != MachineFault::none) {
        // A fault takes the hero even while a job is live; the job then appears in the line under
        // the hint.
        m.mode = modeOfSeverity(s.severity());
        m.title = std::string(L10n::headline(stateText(s)));
        m.sub = lines(hint(s.key(), in.waitMinutes).value_or(""), jobLine(live));
        fault = true;
    } else if (live) {
        fromLive();
        auto heldHint = hint("state.held", in.waitMinutes);
        // A job that needs attention but gives no reason gets the general held hint. One with a
        // reason has it passed on as `hold` further down.
        if (live->mode == HeroMode::attention && (!live->hold || live->hold->empty()) && heldHint) {
            m.sub = live->doc.empty() ? *heldHint : live->doc + "\n" + *heldHint;
        }
    } else if (s.severity() == Severity::ok) {
        m.mode = HeroMode::ready;
        if (in.b && in.b->viaRemote) {
            m.title = L10n::t("hero.ready.remote");
            m.sub = L10n::t("hero.route.remote");
        } else if (in.usb.ready()) {
            m.title = L10n::t("hero.ready");
        } else if (in.usb.connected) {
            m.title = L10n::t("hero.ready.wifi");
            // Printing over Wi-Fi works, so the hero stays ready and the cable's trouble goes to
            // the sub line.
            m.sub = "USB \u00B7 " + headlineOf(in.usb.key());
        } else if (in.usb.otherPrinter()) {
            m.title = L10n::t("hero.ready.wifi");
            m.sub = L10n::t("hero.usb.otherprinter", nameOrSerial(in.usb.other));
        } else {
            m.title = L10n::t("hero.ready.wifi");
        }
    } else {
        // Attention and error arrive here only without a fault; with one they were handled above.
        switch (s.severity()) {
        case Severity::busy:
            m.mode = HeroMode::printing;
            break;
        case Severity::attention:
            m.mode = HeroMode::attention;
            break;
        case Severity::error:
            m.mode = HeroMode::error;
            break;
        default:
            m.mode = HeroMode::waiting;
            break;
        }
        m.title = std::string(L10n::headline(stateText(s)));
        m.sub = hint(s.key(), in.waitMinutes).value_or("");
    }

    // The print queue's jobs go to another program while it holds the spool port.
    if (in.printPortHeld)
        m.sub = lines(m.sub, L10n::t("status.port.held"));

    // 7-8. Link lights and tool tips.
    const bool online = in.hasPrinter && !offline;
    // Uses the network record and not the cable's, because the phase drives the Wi-Fi light.
    auto phase = in.b ? boardJobPhaseOf(in.b->jobPhase) : BoardJobPhase::idle;
    const bool phaseMoving = phase == BoardJobPhase::receiving || phase == BoardJobPhase::printing;
    const bool networkBusy =
        current && current->route() != "usb" &&
        (current->state() == JobState::rendering || current->state() == JobState::sending);
    const bool outsideJobOnLan = in.b && !in.b->viaRemote && in.b->jobVia == "remote";
    m.wifi = online;
    m.cloud = in.cloud.has_value();
    m.usb = in.usb.connected;
    // The cable light flows for our own cable job or for any job the printer says came by USB.
    m.usbFlow =
        in.usb.connected && ((current && current->route() == "usb") ||
                             (record && record->jobPhase != BoardJobPhase::idle && record->jobVia == "usb"));
    if (!online) {
        m.wifiFlow = false;
    } else if (in.cloud) {
        // Over the relay the light follows our own job alone; what the printer does for others
        // does not pass through this link.
        m.wifiFlow = current && current->route() != "usb" &&
                     (current->state() == JobState::rendering || current->state() == JobState::sending ||
                      current->state() == JobState::printing);
    } else if (outsideJobOnLan) {
        // A job from outside decides by the printer's phase while it is active. Only when the
        // printer is idle does our own sending count.
        m.wifiFlow = phase == BoardJobPhase::idle ? networkBusy : phaseMoving;
    } else {
        m.wifiFlow = phaseMoving || networkBusy;
    }
    m.cloudJob = online && !in.cloud && outsideJobOnLan && phase != BoardJobPhase::idle;

    if (in.cloud) {
        m.wifiTip = in.cloud->link;
    } else if (online && in.b && in.b->viaDirectAp) {
        m.wifiTip = L10n::t("spec.link.direct") + " \u00B7 " + in.b->ip;
    } else if (online && in.b) {
        // The network's name may be in a right-to-left script, so it is isolated, and the signal
        // strength is kept left to right so that its minus sign stays in front.
        m.wifiTip = "Wi-Fi \u00B7 " + Bidi::isolate(in.b->ssid) + " \u00B7 " +
                    Bidi::leftToRight(std::to_string(in.b->rssi) + " dBm") + " \u00B7 " + in.b->ip;
    } else {
        m.wifiTip = "Wi-Fi \u00B7 " + L10n::t(in.hasPrinter ? "wifi.notconnected" : "job.noprinter");
    }
    if (in.usb.connected) {
        m.usbTip = "USB \u00B7 " + nameOrSerial(in.usb.serial) + " \u00B7 " + headlineOf(in.usb.key());
    } else if (in.usb.other.empty()) {
        m.usbTip = "USB \u00B7 " + L10n::t("usb.notconnected");
    } else {
        m.usbTip = "USB \u00B7 " + L10n::t("spec.usb.other", nameOrSerial(in.usb.other));
    }

    // 9-10. Queue and facts.
    std::tie(m.queue, m.more) = queueLines(record, printerJobs, live, in.me);
    std::tie(m.factsLeft, m.factsRight) =
        facts(in.hasPrinter, in.host, in.serial, in.b, in.usb, in.printerName, in.cloud);

    // 11. Progress, job targets, tray gate and paper.
    if (live) {
        m.showBar = live->bar;
        // 3 of 12 pages give 0.25. An unknown total gives 0 instead of a division by zero, and a
        // count above the total stops at 1.
        m.fraction = live->total < 1 ? 0 : std::clamp(double(live->done) / double(live->total), 0.0, 1.0);
        m.indeterminate = live->indeterminate || live->total == 0;
        m.barMoving = (live->mode == HeroMode::receiving || live->mode == HeroMode::printing) && !fault;
        // With no total the text names just the pages done, and nothing at all before the first
        // one.
        if (live->total < 1) {
            m.pagesText = live->done < 1 ? "" : Counts::pagesPrinted(live->done);
        } else {
            m.pagesText = Counts::pagesOf(live->done, live->total);
        }
        if (live->cancelable) {
            m.cancelId = live->cancelable->id();
            // The id stays set while a cancel is under way, but the button is disabled so that it
            // is not asked for twice.
            m.cancelEnabled = live->cancelable->messageKey() != "job.canceling";
            if (live->cancelable->flipping()) {
                m.continueId = live->cancelable->id();
            }
        }
        // An empty hold text is dropped here, so the model carries either a real reason or none.
        if (!fault && live->hold && !live->hold->empty()) {
            m.hold = live->hold;
        }
    }
    // Through the relay the gate stays off, whatever the record says.
    m.trayGate = record && record->trayGate && !record->viaRemote;
    m.paper = paperOf(live, m.mode, record);
    m.accent = accentOf(m.mode);
    return m;
}

} // namespace vantrel::StatusLogic
