// The print-a-file window's left pane: the document's name and page count, the stage with the
// current page as it will print, the page keys, the strip of thumbnails and a hint. It draws the
// model and the preview worker's pictures and calls the model's operations; it keeps no choice.
// The strip tells the model which thumbnails are in view, so the worker makes only those.
#pragma once

#include "PrintFile/PrintFileModel.h"

#include <QWidget>
#include <vector>

class QLabel;
class QScrollArea;
class QAbstractButton;

namespace vantrel {

class PageTick;
class PreviewStage;
class ThumbCell;

class PreviewPane : public QWidget {
public:
    PreviewPane(PrintFileModel& model, QWidget* parent = nullptr);
    // Draws the model again (texts, keys, strip, stage).
    void refresh();
    // The stage and the strip's cells (tests and screens).
    PreviewStage* stage() const { return stage_; }
    const std::vector<ThumbCell*>& cells() const { return cells_; }
    QScrollArea* strip() const { return strip_; }
    // Looks at which cells are in view and tells the model.
    void updateVisible();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCells(std::int64_t count);
    void centreCurrent();
    void toggle(std::int64_t page);

    PrintFileModel& model_;
    QLabel* title_;
    QLabel* name_;
    QLabel* info_;
    PreviewStage* stage_;
    QLabel* shrinkNote_;
    QAbstractButton* previous_;
    QAbstractButton* next_;
    QLabel* navText_;
    QScrollArea* strip_;
    QWidget* row_;
    QLabel* hint_;
    std::vector<ThumbCell*> cells_;
    std::int64_t centred_ = -1;
};

// The current page, as large as fits, with its veil when left out and its tick.
class PreviewStage : public QWidget {
public:
    PreviewStage(PrintFileModel& model, std::function<void(std::int64_t)> toggle, QWidget* parent);
    void refresh();
    // Where the picture is drawn (empty without one).
    QRectF pictureRect() const;
    PageTick* tick() const { return tick_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PrintFileModel& model_;
    PageTick* tick_;
};

class ThumbCell : public QWidget {
public:
    ThumbCell(PrintFileModel& model, std::int64_t index, std::function<void(std::int64_t)> toggle,
              QWidget* parent);
    void refresh();
    std::int64_t index() const { return index_; }
    QRect box() const;
    PageTick* tick() const { return tick_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PrintFileModel& model_;
    std::int64_t index_;
    PageTick* tick_;
};

} // namespace vantrel
