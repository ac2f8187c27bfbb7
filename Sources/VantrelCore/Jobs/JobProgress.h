// One report of a running print job.
#pragma once

#include "Status/PrinterCondition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vantrel {

class JobProgress {
public:
    JobProgress(std::string phase, std::int64_t page, std::int64_t pages, std::int64_t wireBytes,
                std::optional<std::string> message, std::int64_t printed)
        : phase_(std::move(phase)), page_(page), pages_(pages), wireBytes_(wireBytes),
          message_(std::move(message)), printed_(printed) {}

    // "render", "queued", "sent", "printing", "held" or "flip".
    const std::string& phase() const { return phase_; }
    // The page the report is about (1-based), or the pages sent so far, or 0 while in line.
    std::int64_t page() const { return page_; }
    std::int64_t pages() const { return pages_; }
    std::int64_t wireBytes() const { return wireBytes_; }
    // The position in the printer's line while queued; the printer's hold sentence while held.
    const std::optional<std::string>& message() const { return message_; }
    std::int64_t printed() const { return printed_; }

    // The printer's hold class while held (2 paper, 3 jam, 4 cover, 5 toner), else 0.
    std::int64_t hold = 0;
    // While queued: the "state." key of a fault that needs a person at the printer.
    std::optional<std::string> lineKey;
    // The printer's id of the job (its ticket while in line); 0 while there is none.
    std::uint32_t boardId = 0;

    // The printer-state key: "state.paper", "state.jam", "state.door" or "state.toner"
    // for hold classes 2 to 5, otherwise `lineKey`.
    std::optional<std::string> stateKey() const;
    // The condition that the hold class shows; nothing for any other class.
    std::optional<PrinterCondition> condition() const;

private:
    std::string phase_;
    std::int64_t page_;
    std::int64_t pages_;
    std::int64_t wireBytes_;
    std::optional<std::string> message_;
    std::int64_t printed_;
};

} // namespace vantrel
