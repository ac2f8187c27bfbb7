// The required-update sheet's states, drawn over an empty window area as the main window hosts it.
#include "Firmware/FwForceView.h"
#include "Firmware/FwSheet.h"
#include "ScreenRegistry.h"
#include "Text/L10n.h"

#include <QApplication>

namespace vantrel::screens {

namespace {

FwSheetFacts sample(FwPhase phase, int pct = 0) {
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

QImage draw(const FwSheetFacts& facts) {
    FwForceView sheet;
    sheet.setLayoutDirection(QApplication::layoutDirection());
    sheet.resize(720, 520);
    sheet.show(deriveSheet(facts));
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.QWidget::show();
    QApplication::processEvents();
    return sheet.grab().toImage();
}

const Register offer{"fwsheet", "offer", [] { return draw(sample(FwPhase::idle)); }};
const Register downloading{"fwsheet", "downloading", [] { return draw(sample(FwPhase::downloading, 64)); }};
const Register uploading{"fwsheet", "uploading", [] { return draw(sample(FwPhase::uploading, 42)); }};
const Register verifying{"fwsheet", "verifying", [] { return draw(sample(FwPhase::verifying, 100)); }};
const Register waiting{"fwsheet", "waiting", [] {
                           auto f = sample(FwPhase::idle);
                           f.waiting = true;
                           return draw(f);
                       }};
const Register other{"fwsheet", "other-device", [] {
                         auto f = sample(FwPhase::idle);
                         f.record->ota = 2;
                         return draw(f);
                     }};
const Register failed{"fwsheet", "failed", [] {
                          auto f = sample(FwPhase::failed);
                          f.ui.errorKey = "fw.err.timeout";
                          f.ui.direct = true;
                          return draw(f);
                      }};
const Register unknown{"fwsheet", "unknown-versions", [] {
                           auto f = sample(FwPhase::idle);
                           f.printerVersion.clear();
                           f.release.reset();
                           return draw(f);
                       }};

} // namespace

} // namespace vantrel::screens
