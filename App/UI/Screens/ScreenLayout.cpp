#include "Screens/ScreenLayout.h"

#include "Kit/Card.h"
#include "Screens/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vantrel::ScreenLayout {

QVBoxLayout* scrollingColumn(QWidget* screen, const QMargins& margins) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(screen);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page); // which turns the page's fill on
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    return column;
}

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    *layout = h;
    return w;
}

Card* titledCard(QWidget* parent, QLabel** title) {
    auto* card = new Card(parent);
    *title = TextStyles::h1(card);
    card->contentLayout()->addWidget(*title);
    return card;
}

void addWide(QVBoxLayout* column, QWidget* widget) {
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(widget);
}

} // namespace vantrel::ScreenLayout
