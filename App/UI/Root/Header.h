// The 86-high band at the top of the main window: a purple gradient with rings and a sheen that
// passes once every 9 seconds, the logo and the model name, the copyright line, and at the top
// trailing corner the jobs button, the notices button and the language button. Below 600 wide it
// is compact (smaller type, a round language button with only the flag).
//
// The sheen moves on a frame timer of at most 30 frames a second that runs only while the header
// is on screen; its phase comes from an injected clock (seconds since 1970).
#pragma once

#include "Panels/HeaderButton.h"
#include "Pictures/ArtPaths.h"
#include "Pictures/FrameTimer.h"

#include <QAbstractButton>
#include <QImage>
#include <QSvgRenderer>
#include <QWidget>
#include <functional>
#include <string>

namespace vantrel {

class Flag;

// The language button: the flag, the language's own name and a small triangle on a white capsule,
// or in compact form the flag on a white disc.
class LangButton : public QAbstractButton {
public:
    explicit LangButton(QWidget* parent);
    void set(const std::string& code, const QString& name, bool compact);
    bool compact() const { return compact_; }
    QSize sizeHint() const override;
    // The name's font in the normal form, shrunk (down to 0.75) to fit its room.
    QFont nameFont() const;
    QRectF nameRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string code_;
    QString name_;
    bool compact_ = false;
};

class Header : public QWidget {
public:
    static constexpr int height = 86;
    static constexpr int compactBelow = 600;
    static constexpr int frameMs = 34;

    struct Fields {
        std::string copyright;
        std::string langName;
        std::string langCode;
        std::int64_t jobsCount = 0;
        bool jobsHand = false;
        std::int64_t bellCount = 0;
    };
    struct Actions {
        std::function<void()> onJobs;
        std::function<void()> onBell;
        std::function<void()> onLang;
        std::function<void()> onBackground;
    };

    Header(Actions actions, SecondsClock clock = wallSeconds, QWidget* parent = nullptr);

    void set(const Fields& fields);
    const Fields& fields() const { return fields_; }
    bool compact() const { return width() < compactBelow; }

    // The sheen's leading x at `seconds` since 1970 for a header `width` wide: from -120 at the start
    // of each 9-second cycle (counted from 1 January 2001) to width + 120 at its end.
    static double sheenX(double width, double seconds);

    HeaderButton* jobsButton() const { return jobs_; }
    HeaderButton* bellButton() const { return bell_; }
    LangButton* langButton() const { return lang_; }
    FrameTimer* frameTimer() const { return timer_; }
    // The rectangles of the logo and the two lines of the model name, as drawn now.
    QRectF logoRect() const;
    QRectF nameRect() const;
    QRectF copyrightRect() const;
    QFont copyrightFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layOut();
    // The band (gradient and rings) or what lies over the sheen (logo, model name, copyright).
    void paintLayers(QPainter& p, bool background) const;
    // A rectangle given from the leading edge, turned for right-to-left.
    QRectF visual(const QRectF& r) const;

    Actions actions_;
    SecondsClock clock_;
    Fields fields_;
    HeaderButton* jobs_;
    HeaderButton* bell_;
    LangButton* lang_;
    FrameTimer* timer_;
    QSvgRenderer logo_;
    QImage back_;
    QImage front_;
    QString layersKey_;
    bool pressed_ = false;
};

} // namespace vantrel
