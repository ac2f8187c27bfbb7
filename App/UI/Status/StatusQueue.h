// The printer's queue under the hero card: the header with its count badge, and the list (a white
// card holding one row per line and "+ N more" in a scroll area, or the empty state).
#pragma once

#include "StatusLogic/StatusModel.h"

#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace vantrel {

class Pill;
class SmallButton;

// An outside text made safe for one line: control characters become spaces, bidi embeddings and
// overrides are dropped, and very long texts are cut before they are elided for display.
QString plainLine(const std::string& text);

class QueueHeader : public QWidget {
public:
    explicit QueueHeader(QWidget* parent = nullptr);
    void set(std::int64_t count);
    QLabel* title() const { return title_; }
    QLabel* badge() const { return badge_; }

private:
    QLabel* title_;
    QLabel* badge_;
};

class QueueRow : public QWidget {
public:
    QueueRow(const QueueLine& line, std::function<void(const std::string&)> onCancel,
             QWidget* parent = nullptr);
    const QueueLine& line() const { return line_; }
    SmallButton* cancel() const { return cancel_; }
    // The texts of the two lines as drawn (elided to the room there is).
    QString firstLine() const;
    QString secondLine() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRect() const;

    QueueLine line_;
    QString who_;
    QString name_;
    QString pagesText_;
    Pill* tag_;
    SmallButton* cancel_ = nullptr;
};

class QueueList : public QWidget {
public:
    explicit QueueList(std::function<void(const std::string&)> onCancel, QWidget* parent = nullptr);
    void set(const std::vector<QueueLine>& queue, std::int64_t more);

    bool empty() const;
    std::vector<QueueRow*> rows() const;
    QLabel* moreLabel() const { return more_; }
    QLabel* emptyLabel() const { return emptyText_; }
    QScrollArea* scroll() const { return scroll_; }
    // The list takes the height left to it, but never less than its first row whole (or the "more"
    // line): the status page scrolls instead. It asks for no more, and grows into what is left.
    QSize minimumSizeHint() const override { return {100, std::max(24, least_)}; }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const std::string&)> onCancel_;
    std::vector<QueueLine> queue_;
    std::int64_t moreCount_ = -1;
    std::string code_; // the language the rows were made in
    int least_ = 0;    // the height of the first row whole, with the frame
    QStackedLayout* stack_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* rowsLayout_;
    QLabel* more_;
    QWidget* emptyState_;
    QLabel* emptyText_;
};

} // namespace vantrel
