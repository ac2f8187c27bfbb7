// The tray icon: a purple rounded square with a white "K", the status dot at the lower right
// and, while notices are unseen, the red bell dot at the upper right. Drawn from an 18 x 18
// design at any size (16 to 48 pixels are used).
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

namespace vantrel::TrayIconArt {

QImage image(const QColor& dot, bool bell, int pixels);
// The icon at the sizes tray hosts ask for.
QIcon icon(const QColor& dot, bool bell);

// Where the dots lie in an image of `pixels` (for probes): their centres.
QPointF dotCentre(int pixels);
QPointF bellCentre(int pixels);

inline const QColor bellColor{229, 57, 53}; // 0.898, 0.224, 0.208

} // namespace vantrel::TrayIconArt
