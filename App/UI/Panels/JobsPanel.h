// The jobs panel: this computer's jobs grouped by printer, in a `PanelShell` under the jobs button.
// Each group has a header (health dot, name, "on show", count, state line and advice) and one row per
// job: waiting or printing jobs with their progress and Cancel, failed jobs with the reason, the
// printer's detail and advice, and Print again / Dismiss, or Print these again / Dismiss when the
// sheet of a two-sided job jammed. Opened at a printer (`reveal`, from a notice), it scrolls that
// group to the top and flashes it amber: full for 0.4 s, fading out over the next 1.6 s, on the
// injected clock (`revealedAt` is when the reveal began, so a panel rebuilt meanwhile goes on with
// the same flash). Outside names are plain text. Main actor only.
#pragma once

#include "Jobs/JobGroups.h"
#include "Panels/JobsRows.h"
#include "Panels/PanelShell.h"
#include "Pictures/ArtPaths.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class FrameTimer;

class JobsPanel : public PanelShell {
public:
    struct Actions {
        std::function<void(const std::string& id)> onCancel;
        std::function<void(const std::shared_ptr<JobRecord>& job)> onRetry;
        std::function<void(const std::string& id)> onDismiss;
        std::function<void(const std::string& id)> onReprint;
    };

    JobsPanel(const std::vector<JobGroup>& groups,
              const std::function<std::string(const std::string&)>& nameOf, int width, int maxHeight,
              const std::optional<std::string>& reveal, const Actions& actions,
              SecondsClock clock = wallSeconds, std::optional<double> revealedAt = std::nullopt,
              QWidget* parent = nullptr);

    // The highlight of the revealed group now, 0 to 1.
    double flash() const;
    // The revealed group's widget, if any.
    QWidget* revealedGroup() const { return revealed_; }
    double revealedAt() const { return revealedAt_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bringIn();

    SecondsClock clock_;
    double revealedAt_ = 0;
    QWidget* revealed_ = nullptr;
    FrameTimer* timer_ = nullptr;
};

} // namespace vantrel
