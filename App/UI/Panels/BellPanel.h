// The notices panel: the notice centre's notices, newest first, in a `PanelShell` under the bell
// button. The heading offers "Mark all as read" while any notice is unread and "Clear" while any is
// not open; each row shows what happened, to which job or printer, when, and its state chip. A click
// on a row marks it read and, for an open matter other than a printed job, opens the jobs panel at
// its printer; the row's ✕ removes it. Built afresh from the centre whenever the driver's `rev`
// changes; outside names are plain text. Main actor only.
#pragma once

#include "Jobs/NoticeCenter.h"
#include "Panels/BellRows.h"
#include "Panels/PanelShell.h"

#include <QAbstractButton>
#include <functional>
#include <string>

namespace vantrel {

// One notice: unread dot, glyph on a faint circle of its accent, title, second line, meta line with
// the state chip, and the remove button; on `Kel.tint` while unread.
class BellRow : public QWidget {
public:
    BellRow(const Notice& notice, NoticeCenter& bell, std::function<void(const std::string&)> onOpenJobs,
            QWidget* parent = nullptr);
    const BellRows::Row& row() const { return row_; }
    QAbstractButton* removeButton() const { return remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    BellRows::Row row_;
    NoticeCenter& bell_;
    std::function<void(const std::string&)> onOpenJobs_;
    QAbstractButton* remove_;
    bool pressed_ = false;
};

class BellPanel : public PanelShell {
public:
    BellPanel(NoticeCenter& bell, int width, int maxHeight,
              const std::function<void(const std::string&)>& onOpenJobs, std::int64_t rev,
              QWidget* parent = nullptr);

private:
    // One read of the centre serves the heading and the body.
    BellPanel(NoticeCenter& bell, const std::vector<Notice>& notices, int width, int maxHeight,
              const std::function<void(const std::string&)>& onOpenJobs, QWidget* parent);
};

} // namespace vantrel
