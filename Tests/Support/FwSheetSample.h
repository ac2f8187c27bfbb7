// The required-update sheet's facts in the plain case: the chosen printer A1B2C3D4E5F6, named
// "Office printer", runs firmware 2.4.1 and release 2.5.0 is on offer; no other device updates it.
// For the sheet's tests and its pictures in vantrel-screens.
#pragma once

#include "Firmware/FwSheet.h"

namespace vantrel::test {

inline FwSheetFacts fwSheetSample(FwPhase phase, int pct = 0) {
    FwSheetFacts f;
    f.ui.phase = phase;
    f.ui.pct = pct;
    f.ui.serial = "A1B2C3D4E5F6";
    f.chosenSerial = "A1B2C3D4E5F6";
    f.printerVersion = "2.4.1";
    f.release = FwManifest{};
    f.release->version = "2.5.0";
    f.name = "Office printer";
    BoardInfo record;
    record.serial = "A1B2C3D4E5F6";
    record.firmware = "2.4.1";
    record.ota = 0;
    f.record = record;
    return f;
}

} // namespace vantrel::test
