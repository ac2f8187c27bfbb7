// The print-a-file window's left pane: the document's name and page count, the stage with the
// current page as it will print, the page keys, the strip of thumbnails and a hint. It draws the
// model and the preview worker's pictures and calls the model's operations; it keeps no choice.
// The strip tells the model which thumbnails are in view, so the worker makes only those. It is
// built lazily: the row is as wide as every page's cell, but only the cells in view (and one on
// either side) exist, so a document of thousands of pages costs no more than one of ten, and a
// change of the model redraws only those.
#pragma once

#include "PrintFile/PrintFileModel.h"

#include <QWidget>
#include <cstddef>
#include <map>
#include <utility>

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
    // The stage and the strip's cells that exist, by page (tests and screens).
    PreviewStage* stage() const { return stage_; }
    ThumbCell* cell(std::int64_t page) const;
    std::size_t builtCells() const { return cells_.size(); }
    QScrollArea* strip() const { return strip_; }
    // Builds the cells in view, drops those far from it and tells the model which are in view.
    void updateVisible();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCells(std::int64_t count);
    // How far page `page`'s cell stands from the row's start (the cells are centred when they
    // fill less), and its left edge in the row (mirrored right to left).
    int cellStart(std::int64_t page) const;
    int cellLeft(std::int64_t page) const;
    // The first and last page whose cell the view shows (last < first for none).
    std::pair<std::int64_t, std::int64_t> pagesInView() const;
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
    std::map<std::int64_t, ThumbCell*> cells_; // the cells that exist, by page
    std::int64_t count_ = -1;                  // the pages the row is laid out for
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
