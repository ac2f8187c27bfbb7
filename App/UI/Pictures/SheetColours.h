// The colours both printer pictures draw their sheets of paper with.
#pragma once

#include <QColor>

namespace vantrel {

inline const QColor sheetFill{0xCF, 0xE4, 0xFC};
inline const QColor sheetLine{0x25, 0x5A, 0x9C};
// The printed part of a sheet, and the band the printer is drawing.
inline const QColor printFill{0x97, 0xAE, 0xCB};
inline const QColor bandFill{0x93, 0x27, 0x8F};

} // namespace vantrel
