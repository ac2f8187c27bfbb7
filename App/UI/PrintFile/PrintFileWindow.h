// One print-a-file window: the preview pane and the options pane around the window's model, or a
// small card with the reason when the pick was refused. It handles the window's keys (Return and
// Enter print, Escape closes, Home/End/Page Up/Page Down/arrows move through the pages unless a
// field is being edited), prints (hands the choice over; the window closes only when a job was
// queued, else it shows why it stays), and closes once: the model stops, the owner hears whether
// it printed, and a Word or Excel document's work folder goes once no layout can still use it.
// Main actor only.
#pragma once

#include "PrintFile/PrintFileModel.h"
#include "Runtime/Observable.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace vantrel {

class LanguageDirection;
class OptionsPane;
class PreviewPane;

class PrintFileWindow : public QWidget {
public:
    // True when a job was queued.
    using Print = std::function<bool(const PrintChoice&)>;
    using Closed = std::function<void(bool printed)>;

    struct Parts {
        PrintFileModel::Seams seams;
        const Observable<std::int64_t>* dirRev = nullptr; // the printer list's revision
        QRect screen;                                     // the primary screen's available area when empty
    };

    PrintFileWindow(FilePick pick, std::shared_ptr<PrintFileHost> host, Print onPrint, Closed onClosed,
                    Parts parts);
    ~PrintFileWindow() override;

    // The window's size and minimum for a screen's available area (a refusal's card aside).
    static QSize openSize(const QRect& screen);
    static QSize minimumFor(const QRect& screen);

    PrintFileModel& model() { return *model_; }
    OptionsPane* options() const { return options_; }
    PreviewPane* preview() const { return preview_; }
    bool printed() const { return printed_; }

    // Brings the window forward with the focus.
    void front();
    // Starts the model's work.
    void start();
    // The print action (the Print button, Return and Enter).
    void print();
    // The window's keys; true when the key was used.
    bool key(int key);
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closed();

    std::unique_ptr<PrintFileModel> model_;
    Print onPrint_;
    Closed onClosed_;
    std::unique_ptr<LanguageDirection> direction_;
    PreviewPane* preview_ = nullptr;
    OptionsPane* options_ = nullptr;
    Connection changes_;
    Connection dirRev_;
    bool printed_ = false;
    bool closed_ = false;
    bool keys_ = false;
    int language_ = 0;
};

} // namespace vantrel
