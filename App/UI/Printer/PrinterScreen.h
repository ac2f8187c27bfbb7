// The Printer tab: a scrolling page with the header card (the chosen printer's name, the count of
// printers found, rename and forget), the printer picker while it is open, and either a dimmed
// placeholder (no printer chosen) or the chosen printer's cards (printer, Wi-Fi or connection, USB
// cable; two columns when two cards of 354 fit side by side), then the remote-office card when the
// printer offers it. It asks five questions (stop using, remove a joined printer, update the
// firmware, the update drive's steps, copy onto the drive), each acting on the value it was asked
// about, and opens the rename sheet.
//
// The page keeps only its own view state (picker open, the open questions, the directory watch):
// every redraw reads the facts afresh (`Ports::facts`) and parts are made again only when what
// they show changed. It holds a watch on the printer directory's refresh loop only while it is
// shown in a visible window.
//
// Pieces other views supply (`Pieces`; an empty one leaves its place empty): the rows of joined
// printers in the picker, the connection card's rows, the firmware line inside the printer card,
// the rename and forget buttons, the rename sheet and the remote-office card. Main actor only.
#pragma once

#include "Driver/PrintersFace.h"
#include "Driver/RemoteFace.h"
#include "Printer/PageModel.h"
#include "Printer/PickerList.h"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace vantrel {

class FwManager;
class Shell;
class SpecCard;

class PrinterScreen : public QScrollArea {
public:
    // What the page reads and what its actions call: the app's driver, firmware manager and shell
    // (`forApp`), or a test's own.
    struct Ports {
        std::function<PrinterFacts()> facts;
        std::function<void(const BoardInfo&)> choose;
        std::function<void(const std::string& serial)> chooseCable;
        std::function<void(const RemotePrinter&)> useCloud;
        std::function<void()> forget;
        std::function<void(const std::string& id)> forgetRemote;
        std::function<void()> sweep; // one full sweep, on a task
        std::function<void()> lookOutside;
        std::function<void()> checkIfStale;
        WatchHold::Take watch;
        std::function<void()> join; // asks the shell for the join sheet, without a link
        std::function<void(const BoardInfo&, const FwManifest&)> startUpdate;
        std::function<void(const FwManifest&)> copyToDrive;
        std::function<std::string()> driveRoot; // the mounted update drive's root; empty: none
        std::function<std::optional<BoardInfo>(const std::string& serial)> network;
        std::function<bool()> windowVisible;
    };

    // The firmware line's three calls into the page's questions.
    struct FirmwareCalls {
        std::function<void(const BoardInfo&, const FwManifest&)> onUpdate;
        std::function<void(FwOfferKind, const FwManifest&)> onSteps;
        std::function<void(const FwManifest&)> onCopy;
    };

    struct Pieces {
        PickerList::CloudRowMaker cloudRow;
        // The connection card's rows for a printer reached only through the relay (made once per
        // chosen printer; they follow the driver themselves).
        std::function<QWidget*(QWidget* parent)> cloudRows;
        // The firmware line of the printer card (made once; it reads the driver's record and the
        // firmware manager itself and redraws on their changes).
        std::function<QWidget*(const FirmwareCalls& calls, QWidget* parent)> firmwareLine;
        std::function<QWidget*(std::function<void()> action, QWidget* parent)> renameButton;
        std::function<QWidget*(std::function<void()> action, QWidget* parent)> forgetButton;
        // The rename sheet; the page opens it window-modal and closes it through `onClose`.
        std::function<QDialog*(const PrinterPage::RenameTarget& target, std::function<void()> onClose,
                               QWidget* parent)>
            renameSheet;
        // The remote-office card for a record (made again when the record's printer changes).
        std::function<QWidget*(const BoardInfo& record, QWidget* parent)> officeCard;
    };

    PrinterScreen(Ports ports, Pieces pieces, QWidget* parent = nullptr);
    ~PrinterScreen() override;

    // The page over the app's driver, firmware manager (none before it runs) and shell; it redraws
    // on their changes and on a change of language.
    static PrinterScreen* forApp(PrintersFace printers, std::function<FwManager*()> fw, Shell& shell,
                                 Pieces pieces, QWidget* parent);
    // The pieces the app plugs in (the remote-office card; the others as they exist).
    static Pieces appPieces(PrintersFace printers, RemoteFace remote, std::function<FwManager*()> fw);

    // Reads the facts and redraws what changed; `refreshSoon` does it once the event loop turns.
    void refresh();
    void refreshSoon();
    // The window was shown or hidden.
    void windowVisible(bool visible);

    // The page as last drawn, and its parts (tests).
    const PageView& view() const { return view_; }
    bool pickerOpen() const { return open_; }
    void setPickerOpen(bool open);
    bool watching() const { return hold_.held(); }
    PickerList* picker() const { return picker_; }
    SpecCard* printerCard() const { return printerCard_; }
    SpecCard* secondCard() const { return secondCard_; }
    SpecCard* usbCard() const { return usbCard_; }
    QWidget* placeholder() const { return placeholder_; }
    QWidget* officeCard() const { return office_; }
    QAbstractButton* titleButton() const { return titleButton_; }
    ElidedLabel* titleLabel() const { return title_; }
    QLabel* statusLabel() const { return status_; }
    QWidget* renameButton() const { return rename_; }
    QWidget* forgetButton() const { return forget_; }
    bool twoColumns() const { return twoColumns_; }
    // The open question of a kind, and the rename sheet.
    QMessageBox* question(PrinterQuestion::Kind kind) const;
    QDialog* renameSheet() const { return sheet_; }
    // Parts made since the page was built: picker rows and card lines.
    int rowsMade() const;

    // The questions, as the header, the picker and the firmware line ask them.
    void askForget();
    void askForgetCloud(const RemotePrinter& printer);
    void askUpdate(const BoardInfo& record, const FwManifest& release);
    void showSteps(FwOfferKind offer, const FwManifest& release);
    void askCopy(const FwManifest& release);
    void openRename();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    void drawHeader(const HeaderView& h);
    void drawBody(const PageView& v, const PrinterFacts& facts);
    void placeCards();
    void ask(PrinterQuestion question);
    void pick(const PrinterChoice& choice);
    void pickCloud(const RemotePrinter& printer);

    Ports ports_;
    Pieces pieces_;
    WatchHold hold_;
    bool open_ = false;
    bool drawn_ = false;
    bool refreshQueued_ = false;
    PageView view_;
    std::string chosenUpper_;

    QWidget* page_;
    QVBoxLayout* column_;
    QWidget* headerCard_;
    QAbstractButton* titleButton_;
    ElidedLabel* label_;
    ElidedLabel* title_;
    QWidget* arrow_;
    QLabel* status_;
    QWidget* rename_ = nullptr;
    QWidget* forget_ = nullptr;
    PickerList* picker_;
    QWidget* placeholder_;
    QWidget* cards_;
    SpecCard* printerCard_;
    SpecCard* secondCard_;
    SpecCard* usbCard_;
    bool twoColumns_ = false;
    bool cloudCard_ = false;
    std::string cloudRowsFor_;
    QPointer<QWidget> office_;
    std::optional<std::string> officeFor_;
    std::vector<std::pair<PrinterQuestion::Kind, QPointer<QMessageBox>>> questions_;
    QPointer<QDialog> sheet_;
    std::vector<std::function<void()>> disconnect_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
