// What the pictures' tests share: the running application and a colour as text.
#pragma once

#include <QApplication>
#include <QColor>
#include <string>

namespace vantrel::test {

inline QApplication& app() {
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

inline std::string hex(const QColor& c) {
    return c.name().toStdString();
}

} // namespace vantrel::test
