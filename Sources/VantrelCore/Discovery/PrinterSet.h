// The one way the app writes a setting that lives in the printer (its name, its
// print alignment): a protocol session over a link the caller opens, checked to
// be the requested printer at level 3 or higher, authenticated; the caller's
// body sends the one setting request. The outcome is logged ("printer <serial>:
// set key <k> -> done" or "-> refused <code> <message>"), a change is followed by
// a fresh status read, and the link is closed on every path once opened.
//
// Runs on a thread of the blocking bridge; cancelling the calling task closes
// the link, and the run throws (the cancellation or the session's error).
#pragma once

#include "Base/Error.h"
#include "Status/BoardInfo.h"
#include "Vtl/VtlLink.h"
#include "Vtl/VtlMessages.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class VtlClient;

namespace PrinterSet {

// "the printer's firmware cannot keep a name or an alignment"
VANTREL_ERROR(NotSupported);
// "the printer there is <announced>, not <asked for>"
VANTREL_ERROR(WrongPrinter);

struct Outcome {
    VtlSetResult result;
    std::optional<BoardInfo> status; // read after a change; none when refused or unreadable
};

Outcome run(const std::string& serial, const std::string& clientName,
            const std::function<std::shared_ptr<VtlLink>()>& connect,
            const std::function<VtlSetResult(VtlClient&)>& body);

} // namespace PrinterSet

} // namespace vantrel
