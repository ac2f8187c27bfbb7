// Turns everything the app knows about the chosen printer (its last status record,
// the machine state shown for it, the USB cable, the job store, the relay facts)
// into one `StatusModel`. Pure and synchronous: no clock, no files, no settings; the
// same arguments always give the same model. Texts come from `L10n` in the current
// language. Called on the main actor; reads the job records' locked getters only.
#pragma once

#include "Jobs/JobRecord.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Status/UsbState.h"
#include "StatusLogic/StatusModel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantrel::StatusLogic {

using Jobs = std::vector<std::shared_ptr<JobRecord>>;

// The relay facts of a printer reached only from outside, made by the app shell.
struct Cloud {
    std::optional<std::string> whyKey; // why the printer cannot be reached directly
    std::string link;                  // the connection line
    Palette::Argb linkColor = Palette::factValue;
    std::optional<std::pair<std::string, Palette::Argb>> left; // how long it may still be used

    bool operator==(const Cloud&) const = default;
};

// One live job: what is being printed or held right now.
struct Live {
    std::string title;
    std::string who;
    bool mine = false; // this computer's own job: its lines say "your job"
    std::string doc;   // the document's name with its route marks
    std::int64_t done = 0;
    std::int64_t total = 0; // 0 when the count is missing
    bool indeterminate = false;
    HeroMode mode = HeroMode::printing;
    std::shared_ptr<JobRecord> cancelable; // this computer's record of the job
    std::optional<std::string> hold;
    bool bar = true;
    std::string key;     // the job's identity for the paper animation
    bool engine = false; // the printer's engine feeds paper
};

struct Input {
    bool hasPrinter = false;
    std::string host;   // remembered host name of the chosen printer
    std::string ip;     // remembered address; part of no decision
    std::string serial; // the chosen printer's serial
    std::optional<BoardInfo> b;
    MachineState s = MachineState::offline();
    UsbState usb;
    Jobs jobs; // in the store's order
    std::string me;
    std::int64_t waitMinutes = 10;
    std::string printerName;
    std::optional<Cloud> cloud;
    bool printPortHeld = false; // another program holds the spool port
};

StatusModel build(const Input& in);

// The hint of a "state." key ("state.jam" -> the text of "hint.jam", "{0}" filled with `n`, the
// minutes a job waits for its printer: "10 minutes"); nothing for another key or a key without a hint.
std::optional<std::string> hint(std::string_view key, std::int64_t n);
Palette::Argb accentOf(HeroMode mode);

// Whether a user name in a printer record is this computer's.
bool isMe(std::string_view who, std::string_view me);
std::string whoOf(std::string_view user, std::string_view fallback, std::string_view me);
std::optional<Live> liveJob(const std::optional<BoardInfo>& board, const std::shared_ptr<JobRecord>& job,
                            std::string_view me, std::int64_t waitMinutes);
std::pair<std::vector<QueueLine>, std::int64_t> queueLines(const std::optional<BoardInfo>& board,
                                                           const Jobs& jobs, const std::optional<Live>& live,
                                                           std::string_view me);
std::pair<std::vector<Fact>, std::vector<Fact>>
facts(bool hasPrinter, const std::string& host, const std::string& serial, const std::optional<BoardInfo>& b,
      const UsbState& usb, const std::string& printerName, const std::optional<Cloud>& cloud);
// The hero of the printer on the cable.
std::tuple<HeroMode, std::string, std::string>
usbHero(const UsbState& usb, std::optional<std::string_view> readyKey, std::int64_t n);
PaperReading paperOf(const std::optional<Live>& live, HeroMode mode, const std::optional<BoardInfo>& record);
MachineFault faultOf(std::string_view stateKey);

} // namespace vantrel::StatusLogic
