// Line icons from SVG path texts: the reader's operations as a QPainterPath, a path stroked into its
// frame (`StrokedIcon`), and the cloud of the relay route with an optional plus (`CloudGlyph`).
#pragma once

#include "Text/SvgPath.h"

#include <QColor>
#include <QPainterPath>
#include <QWidget>
#include <string>
#include <string_view>

class QPainter;

namespace vantrel {

QPainterPath toPainterPath(const std::vector<SvgOp>& ops);
// The path of an SVG path text (read again on every call: the texts are short literals).
QPainterPath svgPainterPath(std::string_view d);

// Strokes the path `d` scaled into a frame of width × height at `origin`: icons are drawn on a 24-unit
// grid (the square 0,0-24,24), or on the path's own bounding box with `fitBounds`; the box is centred
// and scaled so that the stroke of `lineWidth` (not scaled) stays inside. Round caps and joins.
void paintStrokedIcon(QPainter& painter, const QRectF& frame, std::string_view d, const QColor& color,
                      double lineWidth, bool fitBounds);

// The cloud of the relay route in a square of `size`, with a plus inside when `plus`.
void paintCloudGlyph(QPainter& painter, const QPointF& origin, double size, const QColor& color, bool plus);

extern const char* const kCloudPath;
extern const char* const kCloudPlusPath;
// Line icons on the 24-unit grid: three rules (a list), an in-tray, a bell, a sheet with lines (the
// jobs), and a downward triangle (filled, for a menu button).
extern const char* const kListPath;
extern const char* const kTrayPath;
extern const char* const kBellPath;
extern const char* const kJobsPath;
extern const char* const kTriangleDownPath;
// The printer screen's symbols on the 24-unit grid: a printer (filled), the Wi-Fi waves, a cable
// plug, a pencil, a cross, a clockwise arrow (reload) and an upward triangle (filled).
extern const char* const kPrinterFillPath;
extern const char* const kWifiPath;
extern const char* const kCablePath;
extern const char* const kPencilPath;
extern const char* const kXmarkPath;
extern const char* const kArrowClockwisePath;
extern const char* const kTriangleUpPath;

// Fills the path `d` (24-unit grid, even-odd rule) scaled and centred into `frame`.
void paintFilledIcon(QPainter& painter, const QRectF& frame, std::string_view d, const QColor& color);

class StrokedIcon : public QWidget {
public:
    StrokedIcon(std::string d, const QColor& color, double lineWidth, bool fitBounds,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string d_;
    QColor color_;
    double lineWidth_;
    bool fitBounds_;
};

class CloudGlyph : public QWidget {
public:
    CloudGlyph(int size, const QColor& color, bool plus, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool plus_;
};

} // namespace vantrel
