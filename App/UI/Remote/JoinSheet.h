// The join sheet: a dialog that adds a printer shared from elsewhere from an invitation link, typed,
// pasted, opened with the app or read from a picture of its QR code. It draws its model
// (`JoinModel`); joining always waits for the user's Add. A host shows it for a pending join request
// (`JoinSheet::watch` does that for the shell's requests).
#pragma once

#include "Remote/JoinModel.h"
#include "Runtime/Signal.h"

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace vantrel {

class KelButton;
class Shell;

class JoinSheet : public QDialog {
public:
    struct Hooks {
        // The picture the user chose; nothing when cancelled. Default: an open panel for the
        // formats the image readers know.
        std::function<std::optional<std::filesystem::path>(QWidget* parent)> pickFile;
        // The clipboard's text. Default: the system clipboard.
        std::function<std::optional<std::string>()> clipboard;
    };

    JoinSheet(RemoteFace remote, std::optional<std::string> link, Hooks hooks = {},
              QWidget* parent = nullptr);
    ~JoinSheet() override;

    JoinModel& model() { return *model_; }
    // The picture button's work: choose a file, read its codes, fill the field.
    void pickImage();

    // Shows a sheet over `host()` for every join request of `shell` and clears the request when the
    // sheet closes. Keep the connection for as long as requests should open sheets.
    [[nodiscard]] static Connection watch(Shell& shell, RemoteFace remote, std::function<QWidget*()> host,
                                          Hooks hooks = {});

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void fitField();
    int fieldChrome() const;
    void fitHeight();

    std::unique_ptr<JoinModel> model_;
    Hooks hooks_;
    Connection listen_;
    QWidget* entry_;
    QWidget* done_;
    QPlainTextEdit* field_;
    QLabel* msg_;
    QLabel* doneMsg_;
    QWidget* picture_;
    KelButton* add_;
    KelButton* cancel_;
    KelButton* use_;
};

} // namespace vantrel
