/*
 * Builds the nested widgets and layouts that screens are put together from. Each widget gets a
 * parent, which owns it in Qt's way, so callers hold plain pointers. The pieces build on each
 * other: `boxed` makes both `row` and `column`, `notedCard` starts from `titledCard`, and
 * `cardRow` hands a `row` to `addWide`.
 */
#include "Screens/ScreenLayout.h"

#include "Kit/Card.h"
#include "Screens/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vantrel::ScreenLayout {

QVBoxLayout* scrollingColumn(QWidget* screen, const QMargins& margins) {
    // Constructing the layout on `screen` installs it there, so `screen` must not have a layout
    // yet.
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(screen);
    // The page follows the size of the viewport, so its column is laid out to the width in sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page); // which turns the page's fill on
    scroll->viewport()->setAutoFillBackground(false);
    // This has to come after `setWidget`, or the page would be filled again.
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    return column;
}

namespace {

// A widget in `parent` laid out by a `Box` without margins, `spacing` between its items.
template <class Box> QWidget* boxed(QWidget* parent, int spacing, Box** layout) {
    auto* w = new QWidget(parent);
    auto* box = new Box(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    *layout = box;
    return w;
}

} // namespace

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
    return boxed(parent, spacing, layout);
}

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout) {
    return boxed(parent, spacing, layout);
}

Card* titledCard(QWidget* parent, QLabel** title) {
    auto* card = new Card(parent);
    *title = TextStyles::h1(card);
    card->contentLayout()->addWidget(*title);
    return card;
}

Card* notedCard(QWidget* parent, QLabel** title, QLabel** note, int above, int below) {
    auto* card = titledCard(parent, title);
    card->contentLayout()->addSpacing(above);
    *note = TextStyles::muted(card);
    card->contentLayout()->addWidget(*note);
    card->contentLayout()->addSpacing(below);
    return card;
}

void addWide(QVBoxLayout* column, QWidget* widget) {
    // Expanding sideways takes the full width of the column, while the height stays led by the
    // widget's size hint.
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(widget);
}

QWidget* cardRow(Card* card, int spacing, QHBoxLayout** layout) {
    auto* w = row(card, spacing, layout);
    addWide(card->contentLayout(), w);
    return w;
}

} // namespace vantrel::ScreenLayout
