// A round header button with a count badge: the jobs and notices buttons of the window header.
//
// The face is a white circle of `size` with a thin #5E185B outline and the glyph in `Kel.deep`: three
// lines for the jobs button, a bell for any other kind. The whole (size + 4) square takes clicks. The
// badge (none below 1, the number up to 9, "9+" from 10) is white bold 9.5 text on a capsule of the
// badge colour with a white rim, at the top trailing corner, 4 further out and 3 up, over the rim.
// The widget is that much larger than the square, so the badge is never cut.
#pragma once

#include "Root/Panel.h"

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace vantrel {

class HeaderButton : public QAbstractButton {
public:
    // The badge reaches this far past the square, sideways and up.
    static constexpr int badgeOut = 4;
    static constexpr int badgeUp = 3;

    HeaderButton(Panel kind, std::int64_t count, const QColor& badge, int size, std::function<void()> action,
                 QWidget* parent = nullptr);

    void setCount(std::int64_t count);
    void setBadge(const QColor& badge);
    std::int64_t count() const { return count_; }
    const QColor& badge() const { return badge_; }
    Panel kind() const { return kind_; }
    int faceSize() const { return size_; }
    QSize sizeHint() const override;

    // The badge's text for a count: none below 1, "9+" from 10.
    static QString badgeText(std::int64_t count);
    // Where the circular face and the badge lie in the widget.
    QRectF faceRect() const;
    QRectF badgeRect() const;
    // The widget's geometry that puts the face on `face`, for a layout direction.
    static QRect frameFor(const QRect& face, bool rightToLeft);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF squareRect() const;

    Panel kind_;
    std::int64_t count_;
    QColor badge_;
    int size_;
};

} // namespace vantrel
