// Lays a window out right to left while the language is Arabic: the window follows every change of
// the current language for as long as this object lives.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vantrel {

class LanguageDirection {
public:
    explicit LanguageDirection(QWidget* window);
    ~LanguageDirection();
    LanguageDirection(const LanguageDirection&) = delete;
    LanguageDirection& operator=(const LanguageDirection&) = delete;

    // The direction of the current language.
    static Qt::LayoutDirection current();

private:
    QPointer<QWidget> window_;
    int token_;
};

} // namespace vantrel
