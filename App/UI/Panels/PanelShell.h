// The pieces every header panel shares: the card (`PanelShell`), its small upper-case heading
// (`PanelTitle`), the coloured label of notice rows (`PanelChip`), the heading's text buttons (`LinkButton`)
// and a one-line text that shows outside text plainly and elides what does not fit (`LineText`).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

class QScrollArea;

namespace vantrel {

// One line of plain text in one font and colour, elided at the end when it has less room than it
// needs; it may shrink below its natural width.
class LineText : public QWidget {
public:
    LineText(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    const QFont& textFont() const { return font_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
};

// Plain text that wraps over as many lines as it needs.
QLabel* wrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// The drop-down card: the heading directly above the body, 6 of inset all round, `width` wide; the
// body takes its natural height up to `maxHeight` and scrolls beyond. A white card with 12-pixel
// corners, a `Kel.cardLine` outline and a `Kel.deep` shadow. The whole card takes clicks, so a click
// on a blank part of it never reaches what lies behind.
class PanelShell : public QWidget {
public:
    PanelShell(int width, int maxHeight, QWidget* head, QWidget* content, QWidget* parent = nullptr);
    QScrollArea* body() const { return body_; }
    int maxHeight() const { return maxHeight_; }

protected:
    // For a panel that makes its body after the card: `content` null, then `setContent`.
    void setContent(QWidget* content);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int width_;
    int maxHeight_;
    int headHeight_ = 0;
    QScrollArea* body_;
};

// A panel's heading: the text upper-cased in the current language's locale, 11 semibold,
// `Kel.factLabel`.
class PanelTitle : public LineText {
public:
    explicit PanelTitle(const std::string& text, QWidget* parent = nullptr);
};

// A small label: the text in `color` on the same colour faint, with a faint outline, and 8 of
// leading space of its own.
class PanelChip : public QWidget {
public:
    PanelChip(const std::string& text, const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QRectF pillRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

// A text button of a panel's heading: 12 semibold `Kel.purple`, 4 and 2 of inset.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const std::string& text, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vantrel
