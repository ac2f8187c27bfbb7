// The card "Printing from outside" of the chosen printer on the Printer screen: the switch, the line
// on the printer's relay link, sharing (the share sheet, in its own mode for "use this computer"),
// the details panel and the joined devices. It draws its model (`OfficeCardModel`) and redraws on
// every change; the model asks the printer every 5 s while the card is on screen.
#pragma once

#include "Kit/Card.h"
#include "Remote/OfficeCardModel.h"
#include "Remote/OfficeViews.h"
#include "Runtime/Signal.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace vantrel {

class ShareSheet;

class RemoteOfficeCard : public Card {
public:
    struct Hooks {
        OfficeCardModel::Confirm confirm; // the on/off question; default: a message box
        OfficeViews::Ask ask;             // remove and block questions; default: a message box
        // The moment the details panel reads "today" from (ms since 1970); default: the clock's.
        std::function<std::int64_t()> wallMs;
    };

    RemoteOfficeCard(RemoteFace remote, BoardInfo b, Hooks hooks = {}, QWidget* parent = nullptr);
    ~RemoteOfficeCard() override;

    OfficeCardModel& model() { return *model_; }
    // The share sheet while it is open.
    ShareSheet* shareSheet() const;
    // The on/off question with a "wipe" check box behind "off".
    static OfficeCardModel::Confirm messageBoxConfirm(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void syncSheet();

    RemoteFace remote_;
    Hooks hooks_;
    std::unique_ptr<OfficeCardModel> model_;
    Connection listen_;
    QPointer<QWidget> content_;
    QPointer<ShareSheet> sheet_;
};

} // namespace vantrel
