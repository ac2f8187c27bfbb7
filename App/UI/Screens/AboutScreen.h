// The About tab: the version and the self-updater's line (with "Install now" while an update needs
// the administrator), the product and the maker's web site, the status-light and PAPER-key legends,
// and the support card: save the support archive (SupportArchive, zip on a task of the driver's own,
// its note back on the main actor unless the screen went first), show or hide the live log, and
// reveal today's log file in the file manager.
//
// Main actor only.
#pragma once

#include "Driver/SettingsFace.h"
#include "Runtime/Signal.h"
#include "Screens/AboutModel.h"
#include "Screens/Reveal.h"
#include "Screens/SupportArchive.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace vantrel {

class KelButton;
class SmallButton;

class AboutScreen : public QWidget {
public:
    // What the screen reads of the self-updater and the one thing it asks of it.
    struct Updater {
        std::function<UpdateFacts()> facts;
        std::function<void()> installNow;
        // Calls the listener after every change of the facts; the connections end the listening.
        std::function<std::vector<Connection>(std::function<void()>)> watch;
    };

    struct Options {
        std::string version; // the app's (appVersion when empty)
        Updater updater;     // none: the line of a copy without updates
        // The live log shown in the support card (none: an empty frame).
        std::function<QWidget*(QWidget* parent)> logView;
        std::filesystem::path desktop; // empty: QStandardPaths' Desktop folder
        std::filesystem::path home;    // empty: the home folder
        std::filesystem::path temp;    // empty: SupportArchive::privateTemp()
        std::string zip = SupportArchive::zipProgram;
        std::string os; // empty: /etc/os-release
        Reveal::Options reveal;
        std::function<void(const QUrl&)> openUrl; // none: QDesktopServices
    };

    static constexpr int logHeight = 280;

    AboutScreen(SettingsFace driver, Options options, QWidget* parent = nullptr);
    ~AboutScreen() override;

    void saveLog();
    void toggleLog();
    void revealToday();
    void refresh();

    bool logShown() const { return logShown_; }
    const std::optional<SupportArchive::Note>& saveNote() const { return note_; }
    QLabel* titleLine() const { return title_; }
    QLabel* updateText() const { return updateText_; }
    QWidget* updateDot() const { return dot_; }
    SmallButton* installButton() const { return installNow_; }
    QLabel* noteLine() const { return noteLine_; }
    QWidget* logFrame() const { return logFrame_; }
    SmallButton* logButton() const { return logButton_; }
    // Saves finished since the screen was made (tests wait on it).
    int savesDone() const { return savesDone_; }

private:
    void build();

    SettingsFace driver_;
    Options options_;
    bool logShown_ = false;
    std::optional<SupportArchive::Note> note_;
    int savesDone_ = 0;

    QLabel* title_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* updateText_ = nullptr;
    SmallButton* installNow_ = nullptr;
    QLabel* product_ = nullptr;
    QLabel* support_ = nullptr;
    QLabel* warranty_ = nullptr;
    QLabel* lightsTitle_ = nullptr;
    QLabel* lightsNote_ = nullptr;
    QLabel* keyTitle_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> legend_; // lights then keys
    QLabel* supportTitle_ = nullptr;
    QLabel* supportText_ = nullptr;
    KelButton* save_ = nullptr;
    SmallButton* logButton_ = nullptr;
    SmallButton* reveal_ = nullptr;
    QLabel* noteLine_ = nullptr;
    QWidget* noteGap_ = nullptr;
    QWidget* logFrame_ = nullptr;
    QPointer<QWidget> log_;
    QLabel* copyright_ = nullptr;

    std::vector<Connection> updaterWatch_;
    int l10nToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
