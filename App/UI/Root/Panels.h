// Stand-ins for the header's drop-down panels until their own screens exist, made as those are: the
// jobs panel (the groups' jobs by printer), the notices panel (the notices, newest first) and the
// language panel (the nine languages with their flags; a click picks one). White cards with a title,
// at most `maxHeight` high, their lists scrolling.
#pragma once

#include "Jobs/JobGroups.h"
#include "Jobs/NoticeCenter.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The white card all three panels sit on.
class PanelCard : public QWidget {
public:
    PanelCard(const QString& title, int width, int maxHeight, QWidget* parent);
    // Adds a line of content under the title.
    void addRow(QWidget* row);
    void finish();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxHeight_;
    QWidget* list_;
};

class JobsPanel : public PanelCard {
public:
    JobsPanel(const std::vector<JobGroup>& groups, std::function<std::string(const std::string&)> nameOf,
              int width, int maxHeight, std::optional<std::string> reveal,
              std::function<void(const std::string&)> onCancel,
              std::function<void(const std::shared_ptr<JobRecord>&)> onRetry,
              std::function<void(const std::string&)> onDismiss,
              std::function<void(const std::string&)> onReprint, QWidget* parent = nullptr);
};

class BellPanel : public PanelCard {
public:
    BellPanel(NoticeCenter& bell, int width, int maxHeight,
              std::function<void(const std::string&)> onOpenJobs, std::int64_t rev,
              QWidget* parent = nullptr);
};

class LangPanel : public PanelCard {
public:
    LangPanel(const std::string& current, bool automatic, std::function<void(const std::string&)> onPick,
              QWidget* parent = nullptr);
};

} // namespace vantrel
