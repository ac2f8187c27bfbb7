/*
 * Turns files into FilePicks and picks into print-a-file windows. Files come from the open panel,
 * from a path given to `open`, or from a finished job's kept document. `picker` and `windows`
 * return closures that run later, so whatever these hold by reference must outlive them. `picker`
 * and `fromJob` hand the pick to the caller's `done`, while `open` publishes it in
 * `shell.filePick` itself.
 */
#include "Shell/PrintFileSetup.h"

#include "PrintFile/PrepareWindow.h"
#include "PrintFile/PrintFileHost.h"
#include "PrintFile/PrintFileWindow.h"
#include "Runtime/MainActor.h"
#include "Runtime/Thread.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QPointer>

namespace vantrel::PrintFileSetup {

namespace {

// Owns the PrintFileWindow through a QPointer. If Qt has already deleted the window the pointer is
// null: `front` and `start` then do nothing, and the destructor does not delete it a second time.
class Window final : public PrintWindow {
public:
    explicit Window(PrintFileWindow* window) : window_(window) {}
    ~Window() override { delete window_.data(); }
    void front() override {
        if (window_)
            window_->front();
    }
    void start() override {
        if (window_)
            window_->start();
    }

private:
    QPointer<PrintFileWindow> window_;
};

// Blocks in the panel's own event loop until the user answers. Cancelling gives an empty list.
std::vector<std::filesystem::path> chooseFiles() {
    const auto dialog = openPanel();
    QApplication::setActiveWindow(dialog.get());
    if (dialog->exec() != QDialog::Accepted)
        return {};
    std::vector<std::filesystem::path> files;
    for (const QString& file : dialog->selectedFiles())
        files.emplace_back(file.toStdString());
    return files;
}

} // namespace

std::unique_ptr<QFileDialog> openPanel() {
    auto dialog = std::make_unique<QFileDialog>(nullptr, QString::fromStdString(L10n::t("file.title")));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(L10n::t("file.print")));
    QStringList types;
    for (const auto& type : FilePicker::types())
        types << QString::fromStdString(type);
    dialog->setMimeTypeFilters(types);
    // One filter that shows every kind the intake takes, first.
    QStringList patterns;
    const QMimeDatabase mimes;
    for (const auto& type : types) {
        for (const auto& pattern : mimes.mimeTypeForName(type).globPatterns())
            patterns << pattern;
    }
    // Read back only after setMimeTypeFilters, which builds one name filter per kind. The combined
    // entry goes in front of those: with the patterns *.pdf and *.docx it reads "title (*.pdf
    // *.docx)".
    QStringList filters = dialog->nameFilters();
    filters.prepend(QString::fromStdString(L10n::t("file.title")) + QStringLiteral(" (") +
                    patterns.join(u' ') + QStringLiteral(")"));
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
    // The kinds by their names alone: a list of patterns after words that read right to left
    // comes apart (its closing parenthesis takes the words' direction).
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    // Words alone on its buttons: with a picture beside them, Qt's styles push the words against
    // the button's far edge while the window reads right to left.
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons())
            button->setIcon(QIcon());
    }
    return dialog;
}

FilePicker::Prepare prepare() {
    FilePicker::Prepare out;
    out.showPreparing = [](const std::string& name, std::function<void()> cancel) -> std::function<void()> {
        auto* window = new PrepareWindow(name, std::move(cancel));
        window->show();
        window->raise();
        window->activateWindow();
        // The window can be gone before the layout ends, so the returned closure watches it
        // instead of owning it, and calling that closure late does nothing.
        QPointer<PrepareWindow> held(window);
        return [held] {
            if (!held)
                return;
            held->setDone();
            held->close();
            // The event loop deletes the window later, so any call of the window still on the
            // stack can return first.
            held->deleteLater();
        };
    };
    return out;
}

Shell::Picker picker(const std::filesystem::path& home) {
    return [home](std::function<void(std::optional<FilePick>)> done) {
        FilePicker::choose(home, chooseFiles, prepare(), std::move(done));
    };
}

// The driver is captured by reference and must outlive the returned function. Each window made
// also gets the address of the driver's `dirRev` observable.
PrintHandOff::MakeWindow windows(Driver& driver) {
    return [&driver](const FilePick& pick, PrintHandOff::Print print,
                     PrintHandOff::Closed closed) -> std::unique_ptr<PrintWindow> {
        PrintFileWindow::Parts parts;
        parts.dirRev = &driver.dirRevObservable();
        auto* window =
            new PrintFileWindow(pick, driverHost(driver), std::move(print), std::move(closed), parts);
        return std::make_unique<Window>(window);
    };
}

void fromJob(Driver& driver, const std::string& id,
             std::function<void(std::shared_ptr<const FilePick>)> done) {
    // The job is fetched in the capture, still on the calling thread, so the new thread works on
    // `job` alone and never touches the driver or its store.
    Thread::detached(
        [job = driver.store().get(id), done = std::move(done)]() mutable {
            auto made = FilePicker::fromJob(job);
            // Stays null when no pick could be made; `done` is posted with that null all the same.
            std::shared_ptr<const FilePick> pick;
            if (made)
                pick = std::make_shared<const FilePick>(std::move(*made));
            MainActor::tryPost(
                [pick = std::move(pick), done = std::move(done)]() mutable { done(std::move(pick)); });
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.again"});
}

void open(Shell& shell, const std::filesystem::path& home, const std::filesystem::path& file) {
    // The shell is captured by reference, so it must still exist when the intake answers. A pick
    // already published stays in place and the new one is not shown.
    FilePicker::pickFiles({file}, home, prepare(), [&shell](std::optional<FilePick> pick) {
        if (!pick || shell.filePick.get())
            return;
        shell.tab.set(0);
        shell.filePick.set(std::make_shared<const FilePick>(std::move(*pick)));
    });
}

} // namespace vantrel::PrintFileSetup
