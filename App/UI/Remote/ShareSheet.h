// The share sheet: a window-modal dialog over the window of its card. It draws its model
// (`ShareModel`): the choice of duration, the QR code with its link and countdown while the code is
// offered, and who joined. Closing it in any way takes an offered code back.
#pragma once

#include "Remote/ShareModel.h"
#include "Runtime/Signal.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <string>

namespace vantrel {

class ShareSheet : public QDialog {
public:
    static constexpr int qrSide = 196;

    ShareSheet(RemoteFace remote, const BoardInfo& b, bool own, QWidget* parent = nullptr);
    ~ShareSheet() override;

    ShareModel& model() { return *model_; }
    // The QR picture of the offered link (null while none is offered).
    const QImage& qr() const { return qr_; }
    void done(int result) override;

protected:
    // Return makes a code on the choice face (the primary button); Escape closes.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    // The sheet's texts but its countdown line, as one string: while they stay, a change moves
    // only that line, in place.
    std::string face() const;
    QString countdownLine() const;

    RemoteFace remote_;
    std::unique_ptr<ShareModel> model_;
    Connection listen_;
    QPointer<QWidget> content_;
    QPointer<QLabel> countdown_;
    std::string face_; // of the content shown
    std::string qrOf_;
    QImage qr_;
    bool closed_ = false;
};

} // namespace vantrel
