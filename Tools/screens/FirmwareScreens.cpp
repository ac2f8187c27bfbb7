// The required-update sheet's states, drawn over an empty window area as the main window hosts it.
#include "Firmware/FwForceView.h"
#include "Firmware/FwSheet.h"
#include "ScreenRegistry.h"
#include "Support/FwSheetSample.h"
#include "Text/L10n.h"

#include <QApplication>

namespace vantrel::screens {

namespace {

using test::fwSheetSample;

// Renders the required-update sheet to an image for each registered "fwsheet" state. A
// registration takes sample facts for a phase, alters them where the state calls for it, and
// passes them to draw, which runs them through deriveSheet and shows the result in a view of its
// own. As the view is a local of draw, one picture leaves no widget behind for the next.
QImage draw(const FwSheetFacts& facts) {
    FwForceView sheet;
    sheet.setLayoutDirection(QApplication::layoutDirection());
    sheet.resize(720, 520);
    sheet.show(deriveSheet(facts));
    // The attribute must be set before the widget is shown: the sheet then counts as visible and
    // gets its layout, but no window appears on the desktop.
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    // The qualified call picks QWidget's plain show, as the sheet's own show is the one that takes
    // the derived content.
    sheet.QWidget::show();
    QApplication::processEvents();
    return sheet.grab().toImage();
}

const Register sheetOffer{"fwsheet", "offer", [] { return draw(fwSheetSample(FwPhase::idle)); }};
const Register sheetDownloading{"fwsheet", "downloading",
                                [] { return draw(fwSheetSample(FwPhase::downloading, 64)); }};
const Register sheetUploading{"fwsheet", "uploading",
                              [] { return draw(fwSheetSample(FwPhase::uploading, 42)); }};
const Register sheetVerifying{"fwsheet", "verifying",
                              [] { return draw(fwSheetSample(FwPhase::verifying, 100)); }};
const Register sheetWaiting{"fwsheet", "waiting", [] {
                                auto f = fwSheetSample(FwPhase::idle);
                                f.waiting = true;
                                return draw(f);
                            }};
const Register sheetOther{"fwsheet", "other-device", [] {
                              auto f = fwSheetSample(FwPhase::idle);
                              // Writes through the sample's record, so this state relies on
                              // fwSheetSample filling it in for the idle phase.
                              f.record->ota = 2;
                              return draw(f);
                          }};
const Register sheetFailed{"fwsheet", "failed", [] {
                               auto f = fwSheetSample(FwPhase::failed);
                               f.ui.errorKey = "fw.err.timeout";
                               f.ui.direct = true;
                               return draw(f);
                           }};
const Register sheetUnknown{"fwsheet", "unknown-versions", [] {
                                auto f = fwSheetSample(FwPhase::idle);
                                f.printerVersion.clear();
                                f.release.reset();
                                return draw(f);
                            }};

} // namespace

} // namespace vantrel::screens
