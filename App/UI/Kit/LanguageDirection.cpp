/*
 * Sets the window's direction at once and again from a language observer.
 */
#include "Kit/LanguageDirection.h"

#include "Text/L10n.h"

namespace vantrel {

Qt::LayoutDirection LanguageDirection::current() {
    return L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

LanguageDirection::LanguageDirection(QWidget* window) : window_(window) {
    window->setLayoutDirection(current());
    token_ = L10n::shared().observe([this](const std::string&) {
        if (window_)
            window_->setLayoutDirection(current());
    });
}

LanguageDirection::~LanguageDirection() {
    // The observer captures this, so it must be gone before the object is; window_ turns null by
    // itself if the window dies first.
    L10n::shared().unobserve(token_);
}

} // namespace vantrel
