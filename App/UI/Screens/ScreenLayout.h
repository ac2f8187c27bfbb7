// The layout pieces the settings and about screens share: a scrolling page, rows and columns without
// margins, cards headed by a title (and a note), and rows as wide as their card.
#pragma once

#include <QMargins>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace vantrel {

class Card;

namespace ScreenLayout {

// Fills `screen` with a frameless scroll area (its vertical bar always shown) over a see-through
// page, and answers the page's column: `margins` around it, no spacing.
QVBoxLayout* scrollingColumn(QWidget* screen, const QMargins& margins);

// A row in `parent` without margins, `spacing` between its items; its layout in `*layout`.
QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout);

// A column in `parent` without margins, `spacing` between its items; its layout in `*layout`.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout);

// A card in `parent` whose first line is a title in the h1 style, answered in `*title`.
Card* titledCard(QWidget* parent, QLabel** title);

// A titled card whose title is followed by a note in the muted style, `above` and `below` it,
// answered in `*note`.
Card* notedCard(QWidget* parent, QLabel** title, QLabel** note, int above, int below);

// Adds `widget` to `column` (a card's) as wide as the card.
void addWide(QVBoxLayout* column, QWidget* widget);

// A row as wide as `card`, added to the card's column: without margins, `spacing` between its
// items; its layout in `*layout`.
QWidget* cardRow(Card* card, int spacing, QHBoxLayout** layout);

} // namespace ScreenLayout

} // namespace vantrel
