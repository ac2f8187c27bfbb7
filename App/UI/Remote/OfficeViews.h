// The small views the printing-from-outside card and its sheets are built from: the on/off switch,
// the details panel of the printer's relay link, one box per joined device, the footer of the device
// list, the sheets' white column and the pulsing dot of the share sheet's waiting line. They only
// show the printer's records and hand each command to the card's runner (`Act`), which runs it,
// shows its outcome and reads the state again. Every text from outside (device names) is plain text.
#pragma once

#include "Status/BoardInfo.h"
#include "Vtl/VtlRemote.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QVBoxLayout;

namespace vantrel {

class KelButton;
class VtlClient;
class FrameTimer;

namespace OfficeViews {
inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
// The text of `key` in the current language.
QString txt(const char* key);
// A line of the app's own words that may begin with an outside name (itself in an isolate): it starts
// with the mark of the language's direction, so its label reads it in that direction and sets it on
// that side, whatever script the name is in (a label takes both from its text's first letters).
QString line(const std::string& text);

using Act = std::function<void(const std::string& label, std::function<RmDone(VtlClient&)> op)>;
// Asks before a remove or a block: message, informative text, the first button's text and whether it
// is destructive; true to go on. The app's own asks with a QMessageBox.
using Ask =
    std::function<bool(const QString& message, const QString& text, const QString& go, bool destructive)>;
Ask messageBoxAsk(QWidget* parent);

// A label of `size` units, plain text, in `argb`.
QLabel* label(const QString& text, double size, bool semibold, std::uint32_t argb, bool wrap,
              QWidget* parent);

// `widget`, named `name` (as tests and the accessibility tree find it).
template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// A KelButton named `name`, added at the end of `row`.
KelButton* addButton(QBoxLayout* row, const char* name, const QString& text, bool primary, bool enabled,
                     int minWidth, std::function<void()> action, QWidget* parent);

// A row without margins, `spacing` between its items.
QHBoxLayout* row(int spacing);

// The layout of `owner`: a column without margins or spacing.
QVBoxLayout* column(QWidget* owner);

// A heading: the purple cloud, `glyph` across, and the title in `size` semibold deep, `spacing`
// between them, then a stretch.
QHBoxLayout* cloudTitle(const QString& title, int glyph, double size, int spacing, QWidget* parent);

// Dresses `sheet` as the office's sheets look: window-modal, white, `width` wide, titled `title`;
// answers its column (margins 24, 18, 24, 20; no spacing).
QVBoxLayout* sheetColumn(QDialog* sheet, const QString& title, int width);

// The keyboard focus across a view's redraw, where the old content goes and new content is built:
// made before the old content goes, it parks a focus inside it on `host` (else deleting the focused
// control hands the focus to the next one, and a scroll area around jumps there); `restore` gives
// it to the control in the same place of the new content, when the content has as many controls.
class FocusHold {
public:
    FocusHold(QWidget* host, QWidget* content);
    void restore(QWidget* content) const;

private:
    QWidget* host_;
    qsizetype index_ = -1;
    qsizetype count_ = 0;
};

// True while a mouse button is down or a popup menu is open: a redraw then would delete the
// pressed control before its release (the click would be lost), or the menu under the pointer.
// `redraw` runs again once the buttons are up and the menu is gone (one pending redraw per `host`,
// gone with it).
bool heldForClick(QWidget* host, const std::function<void()>& redraw);

// Puts `fresh`, just added to its parent's layout, in the place of `old` (which goes) at once:
// shown and laid out now, not on the layout's next pass. Until then the parent would have no
// content: a click there would land on nothing, and the page around, laid out without it, would
// shrink and scroll away from under the pointer.
void swapContent(QWidget* old, QWidget* fresh);
} // namespace OfficeViews

// The switch: a purple track with the knob at the trailing end when on, grey with it at the leading
// end when off, "On"/"Off" under it; dimmed and deaf while busy. It never changes itself: a click asks
// for the opposite of what it shows.
class OfficeSwitch : public QAbstractButton {
public:
    OfficeSwitch(bool on, bool busy, std::function<void(bool)> onChange, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
    bool busy_;
};

class OfficeDetails : public QWidget {
public:
    OfficeDetails(const BoardInfo& b, const RmInfo& info, const RmHealth& h, std::int64_t nowMs,
                  QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OfficeDeviceBox : public QWidget {
public:
    OfficeDeviceBox(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs, OfficeViews::Act act,
                    OfficeViews::Ask ask, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OfficeFooter : public QWidget {
public:
    OfficeFooter(const RmInfo& info, OfficeViews::Act act, QWidget* parent = nullptr);
};

// An 8 × 8 dot that fades between full and quarter opacity every 0.8 s while on screen.
class PulseDot : public QWidget {
public:
    explicit PulseDot(const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {8, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    FrameTimer* timer_;
    qint64 startMs_;
};

} // namespace vantrel
